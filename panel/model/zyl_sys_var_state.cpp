/*
 * Reads a button's boolean state from its variable, with a default to fall back on, and builds the
 * state binding that a record's type selects.
 */
#include "panel/model/zyl_sys_var_state.h"

#include "network/clients/tw_sv_db.h"

bool CZYLSysVarState::Evaluate() const
{
    uint8_t value = 0;
    // The default answers only when the read returns nonzero; a value that was read but is not 1,
    // such as 2, is false.
    if (TwSvDbGetBool(variableId, &value) == 0)
        return value == 1;
    return defaultState;
}

std::unique_ptr<CZYLSysVarState> MakeStateBinding(const BindingRecordView& record)
{
    const BindingFieldReader fields(record);
    // The length is checked before the default at offset 12 is read.
    if (!fields.Has(0, kStateRecordSize))
        return nullptr;
    const bool initial = fields.U32(12) == 1;
    switch (record.type) {
    case kSysVarVisibleState: return std::make_unique<CZYLSysVarVisibleState>(record.type, record, initial);
    case kSysVarInactiveState: return std::make_unique<CZYLSysVarInactiveState>(record.type, record, initial);
    case kSysVarReversedState: return std::make_unique<CZYLSysVarReversedState>(record.type, record, initial);
    default: return nullptr;
    }
}
