// What the fuzz targets that feed the transaction layer share: a service
// that touches every byte it is handed, so a read past a frame shows, and
// the walk over the input's records, each copied into a buffer of exactly
// its size for the same reason.
#pragma once

#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"
#include "platform/win_timer.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace fuzz_support {

inline void TouchFrame(const TwtRxFrame* frame)
{
    volatile uint8_t sum = 0;
    for (uint16_t i = 0; i < frame->length; ++i)
        sum = sum + frame->data[i];
}

inline void IgnoreCompletion(const TwtCompletion*) {}

// A fresh transaction layer with the given transports and service 1.
inline void StartTwt(std::initializer_list<TwtTransportReg> transports)
{
    static const bool timers = WinTimerInit();
    (void)timers;
    TwtResetForTests();
    TwtInit();
    for (const TwtTransportReg& reg : transports)
        TwtRegisterTransport(&reg);
    const TwtServiceReg service{1, TouchFrame, IgnoreCompletion};
    TwtRegisterService(&service);
}

// Records [header bytes][length][body]: handle(header, body, length) for
// each; a length past the input's end is cut to what is left.
template <size_t HeaderBytes, class Handle>
void ForEachRecord(const uint8_t* data, size_t size, Handle handle)
{
    size_t at = 0;
    while (at + HeaderBytes + 1 <= size) {
        const uint8_t* header = data + at;
        size_t length = data[at + HeaderBytes];
        at += HeaderBytes + 1;
        if (length > size - at)
            length = size - at;
        const auto body = std::make_unique<uint8_t[]>(length ? length : 1);
        for (size_t i = 0; i < length; ++i)
            body[i] = data[at + i];
        handle(header, body.get(), length);
        at += length;
    }
}

} // namespace fuzz_support
