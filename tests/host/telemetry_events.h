// Reading telemetry batches back in tests: the payloads of one event kind.
#pragma once

#include "engine/diag/telemetry.h"

#include <string.h>

#include <string>
#include <vector>

inline u16 get_u16(const std::string &s, size_t at)
{
    u16 v = 0;
    if (at + 2 <= s.size()) memcpy(&v, s.data() + at, 2);
    return v;
}

inline i32 get_i32(const std::string &s, size_t at)
{
    i32 v = 0;
    if (at + 4 <= s.size()) memcpy(&v, s.data() + at, 4);
    return v;
}

// The payloads of the events of kind in a batch; none when the batch is not well formed.
inline std::vector<std::string> events_of(const std::string &batch, u16 kind)
{
    std::vector<std::string> out;
    TelemetryBatchHeader h;
    if (!telemetry_batch_validate((const u8 *)batch.data(), (u32)batch.size(), &h)) return out;
    std::string events((const char *)h.events, h.events_length);
    for (size_t at = 0; at + 8 <= events.size();) {
        u16 n = get_u16(events, at + 2);
        if (get_u16(events, at) == kind) out.push_back(events.substr(at + 8, n));
        at += 8 + n;
    }
    return out;
}

// Offsets inside the payloads.
enum { SESSION_START_DISPLAY_SCALE = 28, SESSION_END_EXIT_CODE = 4 };
