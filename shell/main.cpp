#include "resources/resource_table.h"

int main()
{
    host::SetResourceTable(QuarroResourceTable());
    return 0;
}
