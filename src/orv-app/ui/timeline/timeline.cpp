// The audio timeline panel: header and toolbar, zoom and scroll, the ruler
// with its dropout markers, the lane area, wheel and pinch, the playhead
// and the readout under the pointer.

#include "orv-app/ui/timeline/timeline.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "lum-base/checked.h"
#include "orv-app/session/session.h"
#include "orv-app/ui/widgets.h"
#include "orv-ui/context.h"
#include "orv-ui/ui.h"

namespace orv::app::timeline {

namespace waveform = audio::waveform;

namespace {

// The spacing and size constants here are shared by the code that draws the header and by
// HeaderMeasure, which predicts its width. A part drawn with a size of its own would make the
// prediction wrong, and parts could then overlap.
constexpr float kHeaderSpacing = 6;
constexpr float kToolbarSpacing = 2;
constexpr float kScaleBoxWidth = 70;
constexpr float kCaretRoom = 12 + 4; ///< The combo box's caret and its gap to the text.
constexpr float kTitleIconSize = 15;
constexpr float kTitleSize = 13.5f;
constexpr float kSpinnerSize = 12;
constexpr float kStepIconSize = 14;
constexpr float kHideGap = 8;
constexpr float kGroupGap = 10;
constexpr float kZoomSliderWidth = 90;
// Dividing the height among the lanes and multiplying back can exceed it by a rounding error. Half
// a point of tolerance keeps that from switching on the scroll area when the lanes in fact fit.
constexpr float kLaneScrollSlack = 0.5f;
constexpr float kMarkerHalf = 4;
constexpr float kMarkerHeight = 6;
constexpr float kPlayheadHalf = 5;
constexpr float kPlayheadWidth = 1.5f;
constexpr ui::Color kReadoutText = ui::Color::rgb(240, 240, 244);
constexpr ui::Color kReadoutFill = ui::Color::rgba(0, 0, 0, 210);

/// The overview's metadata that the panel needs: no level data, and no
/// copy of each channel either, so that polling it every frame allocates
/// nothing per channel.
struct OverviewFacts {
    std::optional<double> start_time;
    // How far the overview job has read, in samples; it gives the audio's last frame and so grows
    // while the job runs.
    uint64_t position = 0;
    uint32_t rate = 1;
    waveform::OverviewStatus status;
    size_t channels = 0;
};

/// What the panel knows of the audio in this frame.
struct Snapshot {
    // Empty while the session has no waveform. The header then shows no job state, and the lane
    // area shows a message.
    std::optional<OverviewFacts> overview;
    std::vector<DropoutMark> dropouts;
    uint64_t last_frame = 0;
    // Frame count, one more than `last_frame`, so it is 1 even when neither source knows a length.
    uint64_t total = 1;
};

// Returns by value, so the result stays valid after the overview's read access has ended.
OverviewFacts overview_facts(const waveform::WaveOverview& overview)
{
    return {overview.start_time, overview.position, overview.rate, overview.status, overview.channels.size()};
}

// Collects the audio facts once per drawing, so that the header, ruler and playhead agree on one
// length even if the job publishes more in the meantime.
Snapshot take_snapshot(const Session& session)
{
    Snapshot snap;
    std::optional<uint64_t> audio_last;
    if (session.waveform) {
        // The read access is a temporary that ends with this statement. It is therefore released
        // well before `draw_tracks` takes its own for the lanes.
        snap.overview = overview_facts(*session.waveform->state()->read());
        audio_last = audio_last_frame(snap.overview->start_time, snap.overview->position, snap.overview->rate,
                                      session.video());
    }
    // Both sources give a last frame index; the larger wins.
    snap.last_frame = std::max(audio_last.value_or(0), session.last_frame.value_or(0));
    // With the audio ending at frame 249 and the session's last frame at 239, `last_frame` is 249
    // and `total` is 250.
    snap.total = snap.last_frame + 1;
    snap.dropouts = session.dropout_list();
    return snap;
}

/// What of the header row is shown. At a narrow panel the least needed
/// parts give way first, so that nothing overlaps or runs past the panel:
/// the "Zoom" and "Scale" captions, then the zoom slider (the buttons stay),
/// then the title and the job's text (its spinner stays), and last the
/// dropout count's words (the count itself stays).
struct HeaderFit {
    // `fit_header` clears these flags from the first to the last, and both the drawing and the
    // measuring read them.
    bool captions = true;
    bool slider = true;
    bool title = true;
    bool count_words = true;
};

// Gives the running or failed text and an empty string for any other state. `HeaderMeasure::left`
// relies on the empty string to count no label. Progress is a fraction: 0.42 reads "Reading audio…
// 42%".
std::string job_state_text(const waveform::OverviewStatus& status)
{
    if (status.kind == waveform::OverviewStatus::Kind::Running) {
        std::string text = "Reading audio…";
        if (status.progress)
            text += fmt::format(" {:.0f}%", *status.progress * 100);
        return text;
    }
    if (status.kind == waveform::OverviewStatus::Kind::Failed)
        return "Stopped: " + status.message;
    return {};
}

// Lays out icon, title and job state from the left, then hands the rest of the row to `toolbar`
// from the right. The two halves do not know of each other; `fit_header` has to make sure
// beforehand that they don't meet.
void header(ui::Ui& ui, const Snapshot& snap, const HeaderFit& fit, ui::FunctionRef<void(ui::Ui&)> toolbar)
{
    ui.set_item_spacing({kHeaderSpacing, ui.item_spacing().y});
    ui.icon(widgets::icon::waveform, kTitleIconSize, widgets::kAccent)
        .on_hover_text(fit.title ? std::string_view{} : std::string_view{"Audio timeline"});
    if (fit.title)
        ui.label(ui::RichText("Audio timeline").with_font(ui::FontId::named(kTitleSize, "semibold")));
    if (snap.overview) {
        const waveform::OverviewStatus& status = snap.overview->status;
        const std::string text = job_state_text(status);
        if (status.kind == waveform::OverviewStatus::Kind::Running) {
            const ui::Response spinner = ui.spinner(kSpinnerSize);
            // Without the title there is no room for the text either, so it moves into the
            // spinner's tooltip and progress can still be read.
            if (fit.title)
                ui.label(ui::RichText(text).weak_color());
            else
                spinner.on_hover_text(text);
        } else if (status.kind == waveform::OverviewStatus::Kind::Failed) {
            // A failure keeps a visible word even in the barest header; the full message then
            // moves to the tooltip.
            ui.label(ui::RichText(fit.title ? text : std::string("Stopped")).with_color(kDropoutRed))
                .on_hover_text(fit.title ? std::string_view{} : std::string_view{text});
        }
    }
    // Right to left means that the first widget `toolbar` adds sits at the panel's right edge.
    ui.with_layout(ui::Layout::right_to_left(), toolbar);
}

// Holds references to the view, the limits and the action list of the current `show` call, so it
// must not outlive that call.
struct ToolbarContext {
    TimelineView& view;
    const ZoomLimits& limits;
    float lane_width;
    bool playing;
    size_t dropouts;
    bool search_ended;
    // Filled in after construction, because `fit_header` needs the other members to measure the
    // toolbar.
    HeaderFit fit;
    std::vector<Action>& actions;
};

// Writes straight into the view's flag. The second entry is drawn after the first click has been
// applied, so the two are not both marked as selected in that pass.
void scale_choices(ui::Ui& ui, bool& scale_db)
{
    if (ui.selectable(!scale_db, "Linear").clicked)
        scale_db = false;
    if (ui.selectable(scale_db, "dB").clicked)
        scale_db = true;
}

/// The scale box: 70 points, or wider where the theme's padding and caret
/// would cut "Linear" short.
float scale_box_width(const ui::Ui& ui)
{
    const ui::Style& style = ui.style();
    const float needed =
        ui.ctx().text_width("Linear", style.body) + 2 * style.spacing.button_padding.x + kCaretRoom;
    // Rounded up to whole points: a need of 77.2 gives 78, and a need of 64 leaves the usual 70.
    return std::max(kScaleBoxWidth, std::ceil(needed));
}

constexpr std::string_view kDropoutHover =
    "Silence (−90 dBFS or lower) for two frames or more, with sound before and after it on the same track";

/// The count alone, for a panel too narrow for its words.
std::string short_count_text(size_t count, bool search_ended)
{
    // A zero counts as a result only once the search has ended; until then it shows "…". A count
    // above zero is shown at once, even while the job still reads.
    return count > 0 || search_ended ? fmt::format("{}", count) : std::string("…");
}

/// Widths of the header's parts in the current look, as the toolkit lays
/// them out: a button is its text and the padding on both sides.
struct HeaderMeasure {
    // Repeats the layout of `header` and `toolbar` in numbers without drawing anything. A widget,
    // gap or text changed there has to be changed here too, or the header drops parts too early or
    // too late.
    const ui::Ui& ui;

