// The process-wide table of system-variable values.
//
// Every value is keyed by (variable id, index): index 0 for a plain
// variable, the element index for the elements of a list (whose list id is
// the variable id). The variable and list clients write what processors
// send, the page view writes local and built-in variables, and everyone reads
// through the typed accessors. One change callback hears of every change.
//
// Expiry: a value may be given a time to live; the store then deletes it
// and reports the deletion with flag 0. All pending expiries share one
// deadline queue served by a single timer of the timer service, so any
// number of expiring values costs one timer.
//
// Threads and locks: "TWSvDb CS" is held only for the store's own work. The
// change callback is called with it released, on the thread that made the
// change, and may call back into the store. Callers may hold their own lock
// when they call in (client lock first, then "TWSvDb CS"); the store calls
// nothing but the timer service with its lock held.
//
// Results are 0 for success and 1 for failure.
#pragma once

#include <cstdint>

enum TwSvType : uint32_t {
    kTwSvTypeInt8 = 0,
    kTwSvTypeUInt8 = 1,
    kTwSvTypeInt16 = 2,
    kTwSvTypeUInt16 = 3,
    kTwSvTypeText = 4,
    kTwSvTypeBytes = 5,
    kTwSvTypeBool = 6,
    kTwSvTypeInt32 = 7,
    kTwSvTypeUInt32 = 8,
};
inline constexpr uint32_t kTwSvTypeCount = 9;

// Bytes of a value of each type; 0 where any length is allowed.
inline constexpr uint16_t kTwSvTypeLength[kTwSvTypeCount] = {1, 1, 2, 2, 0, 0, 1, 4, 4};

constexpr bool TwSvTypeIsInteger(uint32_t type)
{
    return type <= kTwSvTypeUInt16 || type == kTwSvTypeInt32 || type == kTwSvTypeUInt32;
}

// The id space: processors hold every id but the panel's local ones
// (63800 up to 64100) and the built-in ones the program publishes itself
// (64500 and up, 65535 being none).
inline constexpr uint16_t kTwSvLocalIdFirst = 63800;
inline constexpr uint16_t kTwSvLocalIdEnd = 64100;
inline constexpr uint16_t kTwSvBuiltInIdFirst = 64500;

constexpr bool TwSvIdHeldByProcessor(uint16_t id)
{
    return (id < kTwSvLocalIdFirst || id >= kTwSvLocalIdEnd) && id < kTwSvBuiltInIdFirst;
}

// A value as a processor sent it (integers big-endian) in store form:
// integers in host order in host, other types as they stand. False for a
// type the store does not know, or an integer or boolean whose length is not
// its type's.
bool TwSvDbDecodeWireValue(uint32_t type, const uint8_t* value, uint16_t length, uint8_t host[4],
                           const uint8_t** data);

inline constexpr uint32_t kTwSvDbEntries = 65535;
inline constexpr uint16_t kTwSvDbNoId = 65535;     // marks a free entry; never a variable
inline constexpr uint16_t kTwSvDbNoExpiry = 65535; // as expiryMs: the value never expires
inline constexpr uint16_t kTwSvDbExpiryMs = 55000; // the one expiry the system uses

struct TwSvDbValue {
    uint16_t id;
    uint32_t type;
    uint16_t length;
    const uint8_t* data; // the caller's bytes; the store copies them
};

struct TwSvDbWriteOpt {
    uint8_t notifyAlways; // nonzero: notify even when the value did not change
    uint8_t flag;         // handed to the change callback unchanged
    uint16_t index;
};

struct TwSvDbWriteReq {
    const TwSvDbValue* value;
    const TwSvDbWriteOpt* options; // null: notifyAlways 0, flag 0, index 0
    uint16_t expiryMs;             // kTwSvDbNoExpiry: none
};

struct TwSvDbReadReq {
    uint16_t id;
    uint32_t* type;   // out
    uint16_t* length; // in: capacity of buffer; out: length of the value
    uint8_t* buffer;
};

struct TwSvDbChange {
    uint16_t id;
    uint16_t index;
    void* ctx;    // the context given at registration
    uint8_t flag; // the writer's flag; 0 for an expiry
};

using TwSvDbChangeFn = void (*)(TwSvDbChange* change);

// Once, before the clients' inits; a second call is refused with 1.
int TwSvDbInit();
int TwSvDbSetChangeCallback(TwSvDbChangeFn fn, void* ctx);

int TwSvDbWrite(const TwSvDbWriteReq* request);
int TwSvDbWriteValue(const TwSvDbValue* value);
int TwSvDbWriteValueOpt(const TwSvDbValue* value, const TwSvDbWriteOpt* options);

// index may be null: index 0. A buffer smaller than the value fails and
// copies nothing.
int TwSvDbRead(TwSvDbReadReq* request, const uint16_t* index);
int TwSvDbReadValue(TwSvDbReadReq* request);
int TwSvDbReadValueAt(TwSvDbReadReq* request, const uint16_t* index);

int TwSvDbGetType(uint16_t id, uint32_t* type);
int TwSvDbGetLength(uint16_t id, uint16_t index, uint16_t* length);

// ms kTwSvDbNoExpiry cancels a pending expiry.
int TwSvDbSetExpiry(uint16_t id, uint16_t ms);
int TwSvDbSetExpiryAt(uint16_t id, uint16_t index, uint16_t ms);
// *ms = kTwSvDbExpiryMs while an expiry is pending, else kTwSvDbNoExpiry.
int TwSvDbGetExpiry(uint16_t id, uint16_t index, uint16_t* ms);

// Deletions make no notification; 0 when at least one value went.
int TwSvDbDeleteId(uint16_t id);
int TwSvDbDeleteIndexed(uint16_t id, uint16_t index);
int TwSvDbClear();

// Typed accessors: outputs are 0 on failure.
int TwSvDbGetIntIndexed(uint16_t id, int32_t* out, uint16_t index);
int TwSvDbGetElementInt(uint16_t id, int32_t* out, uint16_t index);
int TwSvDbGetInt(uint16_t id, int32_t* out);
// Stores the value in the smallest integer type that holds it.
int TwSvDbSetInt(uint16_t id, int32_t value);
int TwSvDbGetBool(uint16_t id, uint8_t* out);
int TwSvDbSetBool(uint16_t id, uint8_t value);
