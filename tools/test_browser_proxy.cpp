// The test proxy program the browser tests name as the proxy program; see
// tests/support/test_browser_proxy.h.
#include "tests/support/test_browser_proxy.h"

int main(int argc, char** argv)
{
    return quarro::test::RunTestBrowserProxy(argc, argv);
}
