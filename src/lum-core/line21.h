#pragma once
/// Reads the CEA-608 line 21 waveform out of one row of 8-bit luma samples,
/// as kept in the vertical blanking of D-10 (IMX) pictures.
///
/// The decoder adapts to the row: it needs no fixed sampling rate, black or
/// peak level. It locks onto the 7-cycle clock run-in, checks the start bits
/// and reads the 16 data bits at the measured bit period. The caller picks
/// rows and fields and builds cc_data triplets from the result. No state, no
/// threads; the only allocation is the list of edges of the row.

#include <cstdint>
#include <optional>
#include <span>

namespace lum::line21 {

/// The two bytes of one line 21 waveform, as transmitted (parity bit 7
/// included), and whether each has the odd parity that CEA-608 requires.
struct Line21Pair {
    uint8_t byte1 = 0;
    uint8_t byte2 = 0;
    bool parity1_ok = false;
    bool parity2_ok = false;

    friend bool operator==(const Line21Pair&, const Line21Pair&) = default;
};

/// Shortest row that can hold a waveform, in samples.
inline constexpr size_t kMinRowSamples = 360;

/// Decodes one row, left to right. Nothing when the row is too short or too
/// flat, has no clock run-in, no start bits, or ends before the 16th bit.
std::optional<Line21Pair> decode_line(std::span<const uint8_t> samples);

} // namespace lum::line21
