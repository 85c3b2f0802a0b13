// Small pieces both SDI output libraries use at their C boundary.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

namespace orv::output {

// Runs `f`, turning any exception into `failure` so that none crosses the C
// interface.
template <class R, class F>
R guarded(R failure, F&& f) noexcept
{
    try {
        return f();
    } catch (...) {
        return failure;
    }
}

// Leading decimal digits of an environment variable (capped at the largest
// 32-bit value); anything else counts as 0; none when unset.
inline std::optional<uint64_t> env_count(const char* name)
{
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char* c = text; *c >= '0' && *c <= '9'; ++c) {
        value = std::min<uint64_t>(value * 10 + uint64_t(*c - '0'), std::numeric_limits<uint32_t>::max());
    }
    return value;
}

} // namespace orv::output
