#pragma once
/// The overlay display list: everything drawn over a picture (CEA-608 rows,
/// CEA-708 windows, timed cues, safe-area guides, the centre cross, the 4:3
/// centre-cut lines and the programme outline) as a flat list of shapes.
///
/// One list feeds two consumers: the video view paints it on screen, and the
/// SDI burn-in rasterises it (burn_in.h) into a picture of the output size.
/// Each builds a fresh list per picture: an empty list with the frame size,
/// then the guides, then the caption shapes, so captions end on top.
///
/// Coordinates are normalised to the frame: x is a distance from the left
/// edge over the frame width, y from the top edge over the frame height, y
/// downwards. The builders compute in frame units (the unit of `width` and
/// `height`: points on screen, output pixels for burn-in) and divide when
/// they store. Colours are straight-alpha RGBA; consumers premultiply when
/// they blend.
///
/// The builders only append: they never read back, reorder or remove shapes,
/// keep no state and cannot fail. They run on their caller's thread; the list
/// is owned by the caller.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orv-captions/cea608.h"
#include "orv-captions/cea708.h"
#include "orv-captions/cue.h"

namespace orv::overlay::raster {

/// A colour as R, G, B, A bytes with straight (not premultiplied) alpha.
struct Rgba {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;

    friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

/// A point, normalised to the frame.
struct Point {
    float x = 0;
    float y = 0;

    friend constexpr bool operator==(const Point&, const Point&) = default;
};

/// A rectangle, normalised to the frame, with x0 <= x1 and y0 <= y1.
struct Rect {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;

    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

struct FilledRect {
    Rect rect;
    Rgba colour;
    /// Frame units by which the left edge moves left and the right edge moves
    /// right when drawn; 0.5 for CEA-708 cell backgrounds so that adjacent
    /// cells overlap without a hairline gap, 0 for everything else.
    float expand = 0;

    friend bool operator==(const FilledRect&, const FilledRect&) = default;
};

struct RectOutline {
    Rect rect;
    float width = 1; ///< Stroke width, frame units.
    Rgba colour;
    /// False: the stroke is centred on the edges. True: it lies wholly
    /// outside the rectangle; such outlines are drawn on screen only.
    bool outside = false;

    friend bool operator==(const RectOutline&, const RectOutline&) = default;
};

struct Line {
    Point from;
    Point to;
    float width = 1; ///< Stroke width, frame units.
    Rgba colour;

    friend bool operator==(const Line&, const Line&) = default;
};

/// One styled piece of overlay text.
struct TextRun {
    std::string text; ///< UTF-8.
    Rgba colour;
    bool italic = false;
    bool underline = false;
    bool bold = false; ///< The SemiBold face in burn-in; no effect on screen.

    friend bool operator==(const TextRun&, const TextRun&) = default;
};

struct Text {
    std::vector<TextRun> runs; ///< In logical (reading) order.
    /// The longest allowed line as a fraction of the frame width; absent:
    /// lines break only at line feeds.
    std::optional<float> wrap_width;
    Point position;
    float size = 0; ///< Glyph size as a fraction of the frame height.
    /// True: `position` is the top-left corner of the laid-out text; false:
    /// it is the centre of the text block.
    bool top_left = false;
    /// True: the proportional family; false: the monospaced one (the caption
    /// grids' single characters on screen).
    bool proportional = false;
    /// The paragraph direction is forced right to left on screen.
    bool right_to_left = false;

    friend bool operator==(const Text&, const Text&) = default;
};

/// One shape; the alternatives keep this order.
using Shape = std::variant<FilledRect, RectOutline, Line, Text>;

/// The display list of one picture. Later shapes are drawn over earlier
/// ones. Equal lists draw equal pictures: the SDI burn-in reuses its last
/// raster when the new list equals the previous one (floats compare as
/// numbers).
struct ShapeList {
    std::vector<Shape> shapes;
    float width = 1;  ///< Frame width in the consumer's units, at least 1.
    float height = 1; ///< Frame height in the same units, at least 1.

    friend bool operator==(const ShapeList&, const ShapeList&) = default;
};

/// The size that laid-out text occupies, frame units.
struct TextSize {
    float width = 0;
    float height = 0;
};

/// Measures a `Text` shape laid out at a frame of (width, height): the video
/// view lays it out with the toolkit and returns the size of the result.
using MeasureText = std::function<TextSize(const Text& text, float width, float height)>;

// Colours of CEA-608 (index 0..7 of `Cea608Cell::colour`) and the fixed
// colours of the list. Blue is (64, 64, 255), which reads better over video
// than pure blue.
inline constexpr Rgba k608Colours[8] = {
    {255, 255, 255, 255}, {0, 255, 0, 255},   {64, 64, 255, 255}, {0, 255, 255, 255},
    {255, 0, 0, 255},     {255, 255, 0, 255}, {255, 0, 255, 255}, {0, 0, 0, 255},
};
inline constexpr Rgba k608RowBox{0, 0, 0, 255};
inline constexpr Rgba kCueLineBox{0, 0, 0, 230};
inline constexpr Rgba kOuterSafeArea{0, 200, 255, 255};
inline constexpr Rgba kInnerSafeArea{255, 210, 0, 255};
inline constexpr Rgba kCentreCross{255, 255, 255, 160};
inline constexpr Rgba kCentreCut{255, 80, 80, 255};
inline constexpr Rgba kProgramOutline{150, 150, 160, 200};

/// Appends the boxes and glyphs of a CEA-608 screen (the `displayed` grid of
/// one channel): one black box per run of non-empty cells, reaching half a
/// cell beyond it on both sides, then one glyph per visible character.
void push_608_shapes(ShapeList& list, const captions::cea608::Cea608Grid& screen);

/// Appends CEA-708 windows in the order given (the caller passes
/// `Cea708Service::visible_windows`, so the most important window ends on
/// top). `wide` selects the 42-column grid of 16:9 pictures.
void push_708_shapes(ShapeList& list, std::span<const captions::cea708::Cea708Window* const> windows,
                     bool wide);

/// Whether a window needs the 42-column grid: an absolute horizontal anchor
/// of 160 or more, more than 32 columns, or a character at column 33 or
/// beyond. Callers pass wide = true to `push_708_shapes` when this holds for
/// any window they pass or when the service's `wide` flag is set.
bool needs_wide_grid(const captions::cea708::Cea708Window& window);

/// Appends timed cues in the order given (those active at the picture's
/// time), one black box and one `Text` per line. Cues of the same area and
/// alignment stack without overlapping. `measure` is called once per line.
void push_cue_shapes(ShapeList& list, std::span<const captions::Cue* const> cues, const MeasureText& measure);

/// Safe-area outlines with the centre cross, and the 4:3 centre-cut lines.
enum class SafeAreas : uint8_t {
    None = 0,
    St2046 = 1, ///< SMPTE ST 2046-1: 93 % and 90 %.
    Legacy = 2, ///< 90 % and 80 %.
};
/// `safe_areas` is a stored preference byte: 0 none, 1 SMPTE ST 2046-1, any
/// other value the legacy pair. Centre-cut lines are drawn only on frames
/// wider than 1.4 : 1.
void push_guides(ShapeList& list, uint8_t safe_areas, bool centre_cut);

/// The outline around the whole frame, drawn outside it (on screen only).
void push_program_outline(ShapeList& list);

/// Appends one `Text` holding `character` centred in `cell` (frame units),
/// `glyph_px` frame units high, in the monospaced family.
void push_glyph(ShapeList& list, const Rect& cell, char32_t character, float glyph_px, Rgba colour,
                bool italic, bool underline);

} // namespace orv::overlay::raster
