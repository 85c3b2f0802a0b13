/*
 * Draws the video view for one frame: a black background, then a media error, the session's
 * picture with its overlays, or the drop zone, and after that the controls and the status message.
 * The strength `z` of the on-screen controls runs through all of it: it fades the bottom band and
 * the file name strip, lifts captions clear of the band, and at or below a small threshold hides
 * the pointer instead. User input leaves as entries in `actions`, while `app.controls_pinned` and
 * `app.status` are updated directly. The functions after `video_view` work out geometry, fades and
 * shape lists from their arguments, and drawing builds on them.
 */
#include "orv-app/ui/osd/video_view.h"

#include <cmath>

#include "orv-app/actions.h"
#include "orv-app/app.h"
#include "orv-app/overlay/caption_rows.h"
#include "orv-app/ui/menu/menu.h"
#include "orv-app/ui/osd/seek_bar.h"
#include "orv-app/ui/title_bar.h"
#include "orv-app/ui/widgets.h"
#include "orv-media/v210.h"
#include "orv-ui/context.h"
#include "orv-ui/text.h"
#include "orv-ui/ui.h"

namespace orv::app::osd {
namespace raster = ::orv::overlay::raster;

namespace {

constexpr ui::Color kBlack = ui::Color::rgb(0, 0, 0);
constexpr ui::Color kErrorText = ui::Color::rgb(255, 128, 128);
constexpr float kMediaErrorSize = 15;
constexpr float kDecoderErrorSize = 13;
constexpr ui::Vec2 kDecoderErrorOffset{8, 8};

// The drop zone.
constexpr ui::Vec2 kDropZoneSize{360, 220};
constexpr ui::Color kDropZoneFill = ui::Color::rgb(26, 26, 30);
constexpr ui::Color kDropZoneStroke = ui::Color::rgb(52, 52, 58);
constexpr float kDropZoneRounding = 12;
constexpr float kDropZoneMargin = 24;
constexpr float kDropIconSize = 44;
constexpr float kDropTitleSize = 16;
constexpr ui::Color kDropKindsColour = ui::Color::rgb(170, 170, 180);
constexpr float kOpenButtonWidth = 190;
constexpr float kOpenIconSize = 15;

// The on-screen controls.
constexpr float kControlsVisible = 0.01f;
constexpr float kBandHeight = 106;
constexpr ui::Margin kBandInset{16, 16, 10, 20};
// Fixed, because the band fades through its child ui's opacity; the strip and the status box scale
// their own alphas instead.
constexpr uint8_t kBandShadeAlpha = 200;
constexpr float kStripHeight = 56;
constexpr float kStripShadeAlpha = 170;
constexpr ui::Vec2 kFileNameOffset{20, 16};
constexpr float kFileNameSize = 15;

// The status message.
constexpr float kStatusSize = 18;
constexpr ui::Vec2 kStatusOffset{20, 20};
constexpr ui::Vec2 kStatusPadding{12, 7};
constexpr float kStatusRounding = 8;
constexpr float kStatusBoxAlpha = 170;
constexpr auto kStatusRepaint = std::chrono::milliseconds(30);

// Rounds half up and clamps, so a strength above 1 gives 255 instead of wrapping round.
uint8_t byte_of(float value)
{
    return uint8_t(std::clamp(std::floor(value + 0.5f), 0.0f, 255.0f));
}

// Drops the fraction where `byte_of` would round: 170 * 0.25 = 42.5 gives 42 here and 43 there.
uint8_t truncated_alpha(float value)
{
    return uint8_t(std::clamp(std::floor(value), 0.0f, 255.0f));
}

/// (240, 240, 244) at strength `a`, written premultiplied as the look gives it.
ui::Color soft_white(float a)
{
    // The colour channels are scaled along with alpha, as premultiplied form requires: a = 0.5
    // gives (120, 120, 122, 128).
    return ui::Color::from_premultiplied(byte_of(240 * a), byte_of(240 * a), byte_of(244 * a),
                                         byte_of(255 * a));
}

void draw_media_error(const ui::Painter& painter, const ui::Rect& area, const std::string& text)
{
    // An empty message paints nothing and leaves the view black, since `video_view` does not fall
    // back to the session's picture.
    if (!text.empty())
        painter.text(area.center(), ui::Align2::center_center(), text,
                     ui::FontId::proportional(kMediaErrorSize), kErrorText);
}

// Returns the text by value, built before `queue` goes out of scope, so the caller paints without
// holding on to the queue.
std::optional<std::string> decoder_error(Session& session)
{
    auto queue = session.player.queue().lock();
    return queue->error;
}

/// The decoder's error text, if any, over the top-left corner of the
/// picture's place, and below it the frame from which the captions are not
/// known when their load stopped early.
void draw_decoder_error(const ui::Painter& painter, Session& session, const ui::Rect& picture)
{
    ui::Vec2 at = picture.min + kDecoderErrorOffset;
    if (auto error = decoder_error(session)) {
        painter.text(at, ui::Align2::left_top(), *error, ui::FontId::monospace(kDecoderErrorSize),
                     kErrorText);
        // Moves down 19.5 points only when an error was painted; otherwise the captions notice
        // takes the corner itself.
        at.y += kDecoderErrorSize * 1.5f;
    }
    if (auto unknown = session.captions_unknown_notice())
        painter.text(at, ui::Align2::left_top(), *unknown, ui::FontId::monospace(kDecoderErrorSize),
                     kErrorText);
}

/// Lays a caption text out at the picture's size and paints it at its
/// anchor: its top-left corner, or its centre.
void paint_caption_text(const ui::Painter& painter, ui::Context& ctx, const raster::Text& text,
                        const ui::Rect& picture)
{
    // Layout comes first because a centred text can only be placed once its laid-out size is
    // known.
    const ui::GalleyPtr galley = overlay::layout_caption_rows(ctx, text, picture.size());
    if (!galley || galley->glyphs.empty())
        return;
    // Text positions are fractions of the picture, so 0.5 across a picture 1280 wide lands 640
    // points from its left edge.
    const ui::Vec2 anchor{text.position.x * picture.width() + picture.min.x,
                          text.position.y * picture.height() + picture.min.y};
    // A centred text starts half its size up and left of the anchor: a 40-point-high block
    // anchored at y = 500 starts at 480.
    const ui::Vec2 origin = text.top_left ? anchor : anchor - galley->size() * 0.5f;
    ctx.text().draw(*painter.draw_list(), origin, *galley, 1.0f, ui::Color::rgb(255, 255, 255));
}

/// Paints display-list shapes over the displayed picture `picture`.
void paint_shapes(const ui::Painter& painter, ui::Context& ctx, std::span<const raster::Shape> shapes,
                  const ui::Rect& picture)
{
    const ui::Vec2 origin = picture.min;
    const float pw = picture.width();
    const float ph = picture.height();
    auto at = [&](float x, float y) { return ui::Vec2{x * pw + origin.x, y * ph + origin.y}; };
    // Shapes are painted in list order, so a caption's text has to come after its background box
    // in the list.
    for (const raster::Shape& shape : shapes) {
        if (const auto* box = std::get_if<raster::FilledRect>(&shape)) {
            const ui::Vec2 a = at(box->rect.x0, box->rect.y0);
            const ui::Vec2 b = at(box->rect.x1, box->rect.y1);
            // `expand` is in points, not a fraction, and widens the box sideways only: a value of
            // 2 adds 4 points of width and no height.
            painter.rect_filled({{a.x - box->expand, a.y}, {b.x + box->expand, b.y}}, 0,
                                paint_colour(box->colour));
        } else if (const auto* outline = std::get_if<raster::RectOutline>(&shape)) {
            painter.rect_stroke(
                {at(outline->rect.x0, outline->rect.y0), at(outline->rect.x1, outline->rect.y1)}, 0,
                ui::Stroke{outline->width, paint_colour(outline->colour)},
                outline->outside ? ui::StrokeKind::Outside : ui::StrokeKind::Middle);
        } else if (const auto* line = std::get_if<raster::Line>(&shape)) {
            painter.line(at(line->from.x, line->from.y), at(line->to.x, line->to.y),
                         ui::Stroke{line->width, paint_colour(line->colour)});
        } else if (const auto* text = std::get_if<raster::Text>(&shape)) {
            paint_caption_text(painter, ctx, *text, picture);
        }
    }
}

/// `rect` with its edges moved to the nearest whole pixels, so that the
/// picture's edges, and the programme outline on them, are sharp.
ui::Rect on_pixel_grid(const ui::Rect& rect, float pixels_per_point)
{
    // A scale of zero or less counts as 1, which keeps the division in `snap` finite.
    const float ppp = pixels_per_point > 0 ? pixels_per_point : 1;
    // At 1.5 pixels per point, 10.4 becomes 15.6 pixels, rounds to 16 and comes back as about
    // 10.67 points.
    auto snap = [ppp](float v) { return std::round(v * ppp) / ppp; };
    return {{snap(rect.min.x), snap(rect.min.y)}, {snap(rect.max.x), snap(rect.max.y)}};
}

/// The top of the bottom band of `area`, where the on-screen controls start.
float controls_top(const ui::Rect& area)
{
    // Both the band and the caption lift take their edge from here, so captions clear exactly the
    // area that the controls cover.
    return area.max.y - kBandHeight;
}

// Paints from back to front: picture, guides, captions, decoder error. Guides and captions are
// built as one shape list and split afterwards, so that only the captions move when the controls
// show.
void draw_picture(ui::Ui& ui, const ui::Painter& painter, App& app, Session& session, const ui::Rect& area,
                  float z)
{
    // Comes before the texture check, so the caption update also runs in frames that have no
    // picture yet.
    const CaptionScreen screen = session.update_captions();
    const media::VideoInfo& video = session.video();
    // Negative dimensions become 0 before the cast, as they would otherwise wrap to huge unsigned
    // values; `picture_rect` then counts 0 as 1.
    const ui::Rect picture =
        on_pixel_grid(picture_rect(area, uint32_t(std::max(video.width, 0)),
                                   uint32_t(std::max(video.height, 0)), video.sample_aspect),
                      ui.ctx().viewport().pixels_per_point);
    if (!app.video_texture) {
        // A decoder that fails before its first picture (a deinterlacer that
        // refuses the picture size, say) must not leave the view silently
        // black.
        draw_decoder_error(painter, session, picture);
        return;
    }
    painter.image(app.video_texture->id(), picture);

    ui::Context& ctx = ui.ctx();
    // At least 1 by 1 point, the same floor that `guide_shapes` puts on the list size, so shapes
    // are built and painted at one size.
    const ui::Vec2 size{std::max(picture.width(), 1.0f), std::max(picture.height(), 1.0f)};
    const ui::Rect overlay = ui::Rect::from_min_size(picture.min, size);
    const OverlaySettings settings{app.safe_area, app.center_cut, app.program_outline};
    const raster::MeasureText measure = cue_line_measure(ctx.text());
    raster::ShapeList list = guide_shapes(size, settings);
    // Everything before this index is a guide and everything after it a caption; the count must be
    // taken between the two pushes.
    const size_t first_caption = list.shapes.size();
    push_caption_shapes(list, screen, measure);
    // The spans point into the vector's storage, so nothing may be added to `list` from here on.
    const std::span<const raster::Shape> shapes(list.shapes);
    const std::span<const raster::Shape> captions = shapes.subspan(first_caption);

    // Captions the shown controls would cover rise above them.
    float lift = 0;
    // The extent is measured at the captions' unlifted place. With no captions, or none with any
    // height, the lift stays 0.
    if (z > kControlsVisible)
        if (auto extent = shapes_extent(captions, overlay, measure))
            lift = caption_lift(*extent, overlay.min.y, controls_top(area), z);
    paint_shapes(painter, ctx, shapes.first(first_caption), overlay);
    // The whole rectangle shifts up with its size unchanged, so the captions keep their layout and
    // only move.
    paint_shapes(painter, ctx, captions, ui::Rect::from_min_size(overlay.min - ui::Vec2{0, lift}, size));

    draw_decoder_error(painter, session, picture);
}

void draw_drop_zone(ui::Ui& ui, const ui::Rect& area, std::vector<Action>& actions)
{
    // The box keeps its size; it widens only when the line of file kinds
    // would not fit in the body font of the look.
    const float kinds = ui.ctx().text_width(kDropKinds, ui.style().body);
    const float width = std::max(kDropZoneSize.x, kinds + 2 * kDropZoneMargin + 8);
    const ui::Rect box = ui::Rect::from_center_size(area.center(), {width, kDropZoneSize.y});
    const ui::Painter painter = ui.painter_at(area);
    painter.rect_filled(box, kDropZoneRounding, kDropZoneFill);
    painter.rect_stroke(box, kDropZoneRounding, ui::Stroke{1, kDropZoneStroke}, ui::StrokeKind::Inside);
    // The stack is centred in the box with the height it took in the
    // previous frame (a new height asks for one more frame).
    const ui::Id measured = ui::Id::global("orv-drop-zone-height");
    // Kept in the context's memory between frames. The first frame sees 0 and starts the stack at
    // the middle of the box, then the measured height corrects it.
    float& last_height = ui.ctx().memory().get_or_insert<float>(measured, 0.0f);
    // A negative expansion shrinks the box by the margin on each side, leaving 220 - 48 = 172
    // points of height for the stack.
    const ui::Rect inner = box.expand(-kDropZoneMargin);
    ui.child_at(inner, ui::Layout::top_down(ui::Align::Center), [&](ui::Ui& zone) {
        dark_visuals(zone.style_mut());
        // A stack measured at 132 points gets (172 - 132) / 2 = 20 points above it; one taller
        // than the box starts at the top.
        zone.add_space(std::max(0.0f, (inner.height() - last_height) * 0.5f));
        // Taken after the leading space, so that the space is not counted in the height that
        // determines it in the next frame.
        const float top = zone.cursor().y;
        drop_zone(zone, actions);
        const float height = zone.min_rect().bottom() - top;
        // The half-point tolerance keeps tiny layout differences from asking for repaints without
        // end.
        if (std::abs(height - last_height) > 0.5f) {
            last_height = height;
            zone.ctx().request_repaint();
        }
    });
}

/// The file name strip along the top edge in full screen.
void draw_top_strip(const ui::Painter& painter, const ui::Rect& area, const Session& session, float z)
{
    const ui::Rect strip{area.min, {area.max.x, area.min.y + kStripHeight}};
    // The shade and the file name both scale with `z`, so they fade together: at z = 0.5 the top
    // edge has alpha 85.
    gradient_rect(painter, strip, ui::Color::black_alpha(truncated_alpha(kStripShadeAlpha * z)),
                  ui::Color::transparent());
    painter.text(area.min + kFileNameOffset, ui::Align2::left_top(),
                 widgets::file_name_text(session.display_path), ui::FontId::named(kFileNameSize, "semibold"),
                 soft_white(z));
}

/// The bottom band with the seek bar and transport row. Returns whether the
/// controls are in use (the pointer in the band, or the timecode field open).
bool draw_controls(ui::Ui& ui, const ui::Rect& area, App& app, Session& session, std::vector<Action>& actions,
                   float z)
{
    const ui::Rect band{{area.min.x, controls_top(area)}, area.max};
    bool in_use = false;
    ui.child_at(band, ui::Layout::top_down(), [&](ui::Ui& shade) {
        // Applies to everything drawn in this child, the shade and the seek bar alike; strengths
        // above 1 count as full opacity.
        shade.multiply_opacity(std::min(z, 1.0f));
        dark_visuals(shade.style_mut());
        gradient_rect(shade.painter(), band, ui::Color::transparent(),
                      ui::Color::black_alpha(kBandShadeAlpha));
        const auto pointer = shade.ctx().input().pointer.pos;
        // There may be no pointer position at all. Clipping the band first means a part of it that
        // is not visible does not count as hovered.
        const bool pointer_inside = pointer && band.intersect(shade.clip_rect()).contains(*pointer);
        const ui::Rect inner{{band.min.x + kBandInset.left, band.min.y + kBandInset.top},
                             {band.max.x - kBandInset.right, band.max.y - kBandInset.bottom}};
        // `seek_bar` reports through this reference, so an open timecode field keeps the controls
        // in use after the pointer has left the band.
        bool entry_in_use = false;
        shade.child_at(inner, ui::Layout::top_down(),
                       [&](ui::Ui& bar) { seek_bar(bar, session, app, actions, entry_in_use); });
        in_use = pointer_inside || entry_in_use;
    });
    return in_use;
}

// Shows the status message at its current fade and clears it once its lifetime is over, so later
// frames return at the first check.
void draw_status(const ui::Painter& painter, ui::Context& ctx, App& app, const ui::Rect& area)
{
    if (!app.status)
        return;
    const auto fade = status_fade(app.now() - app.status->set_at);
    if (!fade) {
        app.status.reset();
        return;
    }
    const float a = *fade;
    const ui::FontId font = ui::FontId::named(kStatusSize, "semibold");
    // Laid out only to size the box, which is the text plus the padding on both sides: 24 points
    // wider and 14 higher.
    const ui::GalleyPtr galley = ctx.text().layout(app.status->text, font);
    const ui::Vec2 corner = area.min + kStatusOffset;
    const ui::Rect box{corner, corner + galley->size() + kStatusPadding * 2};
    painter.rect_filled(box, kStatusRounding, ui::Color::black_alpha(truncated_alpha(kStatusBoxAlpha * a)));
    painter.text(corner + kStatusPadding, ui::Align2::left_top(), app.status->text, font,
                 faded_text_colour(a));
    // Requested while the message is still opaque too, so that the fade and the final removal
    // happen without any input.
    ctx.request_repaint_after(kStatusRepaint);
}

void pointer_actions(const ui::Response& response, App& app, std::vector<Action>& actions)
{
    // A plain click also counts when the input state reports a double click of the primary button.
    const bool double_click =
        response.double_clicked ||
        (response.clicked && response.ctx->input().double_clicked(ui::PointerButton::Primary));
    // Full screen needs a session, whereas the context menu below is available without one.
    if (double_click && app.session)
        actions.push_back(action::ToggleFullscreen{});
    response.context_menu([&](ui::Ui& menu) { menu::menu_bar(menu, app, actions); });
}

} // namespace

void video_view(ui::Ui& ui, App& app, std::vector<Action>& actions, float z)
{
    ui::Context& ctx = ui.ctx();
    const ui::Rect area = ui.max_rect();
    const ui::Painter painter = ui.painter_at(area);
    painter.rect_filled(area, 0, kBlack);
    const ui::Response response = ui.interact(area, ui.make_id("orv-video-view"), ui::Sense::Click);

    // A media error takes precedence over an open session: its picture is not drawn, though its
    // controls still can be.
    if (app.media_error) {
        draw_media_error(painter, area, *app.media_error);
    } else if (app.session) {
        draw_picture(ui, painter, app, *app.session, area, z);
    } else {
        draw_drop_zone(ui, area, actions);
    }

    pointer_actions(response, app, actions);

    if (z > kControlsVisible) {
        if (app.session) {
            // Each path through this block sets `controls_pinned`, so no value from an earlier
            // frame survives when the controls fade or the session closes.
            app.controls_pinned = draw_controls(ui, area, app, *app.session, actions, z);
            if (app.fullscreen)
                draw_top_strip(painter, area, *app.session, z);
        } else {
            app.controls_pinned = false;
        }
    } else {
        app.controls_pinned = false;
        // The pointer is hidden only over this view and only while the controls are faded out.
        if (response.hovered)
            ctx.set_cursor(ui::CursorShape::None);
    }

    // Comes last so that the message lies over the file name strip, which shares its corner in
    // full screen.
    draw_status(painter, ctx, app, area);
}

void drop_zone(ui::Ui& ui, std::vector<Action>& actions)
{
    ui.with_layout(ui::Layout::top_down(ui::Align::Center), [&](ui::Ui& column) {
        column.icon(widgets::icon::file_video, kDropIconSize, widgets::kAccent);
        column.add_space(6);
        column.label(ui::RichText(kDropTitle).with_font(ui::FontId::named(kDropTitleSize, "semibold")));
        column.label(ui::RichText(kDropKinds).with_color(kDropKindsColour));
        column.add_space(12);
        column.horizontal([&](ui::Ui& row) {
            // Half the spare width centres the button; a row narrower than the button gets no
            // space instead of a negative one.
            const float space = std::max(row.available_width() - kOpenButtonWidth, 0.0f) * 0.5f;
            // Rounds to 1/32 of a point: 60.65 * 32 = 1940.8 becomes 1941, which gives about
            // 60.656.
            row.add_space(std::round(space * 32) / 32);
            ui::Button open;
            open.label = {ui::RichText::icon(widgets::icon::folder_open, kOpenIconSize)
                              .with_color(ui::Color::rgb(255, 255, 255)),
                          ui::RichText(kOpenLabel).with_color(ui::Color::rgb(255, 255, 255))};
            open.fill = widgets::kAccent;
            open.min_size = {kOpenButtonWidth, 0};
            const ui::Response clicked = row.button(open);
            // The literal is used only when the action has no shortcut text of its own.
            clicked.on_hover_text(actions::shortcut_text(action::Open{}).value_or("Ctrl+O"));
            if (clicked.clicked)
                actions.push_back(action::Open{});
        });
    });
}

// Starts from the stock dark style and replaces only `style.visuals`, whole; the other parts of
// the caller's style, such as its fonts, stay as they were.
void dark_visuals(ui::Style& style)
{
    ui::Style base = ui::dark_style();
    ui::Visuals& v = base.visuals;
    v.override_text_color = ui::Color::rgb(240, 240, 244);
    v.weak_text_color = ui::Color::rgb(150, 150, 160);
    // Gives the five widget states a common base. It has to run before the lines below, which
    // restore a border for the noninteractive state that this loop clears.
    for (ui::WidgetLook* look : {&v.widgets.noninteractive, &v.widgets.inactive, &v.widgets.hovered,
                                 &v.widgets.active, &v.widgets.open}) {
        look->fg_stroke = ui::Stroke{1, ui::Color::rgb(232, 232, 236)};
        look->corner_radius = 6;
        look->expansion = 0;
        look->bg_stroke = ui::Stroke{};
    }
    v.widgets.noninteractive.bg_stroke = ui::Stroke{1, ui::Color::rgb(44, 44, 50)};
    v.widgets.noninteractive.bg_fill = ui::Color::transparent();
    v.widgets.inactive.bg_fill = ui::Color::transparent();
    // Premultiplied, so this is white at 28/255, about 11 percent, and it lightens whatever lies
    // behind the widget.
    v.widgets.hovered.bg_fill = ui::Color::from_premultiplied(28, 28, 28, 28);
    v.widgets.active.bg_fill = ui::Color::from_premultiplied(44, 44, 44, 44);
    v.widgets.open.bg_fill = ui::Color::rgb(52, 52, 59);
    // Copies each state's final `bg_fill`, so it must follow all the assignments above.
    for (ui::WidgetLook* look : {&v.widgets.noninteractive, &v.widgets.inactive, &v.widgets.hovered,
                                 &v.widgets.active, &v.widgets.open})
        look->weak_bg_fill = look->bg_fill;
    v.selection.bg_fill = ui::Color::from_premultiplied(34, 72, 115, 115);
    v.selection.stroke = ui::Stroke{1, widgets::kAccent};
    v.hyperlink_color = widgets::kAccent;
    v.accent = widgets::kAccent;
    v.faint_bg_color = ui::Color::rgb(40, 40, 46);
    v.extreme_bg_color = ui::Color::rgb(14, 14, 16);
    v.code_bg_color = ui::Color::rgb(40, 40, 46);
    v.window_rounding = 10;
    v.window_fill = ui::Color::rgb(30, 30, 34);
    v.window_stroke = ui::Stroke{1, ui::Color::rgb(44, 44, 50)};
    v.window_shadow = ui::Shadow{{0, 6}, 24, 0, ui::Color::black_alpha(110)};
    v.menu_rounding = 8;
    v.popup_shadow = ui::Shadow{{0, 4}, 16, 0, ui::Color::black_alpha(100)};
    v.panel_fill = ui::Color::rgb(22, 22, 25);
    v.striped = true;
    style.visuals = v;
}

// Draws two triangles that share the diagonal from the top left to the bottom right corner. Each
// edge has one colour at both ends, so the blend between the vertices runs straight down.
void gradient_rect(const ui::Painter& painter, const ui::Rect& rect, ui::Color top, ui::Color bottom)
{
    const ui::Vertex vertices[4] = {
        {rect.min, {0, 0}, top},
        {{rect.max.x, rect.min.y}, {0, 0}, top},
        {rect.max, {0, 0}, bottom},
        {{rect.min.x, rect.max.y}, {0, 0}, bottom},
    };
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    painter.mesh(vertices, indices);
}

// Fits the picture inside `area`, centred, at its display aspect. For 1440 by 1080 with samples
// 4/3 wide, the shown width is 1920; an area of 960 by 600 allows scales of 0.5 and 0.556, and the
// smaller one gives 960 by 540 with 30 points free above and below.
ui::Rect picture_rect(const ui::Rect& area, uint32_t width, uint32_t height, media::Rational sample_aspect)
{
    // The width the picture has at its display aspect, in pixels of its height.
    const double shown_width = double(std::max<uint32_t>(width, 1)) *
                               media::v210::aspect_value(sample_aspect.num, sample_aspect.den);
    const float w = float(shown_width);
    // Zero sizes count as 1, so the scale is never divided by zero here.
    const float h = float(std::max<uint32_t>(height, 1));
    const float by_width = area.width() / w;
    const float by_height = area.height() / h;
    // `h` is at least 1, so this is NaN only when the area's height is; the width alone then sets
    // the scale.
    const float scale = std::isnan(by_height) ? by_width : std::min(by_width, by_height);
    return ui::Rect::from_center_size(area.center(), {w * scale, h * scale});
}

// Gives 1 until `kStatusOpaque`, then falls linearly to 0 at `kStatusLifetime`, so halfway between
// the two it is 0.5. An empty result, only past the lifetime, tells `draw_status` to drop the
// message.
std::optional<float> status_fade(std::chrono::duration<double> elapsed)
{
    // Both limits become floating-point seconds, so the ratio below keeps its fraction.
    const std::chrono::duration<double> opaque = kStatusOpaque;
    const std::chrono::duration<double> lifetime = kStatusLifetime;
    if (elapsed > lifetime)
        return std::nullopt;
    if (elapsed < opaque)
        return 1.0f;
    return float(std::max(0.0, 1.0 - (elapsed - opaque) / (lifetime - opaque)));
}

ui::Color faded_text_colour(float a)
{
    return soft_white(a);
}

// One window that needs the wide grid makes the whole screen wide, because `push_708_shapes` takes
// a single flag for all windows.
bool wide_708(const caption_screen::Windows708& screen)
{
    if (screen.wide)
        return true;
    return std::any_of(screen.windows.begin(), screen.windows.end(),
                       [](const captions::cea708::Cea708Window& w) { return raster::needs_wide_grid(w); });
}

// Builds the same list as `draw_picture`, guides first and captions after, but without the split
// that lets captions rise above the controls.
raster::ShapeList overlay_shapes(const CaptionScreen& screen, ui::Vec2 size, const OverlaySettings& settings,
                                 const raster::MeasureText& measure)
{
    raster::ShapeList list = guide_shapes(size, settings);
    push_caption_shapes(list, screen, measure);
    return list;
}

void push_edge_outline(raster::ShapeList& list)
{
    constexpr float kStroke = 1;
    // Half a stroke as a fraction of the list size, which must already be set and nonzero. At 1000
    // points wide it is 0.0005, so a line centred there covers the outermost point and stays
    // inside the picture.
    const float dx = kStroke / 2 / list.width;
    const float dy = kStroke / 2 / list.height;
    list.shapes.push_back(
        raster::RectOutline{{dx, dy, 1 - dx, 1 - dy}, kStroke, raster::kProgramOutline, false});
}

raster::ShapeList guide_shapes(ui::Vec2 size, const OverlaySettings& settings)
{
    raster::ShapeList list;
    // Set before any shape is pushed, since `push_edge_outline` divides by both; the floor of 1
    // covers a collapsed picture.
    list.width = std::max(size.x, 1.0f);
    list.height = std::max(size.y, 1.0f);
    if (settings.outline)
        push_edge_outline(list);
    raster::push_guides(list, settings.safe_area, settings.centre_cut);
    return list;
}

// Appends shapes for whichever kind of caption the screen holds; any other state adds nothing.
void push_caption_shapes(raster::ShapeList& list, const CaptionScreen& screen,
                         const raster::MeasureText& measure)
{
    if (const auto* s608 = std::get_if<caption_screen::Screen608>(&screen)) {
        raster::push_608_shapes(list, s608->grid);
    } else if (const auto* s708 = std::get_if<caption_screen::Windows708>(&screen)) {
        // Holds pointers into `screen` rather than copies, so they are valid only as long as it
        // is.
        std::vector<const captions::cea708::Cea708Window*> windows;
        windows.reserve(s708->windows.size());
        for (const auto& window : s708->windows)
            windows.push_back(&window);
        raster::push_708_shapes(list, windows, wide_708(*s708));
    } else if (const auto* cues = std::get_if<caption_screen::Cues>(&screen)) {
        std::vector<const captions::Cue*> active;
        active.reserve(cues->cues.size());
        for (const auto& cue : cues->cues)
            active.push_back(&cue);
        raster::push_cue_shapes(list, active, measure);
    }
}

// Finds the highest and lowest points the shapes reach, in the coordinates of `picture`. It must
// mirror how `paint_shapes` places each kind, or the caption lift will be off.
std::optional<VerticalExtent> shapes_extent(std::span<const raster::Shape> shapes, const ui::Rect& picture,
                                            const raster::MeasureText& measure)
{
    const float ph = picture.height();
    auto y_of = [&](float y) { return y * ph + picture.min.y; };
    std::optional<VerticalExtent> extent;
    auto reach = [&](float a, float b) {
        const VerticalExtent e{std::min(a, b), std::max(a, b)};
        // Written as a negation so that NaN is rejected along with zero height; an empty text
        // therefore does not stretch the extent.
        if (!(e.bottom > e.top))
            return;
        extent =
            extent ? VerticalExtent{std::min(extent->top, e.top), std::max(extent->bottom, e.bottom)} : e;
    };
    for (const raster::Shape& shape : shapes) {
        if (const auto* box = std::get_if<raster::FilledRect>(&shape)) {
            reach(y_of(box->rect.y0), y_of(box->rect.y1));
        } else if (const auto* outline = std::get_if<raster::RectOutline>(&shape)) {
            // An outside stroke lies wholly beyond the edge and a middle one straddles it: a width
            // of 2 reaches 2 points or 1 point past it.
            const float w = outline->outside ? outline->width : outline->width / 2;
            reach(y_of(std::min(outline->rect.y0, outline->rect.y1)) - w,
                  y_of(std::max(outline->rect.y0, outline->rect.y1)) + w);
        } else if (const auto* line = std::get_if<raster::Line>(&shape)) {
            // The stroke gives even a level line some height: at y = 100 and width 2 it covers 99
            // to 101.
            const float w = line->width / 2;
            reach(y_of(std::min(line->from.y, line->to.y)) - w, y_of(std::max(line->from.y, line->to.y)) + w);
        } else if (const auto* text = std::get_if<raster::Text>(&shape)) {
            const raster::TextSize size = measure(*text, picture.width(), ph);
            const float anchor = y_of(text->position.y);
            // The same anchor rule as in `paint_caption_text`: top edge or centre.
            const float top = text->top_left ? anchor : anchor - size.height / 2;
            reach(top, top + size.height);
        }
    }
    return extent;
}

// Raises captions by what the controls cover, but no further than the picture's top. Captions from
// 560 to 680 with controls at 614 are covered by 66, so z = 0.5 lifts them 33; if they began only
// 20 below the picture's top, the full lift would be 20.
float caption_lift(const VerticalExtent& captions, float picture_top, float controls_top, float z)
{
    const float covered = captions.bottom - controls_top;
    const float headroom = captions.top - picture_top;
    // No lift when nothing is covered or there is no room above; the negated tests also turn NaN
    // into 0.
    if (!(covered > 0) || !(headroom > 0))
        return 0;
    return std::min(covered, headroom) * std::clamp(z, 0.0f, 1.0f);
}

} // namespace orv::app::osd
