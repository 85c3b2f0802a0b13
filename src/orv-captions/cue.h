#pragma once
/// Time-based caption cues: the form in which captions that do not travel as
/// cc_data (subtitle and timed-text files, EBU STL, DVB TTML, EBU-TT) are held.
/// A cue is a block of styled lines shown from `start` up to, not including,
/// `end` (seconds), with its placement on the frame.
///
/// A cue list is a plain vector owned by whoever holds it. A finished list is
/// published behind a shared reference and never changed afterwards; every
/// list handed to consumers is sorted by start (`sort_by_start`), which the
/// lookup of the cues active at a time relies on.

#include <cstdint>
#include <string>
#include <vector>

namespace orv::captions {

/// One stretch of text with one style.
struct CueRun {
    /// Bit 0 of `colour`: a colour is given. Without it the overlay's default
    /// caption colour applies and the other bits mean nothing.
    static constexpr uint32_t kColourSet = 1;

    std::string text; ///< UTF-8, entities decoded; spaces at either end are kept.
    /// Bits 8-15 red, 16-23 green, 24-31 blue, bit 0 set when given.
    uint32_t colour = 0;
    bool italic = false;
    bool underline = false;
    bool bold = false;

    static constexpr uint32_t rgb(uint8_t red, uint8_t green, uint8_t blue)
    {
        return uint32_t(red) << 8 | uint32_t(green) << 16 | uint32_t(blue) << 24 | kColourSet;
    }
    bool has_colour() const { return (colour & kColourSet) != 0; }

    friend bool operator==(const CueRun&, const CueRun&) = default;
};

/// A line of a cue: runs drawn left to right in order.
using CueLine = std::vector<CueRun>;

/// Placement values of `Cue`.
enum class Align : uint8_t { Start = 0, Centre = 1, End = 2 };
enum class VerticalAlign : uint8_t { Top = 0, Middle = 1, Bottom = 2 };

/// One caption on screen for a time span.
struct Cue {
    /// `region` value of a cue that sits in the default caption area.
    static constexpr uint8_t kNoRegion = 255;

    std::vector<CueLine> lines; ///< Top line first.
    double start = 0;           ///< Seconds: first instant at which the cue shows.
    double end = 0;             ///< Seconds: first instant at which it no longer shows.
    /// The region box, as fractions of the frame's width and height; used
    /// only when `region` is not `kNoRegion`.
    float x = 0, y = 0, width = 0, height = 0;
    /// `kNoRegion`: placed in the default caption area by `horizontal` and
    /// `vertical`. Otherwise the cue sits in the box above, and the value is
    /// its vertical alignment there (a `VerticalAlign`); cues with the same
    /// value and box are laid out together.
    uint8_t region = kNoRegion;
    uint8_t direction = 0;  ///< 0 left to right; any other value right to left.
    uint8_t horizontal = 1; ///< `Align` in the default caption area.
    uint8_t alignment = 1;  ///< `Align` of the lines inside a region box.
    uint8_t vertical = 2;   ///< `VerticalAlign` in the default caption area.

    bool active_at(double t) const { return start <= t && t < end; }
    bool has_region() const { return region != kNoRegion; }
    bool right_to_left() const { return direction != 0; }

    friend bool operator==(const Cue&, const Cue&) = default;
};

/// Sorts a cue list by start, stably (cues with equal starts keep the order
/// the source gave them), comparing starts in the total order of doubles.
void sort_by_start(std::vector<Cue>& cues);

/// Whether a line holds a character other than white space; readers drop
/// lines that do not.
bool line_has_text(const CueLine& line);

} // namespace orv::captions
