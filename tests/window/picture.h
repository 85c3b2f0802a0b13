#pragma once
// What a screenshot shows of a test clip. Every picture of the clips that
// clips.h makes carries its frame number in a strip near its top: a red
// cell, 14 black (0) or white (1) cells with the number's bits, most
// significant first, and a blue cell, on a grey ground. The strip is found
// wherever the picture is drawn and at any scale, and it also gives the
// rectangle of the whole picture, from which the caption area is taken.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/screen.h"

namespace orv::test::window {

/// The clip's picture, and where the strip lies in it (pixels).
struct ClipGeometry {
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 360;
    static constexpr int kStripLeft = 64;
    static constexpr int kStripTop = 40;
    static constexpr int kStripHeight = 60;
    static constexpr int kCell = 32;
    static constexpr int kCells = 16; ///< Red marker, 14 bits, blue marker.
    static constexpr int kBits = 14;
    static constexpr int kGrey = 128;
};

/// A clip picture found on screen.
struct PictureSpot {
    uint32_t frame = 0; ///< The number the strip carries.
    Box picture;        ///< The whole picture, in screenshot pixels.
};

/// The clip picture in `shot`, or none when no strip can be read (no
/// picture, or a cell that is neither clearly black nor clearly white).
std::optional<PictureSpot> find_picture(const Screenshot& shot);

/// The part of the picture in which the captions of the clips (608 row 15)
/// are drawn.
Box caption_area(const Box& picture);

/// A caption area reduced to three classes of pixel: dark (a caption box),
/// bright (caption text) and the rest (the grey picture, edges). Grey never
/// falls in the first two, so the mask changes only with the caption drawn.
struct CaptionMask {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> classes;

    size_t count(uint8_t which) const;
    /// Whether a caption is drawn: enough dark and bright pixels.
    bool has_caption() const;
    /// The number of pixels whose class differs from `other`'s (all of them
    /// when the sizes differ).
    size_t differing(const CaptionMask& other) const;
    /// The share (0 to 1) of the pixels that are caption in either mask whose
    /// class differs; 0 when neither shows anything, 1 when the sizes differ.
    double difference(const CaptionMask& other) const;
};

inline constexpr uint8_t kDarkPixel = 1;
inline constexpr uint8_t kBrightPixel = 2;

CaptionMask caption_mask(const Screenshot& shot, const Box& area);

/// Pixels of the red of the player's error texts in `area`.
size_t error_text_pixels(const Screenshot& shot, const Box& area);
/// Pixels brighter than `luma` in `area`.
size_t bright_pixels(const Screenshot& shot, const Box& area, int luma = 180);
/// Pixels in `area` for which `test` holds.
size_t count_pixels(const Screenshot& shot, const Box& area, const std::function<bool(Rgb)>& test);
/// Whether a pixel is of the accent blue, also blended at part coverage.
bool accent_like(Rgb p);
/// Whether a pixel is of a warning red, also blended at part coverage.
bool warning_like(Rgb p);
/// Pixels of about `colour` (each channel within `tolerance`) in `area`.
size_t pixels_like(const Screenshot& shot, const Box& area, Rgb colour, int tolerance);
/// The bounding box of the pixels of about `colour` in `area`; empty when none.
Box bounds_of(const Screenshot& shot, const Box& area, Rgb colour, int tolerance);
/// The bounding box of the pixels in `area` for which `test` holds; empty when none.
Box bounds_where(const Screenshot& shot, const Box& area, const std::function<bool(Rgb)>& test);
/// The median luma of a row of pixels.
int median_luma(const Screenshot& shot, int y, int x0, int x1);

/// A popup that appeared between two screenshots: the bounding box of the
/// changed pixels that have the most common colour among them (its fill),
/// within `search`; none when nothing changed.
struct Popup {
    Box box;
    Rgb fill;
};
std::optional<Popup> find_popup(const Screenshot& before, const Screenshot& after, const Box& search);

/// The text lines of a menu: the vertical spans of rows that hold pixels
/// differing from the fill by more than a text's contrast, in order. Each
/// entry is the span's centre line.
std::vector<int> text_lines(const Screenshot& shot, const Popup& popup);

} // namespace orv::test::window
