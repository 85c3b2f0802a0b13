#pragma once
/// The eight video frame rates that caption data knows, with their per-rate
/// constants. Where a rate can be unknown the type is std::optional<FrameRate>;
/// where one is stored in a byte, 255 stands for unknown.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "lum-base/format.h"

namespace lum {

class FrameRate {
public:
    /// The stored code of each rate, 0 to 7.
    enum Code : uint8_t {
        Fps23_976 = 0,
        Fps24 = 1,
        Fps25 = 2,
        Fps29_97 = 3,
        Fps30 = 4,
        Fps50 = 5,
        Fps59_94 = 6,
        Fps60 = 7,
    };

    /// A frame-rate code held in a byte where the rate is unknown.
    static constexpr uint8_t kUnknownCode = 255;
    /// One tick of the caption cadence is 1/120000 s.
    static constexpr uint64_t kTicksPerSecond = 120000;

    constexpr FrameRate(Code code) : code_(code) {}

    static constexpr std::array<FrameRate, 8> all()
    {
        return {Fps23_976, Fps24, Fps25, Fps29_97, Fps30, Fps50, Fps59_94, Fps60};
    }
    static constexpr std::optional<FrameRate> from_code(uint8_t code)
    {
        if (code > 7)
            return std::nullopt;
        return FrameRate(Code(code));
    }
    /// Recognises a rate given as a ratio (an edit rate, SPS timing, a sample
    /// duration against a time scale): the nearest of the eight rates within
    /// 0.05 frames per second, the lower code on a tie.
    static std::optional<FrameRate> from_ratio(uint64_t num, uint64_t den);
    /// From the cdp_frame_rate field of a CDP header (code + 1).
    static constexpr std::optional<FrameRate> from_cdp_code(uint8_t cdp_code)
    {
        if (cdp_code < 1 || cdp_code > 8)
            return std::nullopt;
        return FrameRate(Code(cdp_code - 1));
    }

    constexpr Code code() const { return code_; }
    constexpr uint8_t cdp_code() const { return uint8_t(code_ + 1); }

    /// The exact rate as a ratio: 24000/1001, 24/1, ...
    constexpr uint32_t num() const { return row().num; }
    constexpr uint32_t den() const { return row().den; }
    constexpr double fps() const { return double(num()) / double(den()); }
    /// Frames in one timecode second (frames run 0 to nominal − 1).
    constexpr uint32_t nominal_fps() const { return row().nominal; }
    /// Triplets that one CDP carries at this rate.
    constexpr uint8_t cc_count() const { return row().cc_count; }
    /// One caption slot (a video field at 59.94, 60 or 50 Hz) in ticks.
    constexpr uint64_t slot_length() const { return row().slot_length; }
    /// Labels dropped per minute in drop-frame counting; 0 where the rate
    /// has no drop-frame counting (all but 29.97 and 59.94).
    constexpr uint32_t drop_frame_labels() const { return row().drop_labels; }
    constexpr bool supports_drop_frame() const { return row().drop_labels != 0; }
    /// The display text: "23.976", "24", "25", "29.97", "30", "50", "59.94", "60".
    constexpr std::string_view label() const { return row().label; }

    /// One frame's duration in ticks of 1/120000 s (5005 at 23.976).
    constexpr uint64_t frame_ticks() const { return kTicksPerSecond * den() / num(); }

    friend constexpr bool operator==(FrameRate a, FrameRate b) { return a.code_ == b.code_; }

private:
    struct Row {
        std::string_view label;
        uint32_t num, den, nominal;
        uint8_t cc_count;
        uint64_t slot_length;
        uint32_t drop_labels;
    };
    static constexpr std::array<Row, 8> kRows = {{
        {"23.976", 24000, 1001, 24, 25, 2002, 0},
        {"24", 24, 1, 24, 25, 2000, 0},
        {"25", 25, 1, 25, 24, 2400, 0},
        {"29.97", 30000, 1001, 30, 20, 2002, 2},
        {"30", 30, 1, 30, 20, 2000, 0},
        {"50", 50, 1, 50, 12, 2400, 0},
        {"59.94", 60000, 1001, 60, 10, 2002, 4},
        {"60", 60, 1, 60, 10, 2000, 0},
    }};
    constexpr const Row& row() const { return kRows[code_]; }

    Code code_;
};

inline std::string_view to_string(FrameRate rate)
{
    return rate.label();
}

/// The stored byte of an optional rate: its code, or 255 when unknown.
constexpr uint8_t rate_code_byte(std::optional<FrameRate> rate)
{
    return rate ? uint8_t(rate->code()) : FrameRate::kUnknownCode;
}

} // namespace lum

LUM_FORMAT_AS_STRING(lum::FrameRate);
