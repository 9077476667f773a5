// The bindings of a button to system variables: the base every kind derives
// from, the kind numbers (the sub-record's type word) and the reader of a
// binding sub-record.
//
// The button loader makes one binding per sub-record of a known kind, and a
// text binding per placeholder of the label; the button owns them and
// deletes them through the virtual destructor. Every binding reads its
// values from the system-variable store when it is drawn or evaluated.
#pragma once

#include "panel/model/record_reader.h"

#include <cstdint>
#include <span>
#include <vector>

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

inline constexpr uint32_t kBindingRecordHeadSize = 12;

// One binding sub-record: its type, variable id and all of its bytes, head
// included.
struct BindingRecordView {
    uint32_t type = 0;
    uint16_t variableId = 0;
    std::span<const uint8_t> bytes;
};

// Reads the parameters of a sub-record by their offset from its start;
// each kind checks with Has that its fixed fields lie inside first.
class BindingFieldReader {
public:
    explicit BindingFieldReader(const BindingRecordView& record) : reader_(record.bytes) {}
    bool Has(uint64_t offset, uint64_t length) const { return reader_.Contains(offset, length); }
    uint32_t U32(uint64_t offset) const { return reader_.U32(offset); }
    int32_t I32(uint64_t offset) const { return reader_.I32(offset); }
    uint64_t Size() const { return reader_.size(); }
    std::span<const uint8_t> Bytes(uint64_t offset, uint64_t length) const { return {reader_.At(offset), length}; }

private:
    FileReader reader_;
};

// The value commands of sliders and item lists, at the end of their
// sub-records: each record is {u32 kind, u8 flags, u32 length, u32 data
// length, data}, and the next begins its own length further on.
struct BindingValueItem {
    uint32_t kind = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data;
    uint8_t flags = 0;
};
inline constexpr size_t kBindingValueItemsMax = 10;
inline constexpr uint8_t kValueItemCarriesValue = 1u << 0;
inline constexpr uint32_t kValueRecordHeadSize = 16;

// Reads the value-command area of areaLength bytes at areaOffset: kind 0
// (a big-endian u32) becomes a 32-bit item, kind 1 a one-byte item of its
// fourth byte, kind 2 (UTF-16 text) raw UTF-8 bytes; a record without data
// that carries the value becomes {valueKind, valueLength}. Other kinds are
// skipped; the walk ends at the area's end, at a record that does not lie
// inside it (a length below the record's head included) and after
// kBindingValueItemsMax items.
std::vector<BindingValueItem> ReadBindingValueItems(const BindingFieldReader& fields, uint64_t areaOffset,
                                                    uint64_t areaLength, uint32_t valueKind, uint32_t valueLength);

class CZYLSysVar {
public:
    CZYLSysVar(uint32_t bindingType, uint16_t id) : type(bindingType), variableId(id) {}
    virtual ~CZYLSysVar() = default;
    CZYLSysVar(const CZYLSysVar&) = delete;
    CZYLSysVar& operator=(const CZYLSysVar&) = delete;

    uint32_t type;
    uint16_t variableId;
};
