// The state bindings: a boolean variable that shows or hides its button,
// makes it inactive, or gives it its pressed look. While the variable has
// no boolean value the sub-record's default stands in.
#pragma once

#include "panel/model/zyl_sys_var.h"

#include <memory>

// The fixed fields end with the default at +12.
inline constexpr uint64_t kStateRecordSize = 16;

class CZYLSysVarState : public CZYLSysVar {
public:
    CZYLSysVarState(uint32_t bindingType, const BindingRecordView& record, bool initialState)
        : CZYLSysVar(bindingType, record.variableId), defaultState(initialState)
    {
    }

    // The variable's boolean (1 is true), or the default without one.
    bool Evaluate() const;

    bool defaultState;
};

class CZYLSysVarVisibleState : public CZYLSysVarState {
public:
    using CZYLSysVarState::CZYLSysVarState;
};

class CZYLSysVarInactiveState : public CZYLSysVarState {
public:
    using CZYLSysVarState::CZYLSysVarState;
};

class CZYLSysVarReversedState : public CZYLSysVarState {
public:
    using CZYLSysVarState::CZYLSysVarState;
};

// The state binding of a type-5, 6 or 7 sub-record; null when the record is
// too short for its default.
std::unique_ptr<CZYLSysVarState> MakeStateBinding(const BindingRecordView& record);