    float text(std::string_view s, const ui::FontId& font) const { return ui.ctx().text_width(s, font); }
    float pad() const { return 2 * ui.style().spacing.button_padding.x; }
    float button(std::string_view s) const { return text(s, ui.style().button) + pad(); }
    float icon_button(float size) const { return size + pad(); }

    // Width of the left half under the given `fit`, with one header spacing before each part after
    // the icon.
    float left(const Snapshot& snap, const HeaderFit& fit) const
    {
        float width = kTitleIconSize;
        if (fit.title)
            width += kHeaderSpacing + text("Audio timeline", ui::FontId::named(kTitleSize, "semibold"));
        if (!snap.overview)
            return width;
        const waveform::OverviewStatus& status = snap.overview->status;
        const std::string state = job_state_text(status);
        if (status.kind == waveform::OverviewStatus::Kind::Running)
            width += kHeaderSpacing + kSpinnerSize;
        // Mirrors the cases in `header`: with the title the full state text counts; without it a
        // running job has just its spinner, and a failed one the word "Stopped".
        if (!state.empty() && (fit.title || status.kind == waveform::OverviewStatus::Kind::Failed))
            width += kHeaderSpacing + text(fit.title ? state : std::string("Stopped"), ui.style().body);
        return width;
    }

    // Width of the right half under the given `fit`. It reads the parameter and not `bar.fit`,
    // which is not yet set when `fit_header` calls this.
    float toolbar(const ToolbarContext& bar, const HeaderFit& fit) const
    {
        const ui::FontId& body = ui.style().body;
        // The hide button has a minimum width, so a small icon with little padding still counts at
        // that minimum.
        float width = std::max(icon_button(14), widgets::kIconToggleMinSize.x) + kHideGap;
        width += button("Fit") + button("+") + button("−") + 2 * kGroupGap;
        width += scale_box_width(ui) + 2 * icon_button(kStepIconSize);
        size_t items = 8; // hide, gap, Fit, +, −, gap, scale box, gap, next, count, previous
        if (fit.slider) {
            width += kZoomSliderWidth;
            ++items;
        }
        if (fit.captions) {
            width += text("Zoom", body) + text("Scale", body);
            items += 2;
        }
        width += text(fit.count_words ? dropout_count_text(bar.dropouts, bar.search_ended)
                                      : short_count_text(bar.dropouts, bar.search_ended),
                      body);
        return width + float(items) * kToolbarSpacing;
    }
};

/// The fullest header that fits `width`; the barest one when none does.
HeaderFit fit_header(const ui::Ui& ui, const Snapshot& snap, const ToolbarContext& bar, float width)
{
    const HeaderMeasure measure{ui};
    HeaderFit fit;
    // Captures `fit` by reference, so each call measures the header as reduced so far.
    auto fits = [&] { return measure.left(snap, fit) + kHeaderSpacing + measure.toolbar(bar, fit) <= width; };
    // The order of this list is the order in which parts give way, and each removal stays in force
    // for the next test. If the full header needs 640 points, 575 without captions, and the panel
    // has 600, the loop stops with just the captions gone. After the fourth removal nothing is
    // tested again, and the barest header is returned.
    for (bool* part : {&fit.captions, &fit.slider, &fit.title, &fit.count_words}) {
        if (fits())
            break;
        *part = false;
    }
    return fit;
}

// The row runs from right to left, so the code order is the reverse of what is seen: the hide
// button is rightmost and "Previous dropout" leftmost. This is why the "Zoom" and "Scale" captions
// come after their controls, and why "+" comes before the slider and "−" after it.
void toolbar(ui::Ui& ui, ToolbarContext& bar)
{
    ui.set_item_spacing({kToolbarSpacing, ui.item_spacing().y});
    if (widgets::icon_toggle(ui, widgets::icon::x, 14, false,
                             widgets::with_key("Hide audio timeline", Action{action::ToggleTimeline{}}))
            .clicked)
        bar.actions.push_back(action::ToggleTimeline{});
    ui.add_space(kHideGap);
    if (ui.selectable(!bar.view.zoomed, "Fit").on_hover_text("Show the whole file").clicked)
        bar.view.zoomed = false;

    // Zoom is a scale that shrinks as the view gets closer, so "+" halves it and "−" doubles it,
    // within `closest` and `fit`. With a fit of 10 and a current value of 4, "−" gives 8 and a
    // further press 10, not 16. `std::clamp` requires `closest` to be no larger than `fit`.
    const double current = current_zoom(bar.view, bar.limits);
    auto zoom_to = [&](double zoom) { set_zoom(bar.view, bar.limits, bar.lane_width, zoom, bar.playing); };
    if (ui.button("+").on_hover_text("Zoom in  (Ctrl+wheel)").clicked)
        zoom_to(std::clamp(current * 0.5, bar.limits.closest, bar.limits.fit));
    if (bar.fit.slider) {
        // The slider edits a local copy, and the view is set only on a real change. Converting
        // back on every frame would set the zoom without any input from the user.
        float position = zoom_slider_position(current, bar.limits);
        if (ui.slider(position, ui::Slider{0, 1, kZoomSliderWidth, {}, {}}).on_hover_text("Zoom").changed)
            zoom_to(zoom_of_slider(position, bar.limits));
    }
    if (ui.button("−").on_hover_text("Zoom out  (Ctrl+wheel)").clicked)
        zoom_to(std::clamp(current * 2, bar.limits.closest, bar.limits.fit));
    if (bar.fit.captions)
        ui.label(ui::RichText("Zoom").weak_color());
    ui.add_space(kGroupGap);

    // The scale chosen here is already in the view when the lanes are drawn further down in the
    // same frame.
    ui.combo_box(ui.make_id("timeline-scale"), bar.view.scale_db ? "dB" : "Linear", scale_box_width(ui),
                 [&](ui::Ui& popup) { scale_choices(popup, bar.view.scale_db); });
    if (bar.fit.captions)
        ui.label(ui::RichText("Scale").weak_color());
    ui.add_space(kGroupGap);

    const bool any = bar.dropouts > 0;
    // Both step buttons are disabled while there is no dropout to go to. They queue a direction,
    // +1 or -1, and leave finding the target to whoever handles the action.
    auto step_button = [&](char32_t glyph, std::string_view hover, int8_t direction) {
        ui.add_enabled_ui(any, [&](ui::Ui& inner) {
            ui::Button button;
            button.label = {widgets::icon_text(glyph, kStepIconSize)};
            if (inner.button(button).on_hover_text(hover).clicked)
                bar.actions.push_back(action::Dropout{direction});
        });
    };
    step_button(widgets::icon::caret_right, "Next dropout", +1);
    // Needed in both layouts: as the label when there is room, and otherwise as the first line of
    // the tooltip behind the bare number.
    const std::string words = dropout_count_text(bar.dropouts, bar.search_ended);
    ui::RichText count(bar.fit.count_words ? words : short_count_text(bar.dropouts, bar.search_ended));
    if (any)
        count.color = kDropoutRed;
    else
        count.weak = true;
    const std::string hover =
        bar.fit.count_words ? std::string(kDropoutHover) : words + "\n" + std::string(kDropoutHover);
    ui.label(count).on_hover_text(hover);
    step_button(widgets::icon::caret_left, "Previous dropout", -1);
}

// A scrub wins over everything, so the playhead follows the hand. While playing, it shows the
// frame on screen; paused, or before a frame has been shown, it stands at the session's target.
uint64_t playhead_frame(const Session& session, const std::optional<ScrubDrag>& scrub, uint64_t last_frame)
{
    uint64_t p = session.target;
    if (scrub)
        p = scrub->frame;
    else if (session.playing() && session.shown)
        p = session.shown->index;
    // The target can lie beyond the end known so far, so it is held at the last frame.
    return std::min(p, last_frame);
}

// Draws ticks at multiples of the minor step and labels those that are also multiples of the major
// step. A major tick is therefore met at each of its places only if the minor step divides the
// major one.
void ruler(ui::Ui& ui, const ui::Rect& strip, const Session& session, const TimelineGeometry& geometry,
           double fps)
{
    const ui::Visuals& visuals = ui.visuals();
    const ui::Painter painter = ui.painter().with_clip_rect(ui.clip_rect().intersect(strip));
    painter.hline(strip.left(), strip.right(), strip.bottom() - 0.5f,
                  ui::Stroke{1, visuals.widgets.noninteractive.bg_stroke.color});

    const RulerSteps steps = ruler_steps(geometry.frames_per_point, fps);
    const double right_frame = geometry.scroll + double(geometry.lane_width) * geometry.frames_per_point;
    // Ticks may run up to one major step past the last frame: with a last frame of 1000 and a
    // major step of 250, none is drawn beyond 1250.
    const double end = std::min(right_frame, double(geometry.last_frame) + double(steps.major));
    // Minor ticks closer together than the minimum are left out. A step of 25 frames at 2 frames
    // per point puts them 12.5 points apart.
    const bool minor_shown = double(steps.minor) / geometry.frames_per_point >= kMinorTickSpacing;
    const ui::Color major_colour = visuals.weak_text_color.gamma_multiply(0.7f);
    const ui::Color minor_colour = visuals.weak_text_color.gamma_multiply(0.5f);
    const ui::FontId label_font = ui::FontId::monospace(10.5f);
    // Integer frames, and never more ticks than the strip has points: a
    // long file zoomed in far stays exact and bounded.
    const uint64_t step = steps.minor;
    // Starts at the last step at or before the left edge, and at 0 for a negative scroll. A scroll
    // of 130 with a step of 25 gives 5, thus frame 125; its label can reach into view although its
    // tick lies left of the edge.
    const auto first =
        lum::saturating_cast<uint64_t>(std::max(std::floor(geometry.scroll / double(step)), 0.0));
    const auto ticks = size_t(std::max(strip.width(), 0.0f)) + 2;
    uint64_t frame = lum::checked_mul(first, step).value_or(UINT64_MAX);
    for (size_t i = 0; i < ticks && double(frame) <= end; ++i) {
        const float x = frame_x(geometry, double(frame));
        if (frame % steps.major == 0) {
            painter.vline(x, strip.top() + 2, strip.bottom(), ui::Stroke{1, major_colour});
            painter.text({x + 4, strip.top() + 3}, ui::Align2::left_top(), session.timecode_text(frame),
                         label_font, visuals.weak_text_color);
        } else if (minor_shown) {
            painter.vline(x, strip.bottom() - 5, strip.bottom(), ui::Stroke{1, minor_colour});
        }
        // Unsigned addition would wrap to a small frame number here, and the loop would go on with
        // ticks from the start of the file.
        if (frame > UINT64_MAX - step)
            break;
        frame += step;
    }
}

void dropout_markers(const ui::Painter& painter, const std::vector<DropoutMark>& dropouts,
                     const TimelineGeometry& geometry, float ruler_bottom)
{
    // The range is wider by half a marker on both sides, so a marker centred just outside the
    // lanes still shows the half that reaches in.
    const float lo = geometry.lanes_left - kMarkerHalf;
    const float hi = geometry.lanes_left + geometry.lane_width + kMarkerHalf;
    for (const DropoutMark& mark : dropouts) {
        const float x = frame_x(geometry, double(mark.frame));
        if (x < lo || x > hi)
            continue;
        painter.triangle_filled({x - kMarkerHalf, ruler_bottom}, {x + kMarkerHalf, ruler_bottom},
                                {x, ruler_bottom - kMarkerHeight}, kDropoutRed);
    }
}

void playhead(const ui::Painter& painter, const TimelineGeometry& geometry, uint64_t frame, float top,
              float bottom)
{
    const float x = frame_x(geometry, double(frame));
    // Clipping to the lane columns keeps the line off the label column; a frame scrolled out of
    // view simply leaves no mark.
    const ui::Painter clipped = painter.with_clip_rect(painter.clip_rect().intersect(
        {{geometry.lanes_left, top}, {geometry.lanes_left + geometry.lane_width, bottom}}));
    clipped.vline(x, top, bottom, ui::Stroke{kPlayheadWidth, widgets::kAccent});
    clipped.triangle_filled({x - kPlayheadHalf, top}, {x + kPlayheadHalf, top}, {x, top + kMarkerHeight},
                            widgets::kAccent);
}

void readout(ui::Ui& ui, const LaneHover& hover, const Session& session, const TimelineGeometry& geometry,
             const ui::Rect& area, float ruler_bottom)
{
    ui.painter().vline(hover.pointer.x, ruler_bottom, area.bottom(),
                       ui::Stroke{1, ui.visuals().weak_text_color.gamma_multiply(0.6f)});
    const std::string line =
        fmt::format("{}  ·  {}  ·  {}", session.timecode_text(frame_at(geometry, hover.pointer.x)),
                    short_channel_label(hover.label), level_text(hover));
    const ui::FontId font = ui::FontId::monospace(11.5f);
    ui::Context& ctx = ui.ctx();
    const float text_width = ctx.text_width(line, font);
    // Six points of padding left and right, and a line height of 1.25 times the font size: 11.5
    // gives a box 20.375 points high.
    const ui::Vec2 box{text_width + 12, font.size * 1.25f + 6};
    // The box sits 12 points right of the pointer and is pushed back at the right edge. In an area
    // from 0 to 400 with a box of 150 and the pointer at 300, x becomes 250 instead of 312. The
    // left limit is applied last, so a box wider than the area keeps its beginning visible.
    const float x = std::max(area.left(), std::min(hover.pointer.x + 12, area.right() - box.x));
    const float y = std::max(area.top(), hover.pointer.y - 6 - box.y);
    const ui::Painter top = ctx.layer_painter(ui::Layer::Tooltip);
    top.rect_filled(ui::Rect::from_min_size({x, y}, box), 5, kReadoutFill);
    top.text({x + 6, y + 3}, ui::Align2::left_top(), line, font, kReadoutText);
}

} // namespace

// Runs twice per frame when lanes are drawn, once for the ruler and once for the lanes, both
// sharing `view.scrubbing`. Scrubs and seeks are queued as actions; panning alone changes the view
// directly.
void handle_pointer(ui::Context& ctx, const ui::Response& response, const TimelineGeometry& geometry,
                    TimelineView& view, const std::optional<ScrubDrag>& scrub, std::vector<Action>& actions)
{
    if (response.dragged_by(ui::PointerButton::Middle)) {
        if (view.zoomed) {
            // The content moves with the pointer: 10 points to the right at 2 frames per point
            // lowers the scroll by 20 frames. `geometry` is already fixed for this frame, so the
            // shift shows in the next one. Following is switched off, or the view could be pulled
            // back to the playhead.
            view.scroll -= double(response.drag_delta.x) * geometry.frames_per_point;
            view.follow = false;
            ctx.set_cursor(ui::CursorShape::Grabbing);
        }
        // Also leaves when the whole file is shown, so a middle drag cannot reach the scrub and
        // seek code below.
        return;
    }
    // Each of the responses below is the primary button's own (a click is
    // reported once the release has reached the widget).
    if (response.interact_pointer_pos && response.interact_pointer_pos->x >= geometry.lanes_left) {
        const uint64_t m = frame_at(geometry, response.interact_pointer_pos->x);
        if (response.drag_started_by(ui::PointerButton::Primary)) {
            view.scrubbing = true;
            // `scrub` is the drag as the caller knows it, so moves wait until the caller reports
            // one. Comparing frames keeps a resting pointer, or movement within one frame, from
            // queuing the same move again.
            actions.push_back(action::ScrubStart{m});
        } else if (response.dragged_by(ui::PointerButton::Primary) && scrub && view.scrubbing &&
                   m != scrub->frame) {
            actions.push_back(action::ScrubMove{m});
        } else if (response.clicked) {
            actions.push_back(action::Seek{m});
        }
    }
    // Stands outside the position test, so that releasing the button over the label column still
    // ends the scrub. The flag ensures that a `ScrubEnd` follows only a `ScrubStart` queued here.
    if (response.drag_stopped_by(ui::PointerButton::Primary) && view.scrubbing) {
        view.scrubbing = false;
        actions.push_back(action::ScrubEnd{});
    }
}

namespace {

/// The lanes below the ruler, in a vertical scroll area when they do not
/// fit at their smallest height, or the reason there are none yet. Returns
/// whether the lanes scroll vertically (the vertical wheel is then theirs).
bool lane_area(ui::Ui& ui, Session& session, const Snapshot& snap, const ui::Rect& below,
               const TimelineGeometry& geometry, TimelineView& view, const std::optional<ScrubDrag>& scrub,
               std::vector<Action>& actions, std::optional<LaneHover>& hover)
{
    // Returning false leaves the vertical wheel free to scroll time while there are no lanes.
    if (!snap.overview || snap.overview->channels == 0) {
        ui.painter().text(below.center(), ui::Align2::center_center(),
                          session.waveform_message.value_or("Reading audio…"), ui::FontId::proportional(13),
                          ui.visuals().weak_text_color);
        return false;
    }
    const float avail = std::max(below.height() - ui.item_spacing().y, kMinLaneHeight);
    const size_t count = snap.overview->channels;
    // The lanes share the height evenly within their limits: at the upper limit space stays empty
    // below them, at the lower one they may overflow and need the scroll area.
    const float lane_h = std::min(std::max(avail / float(count), kMinLaneHeight), kMaxLaneHeight);
    auto lanes = [&](ui::Ui& inner) {
        // `session.waveform` is set here, because the snapshot has an overview only in that case.
        draw_tracks(inner, below.width(), lane_h, count, session.waveform->state(), hover, session, geometry,
                    view, scrub, actions);
    };
    if (lane_h * float(count) <= avail + kLaneScrollSlack) {
        lanes(ui);
        return false;
    }
    ui::ScrollArea scroller;
    scroller.id = "timeline-lanes";
    scroller.max_height = avail;
    scroller.auto_shrink_height = false;
    ui.scroll_area(scroller, lanes);
    return true;
}

/// Ctrl+wheel and pinch zoom, the wheel scrolls time, while the pointer is
/// over the ruler and the lanes. Takes effect from the next frame.
void wheel(const ui::InputState& input, const ui::Rect& area, const ZoomLimits& limits,
           const TimelineGeometry& geometry, bool lanes_scroll, TimelineView& view)
{
    if (!input.pointer.pos || !area.contains(*input.pointer.pos))
        return;
    // Zooming keeps the place under the pointer; over the label column the left edge of the lanes
    // is used instead.
    const float anchor =
        std::clamp(input.pointer.pos->x, geometry.lanes_left, geometry.lanes_left + geometry.lane_width);
    // Horizontal wheel movement takes precedence. Vertical movement stands in for it unless the
    // lanes scroll themselves, or one turn would move both.
    float delta = input.scroll_delta.x;
    if (delta == 0 && !lanes_scroll)
        delta = input.scroll_delta.y;
    wheel_view(view, limits, geometry, input.zoom_delta, anchor, delta);
}

} // namespace

bool dropout_search_ended(const Session& session)
{
    // A file without sound, or one whose sound cannot be read, has nothing
    // left to search: its message stands instead of an overview.
    if (session.waveform_message)
        return true;
    // Any state other than running counts as ended, a failure included. With neither a message nor
    // a waveform the search has not ended, so the count shows "…" and not 0.
    return session.waveform &&
           session.waveform->state()->read()->status.kind != waveform::OverviewStatus::Kind::Running;
}

// The order of the steps matters: the toolbar may change the view, `follow_playhead` then settles
// it, and only after that is the geometry built which the ruler, lanes and playhead share. Changes
// made later by the pointer or wheel appear in the next frame.
void show(ui::Ui& ui, Session& session, TimelineView& view, const std::optional<ScrubDrag>& scrub,
          std::vector<Action>& actions)
{
    const Snapshot snap = take_snapshot(session);
    const double fps = rate_fps(session.video().frame_rate);
    const float width = ui.available_width();
    // In a very narrow panel the lanes keep a minimum width and so extend past `width`.
    const float lane_width = std::max(width - kLabelColumn, kMinLaneWidth);
    const ZoomLimits limits = zoom_limits(snap.total, lane_width, fps);
    const bool playing = session.playing();
    const bool search_ended = dropout_search_ended(session);

    ToolbarContext bar{view, limits, lane_width, playing, snap.dropouts.size(), search_ended, {}, actions};
    bar.fit = fit_header(ui, snap, bar, width);
    ui.allocate_ui({width, ui.style().spacing.interact_size_y}, ui::Layout::left_to_right(),
                   [&](ui::Ui& row) {
                       // Whatever still does not fit is cut at the panel, not drawn over it.
                       row.set_clip_rect(row.clip_rect().intersect(row.max_rect()));
                       header(row, snap, bar.fit, [&](ui::Ui& right) { toolbar(right, bar); });
                   });
    ui.add_space(4);

    // Computed once, so that the view follows the same frame at which the playhead is drawn.
    const uint64_t p = playhead_frame(session, scrub, snap.last_frame);
    follow_playhead(view, limits, lane_width, snap.total, p, playing, session.speed);

    const ui::Response strip = ui.allocate_exact_size({width, kRulerHeight}, ui::Sense::ClickAndDrag);
    const TimelineGeometry geometry{view.scroll, view.frames_per_point, snap.last_frame,
                                    strip.rect.left() + kLabelColumn, lane_width};
    ruler(ui, strip.rect, session, geometry, fps);
    dropout_markers(ui.painter(), snap.dropouts, geometry, strip.rect.bottom());
    handle_pointer(ui.ctx(), strip, geometry, view, scrub, actions);

    // The timeline's area: the ruler and everything below it.
    const float panel_bottom = ui.max_rect().bottom();
    const ui::Rect area{{strip.rect.left(), strip.rect.top()}, {strip.rect.left() + width, panel_bottom}};
    const ui::Rect below{{area.left(), strip.rect.bottom()}, area.max};
    // Filled by the lane under the pointer; it stays empty over the ruler and the label column,
    // and no readout appears then.
    std::optional<LaneHover> hover;
    const bool lanes_scroll = lane_area(ui, session, snap, below, geometry, view, scrub, actions, hover);
    wheel(ui.ctx().input(), area, limits, geometry, lanes_scroll, view);

    // Painted after the lanes so that the line lies over the waveforms.
    playhead(ui.painter(), geometry, p, strip.rect.top(), panel_bottom);
    if (hover)
        readout(ui, *hover, session, geometry, area, strip.rect.bottom());
}

} // namespace orv::app::timeline
