/*
 * Draws the seek bar and the transport row for one frame and turns pointer and button input into
 * queued actions. One bar position, computed at the start, serves the track, the pointer handling
 * and the hover label, so the three agree within a frame. The row's texts are then prepared and
 * measured, and the width budget made from them travels with the texts to the drawing step. That
 * step fills the row from the left and leaves the remainder to the control bar. Measuring and
 * drawing share fonts, paddings and the speed badge's condition, so a change to one must reach the
 * other.
 */
#include "orv-app/ui/osd/seek_bar.h"

#include <cmath>

#include "orv-app/actions.h"
#include "orv-app/app.h"
#include "orv-app/speed_text.h"
#include "orv-app/ui/menu/control_bar.h"
#include "orv-app/ui/tc_entry.h"
#include "orv-app/ui/widgets.h"
#include "orv-ui/context.h"
#include "orv-ui/text.h"
#include "orv-ui/ui.h"

namespace orv::app::osd {
namespace {

// The seek bar.
constexpr float kSpaceAbove = 22;
// Height of the area that takes the pointer, much taller than the line drawn in it: 4 points at
// rest and 6 while hovered or dragged.
constexpr float kBarHeight = 18;
constexpr float kTrackHalf = 2;
constexpr float kTrackHalfActive = 3;
constexpr float kKnobRadius = 5.5f;
constexpr float kKnobRadiusActive = 7;
const ui::Color kTrackColour = ui::Color::from_premultiplied(90, 90, 96, 150);
constexpr ui::Color kKnobColour = ui::Color::rgb(255, 255, 255);
constexpr float kHoverLabelSize = 12;
constexpr ui::Color kLabelColour = ui::Color::rgb(240, 240, 244);
constexpr ui::Vec2 kHoverPadding{6, 3};
constexpr float kHoverLift = 10;
constexpr float kHoverRounding = 5;
const ui::Color kHoverFill = ui::Color::from_premultiplied(0, 0, 0, 200);
constexpr float kSpaceBelow = 4;

// The transport row.
constexpr float kRowSpacing = 2;
constexpr float kPlaySize = 24;
constexpr ui::Vec2 kPlayMinSize{40, 36};
constexpr float kStepSize = 20;
constexpr float kSpaceBeforeEntry = 10;
constexpr float kSpaceBeforeSpeed = 8;
constexpr float kSpaceBeforeReadout = 6;
constexpr float kSpaceBeforeField = 8;
constexpr float kBadgeTextSize = 10.5f;
// The two 6s and a 1-point stroke on either side add up to the 14 of kBadgePadding, which the
// budget uses; change them together.
constexpr ui::Margin kBadgeMargin{6, 6, 1, 1};
constexpr float kBadgeRounding = 4;
const ui::Color kSpeedFill = ui::Color::from_premultiplied(15, 32, 51, 51);
constexpr ui::Color kFieldAmber = ui::Color::rgb(255, 190, 60);
// This is kFieldAmber at one fifth opacity: premultiplied by 51/255, the channels 255, 190, 60
// become 51, 38, 12.
const ui::Color kFieldFill = ui::Color::from_premultiplied(51, 38, 12, 51);
constexpr float kReadoutSize = 11.5f;
constexpr ui::Color kReadoutColour = ui::Color::rgb(170, 170, 180);
// Serves here only to measure the quality label; the control bar is handed the resulting width.
constexpr float kQualitySize = 12;
/// A badge's margins and its stroke on both sides.
constexpr float kBadgePadding = 14;
constexpr float kQualityPadding = 20;

// Optional facts stay empty when they do not apply, which lets the position rule tell "no scrub"
// or "unknown length" from frame 0.
TransportFacts transport_facts(const Session& session, const App& app)
{
    TransportFacts facts;
    if (app.scrub)
        facts.scrub_frame = app.scrub->frame;
    facts.playing = session.playing();
    if (session.shown)
        facts.shown = session.shown->index;
    facts.target = session.target;
    facts.last_frame = session.last_frame;
    return facts;
}

void draw_track(const ui::Painter& painter, const ui::Rect& bar, const BarPosition& position, bool active)
{
    const float s = active ? kTrackHalfActive : kTrackHalf;
    const float c = bar.center().y;
    const float rounding = std::round(s);
    // A quarter played on a bar that starts at 100 and is 400 wide puts the knob at 200.
    const float knob_x = bar.left() + played_fraction(position) * bar.width();
    painter.rect_filled({{bar.left(), c - s}, {bar.right(), c + s}}, rounding, kTrackColour);
    // Painted over the full track and under the knob, so the order of these three calls matters.
    painter.rect_filled({{bar.left(), c - s}, {knob_x, c + s}}, rounding, widgets::kAccent);
    painter.circle_filled({knob_x, c}, active ? kKnobRadiusActive : kKnobRadius, kKnobColour);
}

// At most one of start, move and seek is appended per frame, and an end may follow it.
void seek_actions(const ui::Response& bar, const App& app, const BarPosition& position,
                  std::vector<Action>& actions)
{
    if (bar.interact_pointer_pos) {
        const uint64_t f =
            frame_at(bar.interact_pointer_pos->x, bar.rect.left(), bar.rect.right(), position.extent);
        if (bar.drag_started_by(ui::PointerButton::Primary))
            actions.push_back(action::ScrubStart{f});
        else if (app.scrub && bar.dragged && f != app.scrub->frame)
            actions.push_back(action::ScrubMove{f});
        else if (bar.clicked && f != position.position)
            actions.push_back(action::Seek{f});
    }
    // Kept outside the pointer test, so a drag released without a known pointer position still
    // ends the scrub. Coming last, it follows a move made in the same frame.
    if (bar.drag_stopped_by(ui::PointerButton::Primary))
        actions.push_back(action::ScrubEnd{});
}

void draw_hover_label(ui::Ui& ui, const ui::Response& bar, const Session& session,
                      const BarPosition& position)
{
    if (!bar.hovered || !bar.interact_pointer_pos)
        return;
    const float x = bar.interact_pointer_pos->x;
    // Uses the same mapping as the click, so the label names the frame that a click at this point
    // would seek to.
    const std::string text =
        session.timecode_text(frame_at(x, bar.rect.left(), bar.rect.right(), position.extent));
    const ui::FontId font = ui::FontId::monospace(kHoverLabelSize);
    const ui::GalleyPtr galley = ui.ctx().text().layout(text, font);
    const ui::Vec2 size = galley->size();
    // The corner is that of the text, not of its background. For a text 14 points high over a bar
    // whose top is at 700, the text starts at 676 and the background ends at 693, leaving a gap of
    // 7.
    const ui::Vec2 corner{hover_label_left(x, size.x, bar.rect.left(), bar.rect.right()),
                          bar.rect.top() - size.y - kHoverLift};
    // The label can rise above the space reserved over the bar (14 + 10 + 3 = 27 points against
    // 22), so it is painted on the foreground layer.
    const ui::Painter painter = ui.ctx().layer_painter(ui::Layer::Foreground);
    painter.rect_filled({corner - kHoverPadding, corner + size + kHoverPadding}, kHoverRounding, kHoverFill);
    painter.text(corner, ui::Align2::left_top(), text, font, kLabelColour);
}

/// A small framed badge of text.
void badge(ui::Ui& ui, std::string_view text, ui::Color text_colour, ui::Color stroke, ui::Color fill,
           std::optional<std::string_view> hover = {})
{
    const ui::FrameStyle look{fill, kBadgeMargin, ui::Stroke{1, stroke}, kBadgeRounding, {}};
    const ui::Response framed = ui.frame(look, [&](ui::Ui& inner) {
        inner.label(
            ui::RichText(text).with_font(ui::FontId::proportional(kBadgeTextSize)).with_color(text_colour));
    });
    if (hover)
        framed.on_hover_text(*hover);
}

/// The badge shows while playing at other than normal speed.
bool shows_speed_badge(const Session& session)
{
    // Asked both when the budget is measured and when the row is drawn; if the two differed, the
    // badge would take room that was not counted.
    return session.playing() && session.speed != 1.0;
}

void play_pause(ui::Ui& row, const Session& session, std::vector<Action>& actions)
{
    // Read once, so the icon and the tooltip agree. The action is the same toggle in both states.
    const bool playing = session.playing();
    ui::Button button;
    button.label = {
        ui::RichText::icon(playing ? widgets::icon::pause : widgets::icon::play, kPlaySize, "icons-fill")};
    button.text_color = widgets::plain_icon_colour(row.visuals());
    button.min_size = kPlayMinSize;
    const ui::Response response = row.button(button);
    response.on_hover_text(widgets::with_key(playing ? "Pause" : "Play", action::PlayPause{}));
    if (response.clicked)
        actions.push_back(action::PlayPause{});
}

void step_buttons(ui::Ui& row, std::vector<Action>& actions)
{
    // Shift changes only the size of the step queued. The tooltips look up their key with the
    // single step, whatever Shift is doing.
    const bool shift = row.ctx().input().modifiers.shift;
    if (widgets::icon_toggle(row, widgets::icon::caret_left, kStepSize, false,
                             widgets::with_key("Previous frame (Shift: 10; also J)", action::Step{-1}))
            .clicked)
        actions.push_back(action::Step{shift ? -10 : -1});
    if (widgets::icon_toggle(row, widgets::icon::caret_right, kStepSize, false,
                             widgets::with_key("Next frame (Shift: 10; also L)", action::Step{1}))
            .clicked)
        actions.push_back(action::Step{shift ? 10 : 1});
}

} // namespace

float text_width(ui::Ui& ui, std::string_view text, const ui::FontId& font)
{
    return ui.ctx().text_width(text, font);
}

void seek_bar(ui::Ui& area, Session& session, App& app, std::vector<Action>& actions, bool& in_use)
{
    // Taken before this frame's input is handled. Actions are only queued below, so the knob shows
    // their effect once they have been carried out.
    const BarPosition position = bar_position(transport_facts(session, app));
    // The spaces between bar and row are the ones given here, no more.
    area.set_item_spacing({area.item_spacing().x, 0});
    area.add_space(kSpaceAbove);
    const ui::Response bar =
        area.allocate_exact_size({area.available_width(), kBarHeight}, ui::Sense::ClickAndDrag);
    draw_track(area.painter(), bar.rect, position, bar.hovered || bar.dragged);
    seek_actions(bar, app, position, actions);
    draw_hover_label(area, bar, session, position);
    area.add_space(kSpaceBelow);

    TransportRow row;
    row.frame = session.displayed_frame();
    std::optional<std::string> end;
    // The last frame is an index, so the end is the timecode just after it: a file of 250 frames
    // has last frame 249 and ends at the timecode of frame 250.
    if (session.last_frame)
        end = session.timecode_text(*session.last_frame + 1);
    row.readout = readout_text(row.frame, end);
    row.field = field_text(session.field_view, session.second_field, session.video().field_order);
    row.quality = quality_label(session);

    BudgetInput budget;
    budget.available_width = area.available_width();
    // The font has to be the one the row draws the readout with, or the budget would grant room
    // that does not match the text.
    budget.readout_width = text_width(area, row.readout, ui::FontId::monospace(kReadoutSize));
    // Widths of absent elements stay 0, which is how the budget recognises that there is nothing
    // to place.
    if (row.field)
        budget.field_width =
            text_width(area, *row.field, ui::FontId::proportional(kBadgeTextSize)) + kBadgePadding;
    if (row.quality)
        budget.quality_width =
            text_width(area, *row.quality, ui::FontId::proportional(kQualitySize)) + kQualityPadding;
    // Beyond its text the badge costs 14 for padding, 8 for the space before it and 4 for row
    // spacing, so a text 20 points wide takes 46.
    if (shows_speed_badge(session))
        budget.speed_width =
            text_width(area, speed_text(session.speed), ui::FontId::proportional(kBadgeTextSize)) +
            kBadgePadding + kSpaceBeforeSpeed + 2 * kRowSpacing;
    // A running engine is enough, so the button that leads to "Off" remains eligible even when no
    // device is listed any more.
    budget.sdi_eligible = app.sdi_engine.has_value() || !app.sdi_devices().empty();
    budget.has_audio = session.audio.has_value();
    row.budget = plan_width_budget(budget);
    row.quality_width = budget.quality_width;

    transport_bar(area, session, app, actions, row, in_use);
}

void transport_bar(ui::Ui& area, Session& session, App& app, std::vector<Action>& actions,
                   const TransportRow& row, bool& in_use)
{
    // A row of the standard widget height with its items centred; the taller
    // Play/Pause button reaches beyond it equally above and below.
    const float height = area.style().spacing.interact_size_y;
    // With a standard height of 20 the 36-point button reaches 8 beyond each edge, so the row
    // starts 8 higher and is 36 tall. The lower limit of 0 keeps a taller standard height from
    // shrinking the row.
    const float reach = std::max(0.0f, (kPlayMinSize.y - height) * 0.5f);
    const ui::Vec2 top_left = area.cursor() - ui::Vec2{0, reach};
    const ui::Rect rect = ui::Rect::from_min_size(top_left, {area.available_width(), height + 2 * reach});
    area.child_at(rect, ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& r) {
        r.set_item_spacing({kRowSpacing, r.item_spacing().y});
        play_pause(r, session, actions);
        if (row.budget.step_buttons)
            step_buttons(r, actions);
        r.add_space(kSpaceBeforeEntry);
        // Shown whatever the budget says, since its room is part of the fixed width. The flag is
        // overwritten each frame, so it also clears when the field closes.
        in_use = tc_entry::show(r, session, row.frame, actions);
        if (shows_speed_badge(session)) {
            r.add_space(kSpaceBeforeSpeed);
            badge(r, speed_text(session.speed), kLabelColour, widgets::kAccent, kSpeedFill,
                  "Playback speed  (Space or K to stop)");
        }
        if (row.budget.readout) {
            r.add_space(kSpaceBeforeReadout);
            r.label(ui::RichText(row.readout)
                        .with_font(ui::FontId::monospace(kReadoutSize))
                        .with_color(kReadoutColour));
        }
        // The grant alone does not prove that there is a text, so the optional is tested before it
        // is read.
        if (row.budget.field_badge && row.field) {
            r.add_space(kSpaceBeforeField);
            badge(r, *row.field, kFieldAmber, kFieldAmber, kFieldFill);
        }
        // Comes last because it lays out the control bar from the right edge in the width the
        // items on the left have not used.
        r.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& bar) {
            control_bar::show(bar, app, actions, session, row.budget.bar, row.quality, row.quality_width);
        });
    });
}

} // namespace orv::app::osd
