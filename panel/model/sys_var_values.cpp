/*
 * Keeps one global reader for the button model, which starts as, and returns on null to, a pair of
 * functions that clear their outputs and report failure.
 */
#include "panel/model/sys_var_values.h"

namespace {

int NoInt(uint16_t, int32_t* out)
{
    *out = 0;
    return 1;
}

int NoValue(uint16_t, uint32_t* type, std::vector<uint8_t>* bytes)
{
    *type = 0;
    bytes->clear();
    return 1;
}

constexpr SysVarReader kNoStore = {NoInt, NoValue};

const SysVarReader* g_reader = &kNoStore;

} // namespace

const SysVarReader& SysVarValues()
{
    return *g_reader;
}

void SetSysVarReader(const SysVarReader* reader)
{
    g_reader = reader ? reader : &kNoStore;
}
