#pragma once
/// The video view: the central area of the main window.
///
/// Every frame it draws, in order: a black background; the text of a failed
/// open, or the picture with the caption overlay and guides (and the
/// decoder's error text), or, with no file open, the drop zone with its
/// "Open…" button; the on-screen controls, which fade with the opacity the
/// per-frame update hands in (the bottom band with the seek bar and
/// transport row, and in full screen a strip with the file name); and last
/// the status message, shown for 1.6 s after it was set.
///
/// A double-click on the picture toggles full screen, a secondary click
/// opens the main menu, and while the controls are faded out the pointer is
/// hidden over the view. The view changes no state but `App`'s
/// controls-in-use flag and the removal of an expired status message: all
/// else it asks for is appended to the action queue.
///
/// The overlay is a display list (orv-overlay's `ShapeList`) built anew for
/// each frame in points of the displayed picture: outline, guides, then the
/// captions, so captions cover guides. While the on-screen controls show,
/// captions that the bottom band would cover are lifted above it (the
/// picture and guides stay put). Main thread only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orv-app/action.h"
#include "orv-app/session/session.h"
#include "orv-media/video.h"
#include "orv-overlay/display_list.h"
#include "orv-ui/geometry.h"
#include "orv-ui/painter.h"
#include "orv-ui/theme.h"

namespace orv::ui {
class Ui;
} // namespace orv::ui

namespace orv::app {
class App;
} // namespace orv::app

namespace orv::app::osd {

/// Draws the view into `area` for one frame. `controls_opacity` is the
/// on-screen controls' opacity, 0 to 1; at 0.01 or less they count as
/// hidden.
void video_view(ui::Ui& area, App& app, std::vector<Action>& actions, float controls_opacity);

/// Installs the fixed dark colour set of the controls drawn over the
/// picture (and of the drop zone) into `style`, whatever the theme.
void dark_visuals(ui::Style& style);

/// A rectangle blending linearly from `top` at its top edge to `bottom` at
/// its bottom edge (straight-alpha colours).
void gradient_rect(const ui::Painter& painter, const ui::Rect& rect, ui::Color top, ui::Color bottom);

/// The drop zone's contents: icon, invitation, the kinds of file, and the
/// "Open…" button, which appends `action::Open`.
void drop_zone(ui::Ui& ui, std::vector<Action>& actions);

/// The drop zone's texts, top to bottom.
inline constexpr std::string_view kDropTitle = "Open a file or drop it here";
inline constexpr std::string_view kDropKinds = "MXF, MOV, MP4, MPEG-TS \u00b7 caption files load as tracks";
inline constexpr std::string_view kOpenLabel = "  Open\u2026";

// ---------------------------------------------------------------------------
// Pure parts, tested headless

/// The rectangle the picture of `width` × `height` pixels of
/// `sample_aspect` takes in `area`: as large as fits at its display aspect
/// ratio, centred (letter- or pillarboxed). A size of 0 counts as 1, an
/// unknown or invalid sample aspect as square pixels.
ui::Rect picture_rect(const ui::Rect& area, uint32_t width, uint32_t height, media::Rational sample_aspect);

/// How strongly the status message shows `elapsed` after it was set: 1 for
/// the first 1.2 s, then fading linearly to 0 at 1.6 s (still drawn); none
/// after that, when it is removed.
std::optional<float> status_fade(std::chrono::duration<double> elapsed);

/// The colour (240, 240, 244) at strength `a`, as the premultiplied
/// (240a, 240a, 244a, 255a) rounded to bytes.
ui::Color faded_text_colour(float a);

/// Whether a 708 screen is laid out on the 16:9 grid: the service's hint,
/// or a window that needs it.
bool wide_708(const caption_screen::Windows708& screen);

/// The guides and captions of one frame over a displayed picture of `size`
/// points (each at least 1): the programme outline when `outline`, the
/// guides, then the captions of `screen`. `measure` sizes cue lines.
struct OverlaySettings {
    uint8_t safe_area = 0; ///< 0 off, 1 SMPTE ST 2046-1, 2 legacy.
    bool centre_cut = false;
    bool outline = false;
};
::orv::overlay::raster::ShapeList overlay_shapes(const CaptionScreen& screen, ui::Vec2 size,
                                                 const OverlaySettings& settings,
                                                 const ::orv::overlay::raster::MeasureText& measure);
/// Appends the programme outline of a list of the picture's size: one
/// point wide on the picture's outermost pixels, so that no edge is lost
/// where the picture meets the edge of the view. (The overlay's own
/// programme outline lies around the frame.)
void push_edge_outline(::orv::overlay::raster::ShapeList& list);
/// The first part of `overlay_shapes`: the outline and the guides alone.
::orv::overlay::raster::ShapeList guide_shapes(ui::Vec2 size, const OverlaySettings& settings);
/// The second part: appends the captions of `screen`.
void push_caption_shapes(::orv::overlay::raster::ShapeList& list, const CaptionScreen& screen,
                         const ::orv::overlay::raster::MeasureText& measure);

/// How far shapes reach up and down on screen, points.
struct VerticalExtent {
    float top = 0;
    float bottom = 0;
    friend bool operator==(const VerticalExtent&, const VerticalExtent&) = default;
};

/// The vertical extent of `shapes` painted over the displayed picture
/// `picture` (texts sized by `measure` at the picture's size and placed as
/// the view places them); none when nothing in them has height.
std::optional<VerticalExtent> shapes_extent(std::span<const ::orv::overlay::raster::Shape> shapes,
                                            const ui::Rect& picture,
                                            const ::orv::overlay::raster::MeasureText& measure);

/// How many points the captions rise while the on-screen controls show, so
/// that the bottom band does not cover them: captions reaching below
/// `controls_top` go up until their lowest edge is at it, but never above
/// the picture's top edge; scaled by the controls' opacity `z` (limited to
/// 0…1), so that they move as the controls fade in and out. The guides stay
/// where they are: they mark places on the picture.
float caption_lift(const VerticalExtent& captions, float picture_top, float controls_top, float z);

/// An overlay colour (straight alpha) as the painter takes it.
inline ui::Color paint_colour(::orv::overlay::raster::Rgba c)
{
    return c.a == 0 ? ui::Color::transparent() : ui::Color::rgba(c.r, c.g, c.b, c.a);
}

} // namespace orv::app::osd
