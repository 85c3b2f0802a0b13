#pragma once
/// Caption rows on screen: every `Text` shape of an overlay display list
/// laid out with the toolkit's text engine, with its runs in their colours,
/// italics and underlines, at `size` × the frame height, and right-to-left
/// script in visual order.
///
/// The text engine lays sections out from left to right in the order given
/// and shapes each section by itself (right-to-left glyph order and
/// contextual forms within a section). So a row that holds Hebrew or Arabic
/// is first cut into pieces in visual order after the Unicode Bidirectional
/// Algorithm (UAX #9, through FriBidi) by `bidi_reorder_row`: a piece never
/// spans two runs, a right-to-left word keeps its letters and marks together
/// in logical order, and every other character of a right-to-left stretch
/// is a piece of its own, mirrored where it is a bracket.
///
/// User-interface thread only (the text engine's thread). The burn-in has
/// its own layout (orv-overlay).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv-overlay/display_list.h"
#include "orv-ui/geometry.h"
#include "orv-ui/text.h"

namespace orv::ui {
class Context;
}

namespace orv::app::overlay {

/// One piece of a reordered row: its text and the index of the run it
/// comes from.
struct BidiPiece {
    std::string text;
    uint32_t run = 0;

    friend bool operator==(const BidiPiece&, const BidiPiece&) = default;
};

/// The pieces of a row in visual order (left to right), or nothing when the
/// row needs no reordering: `right_to_left` is false and no character is a
/// right-to-left letter (bidirectional class R or AL). `runs` are the run
/// texts in logical order; line feeds become spaces (the row is one
/// paragraph). A run with empty text contributes no piece.
std::optional<std::vector<BidiPiece>> bidi_reorder_row(std::span<const std::string_view> runs,
                                                       bool right_to_left);

/// The layout job of a `Text` shape at a frame of `frame_size` points: the
/// runs as sections (or the reordered pieces, then without a wrap width),
/// the proportional or monospace family at `size` × height.
ui::LayoutJob caption_job(const ::orv::overlay::raster::Text& text, ui::Vec2 frame_size);

/// Lays a `Text` shape out. The video view draws the result at the shape's
/// position scaled to the picture: as its top-left corner when `top_left`,
/// else centred on it.
ui::GalleyPtr layout_caption_rows(ui::TextEngine& engine, const ::orv::overlay::raster::Text& text,
                                  ui::Vec2 frame_size);
ui::GalleyPtr layout_caption_rows(ui::Context& ctx, const ::orv::overlay::raster::Text& text,
                                  ui::Vec2 frame_size);

} // namespace orv::app::overlay

namespace orv::app::osd {

/// The size of a cue line laid out at a frame of width × height points
/// (the bounding rectangle of `overlay::layout_caption_rows`): the measure
/// that `raster::push_cue_shapes` places cue boxes with.
::orv::overlay::raster::TextSize
measure_cue_line(ui::TextEngine& engine, const ::orv::overlay::raster::Text& text, float width, float height);
::orv::overlay::raster::TextSize measure_cue_line(ui::Context& ctx, const ::orv::overlay::raster::Text& text,
                                                  float width, float height);

/// `measure_cue_line` as the callback of `raster::push_cue_shapes`; the
/// engine must outlive it.
::orv::overlay::raster::MeasureText cue_line_measure(ui::TextEngine& engine);

} // namespace orv::app::osd
