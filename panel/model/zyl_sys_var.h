// The bindings of a button to system variables: the base every kind derives
// from and the kind numbers (the sub-record's type word).
//
// The button owns its bindings and deletes them through the virtual
// destructor. The text kind (placeholders in the label) is built here; the
// other kinds are made from the binding sub-records by the button loader
// once they exist.
#pragma once

#include <cstdint>

enum ZylSysVarType : uint32_t {
    kSysVarBargraph = 0,
    kSysVarImageList = 1,
    kSysVarImage = 2,
    kSysVarText = 3,
    kSysVarItemList = 4,
    kSysVarVisibleState = 5,
    kSysVarInactiveState = 6,
    kSysVarReversedState = 7,
    kSysVarMarqueeText = 8,
};

class CZYLSysVar {
public:
    CZYLSysVar(uint32_t bindingType, uint16_t id) : type(bindingType), variableId(id) {}
    virtual ~CZYLSysVar() = default;
    CZYLSysVar(const CZYLSysVar&) = delete;
    CZYLSysVar& operator=(const CZYLSysVar&) = delete;

    uint32_t type;
    uint16_t variableId;
};
