#include "orv-app/ui/volume.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "orv-app/ui/widgets.h"
#include "orv-ui/ui.h"

namespace orv::app::widgets {

namespace {

/// A change of the value that counts: one step of a 32-bit float at 1.
constexpr float kChangeEpsilon = 1.1920929e-7f;

constexpr float kHalfThickness = 2.0f;
constexpr float kHalfThicknessHot = 2.5f;
constexpr float kKnobRadius = 6;
constexpr float kKnobRadiusHot = 7;
constexpr ui::Color kKnobOutline = ui::Color::black_alpha(60);

/// One wheel step from `volume` in the wheel's direction, snapped to the
/// grid of steps: round((volume ± step) / step) × step. From 0.72 that is
/// 0.75 upwards and 0.65 downwards; from 0.73, 0.80 and 0.70. A wheel of 0
/// (or not a number) has no direction and moves nothing.
float wheel_step(float volume, float wheel)
{
    const float direction = float(wheel > 0) - float(wheel < 0);
    if (direction == 0)
        return volume;
    return std::round((volume + direction * kVolumeStep) / kVolumeStep) * kVolumeStep;
}

} // namespace

float volume_after(float volume, const VolumeInput& input, float x0, float x1)
{
    // NaN from a bad caller becomes silence rather than travelling on.
    auto limited = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
    float v = volume;
    if (input.pointer_x && x1 > x0)
        v = limited((*input.pointer_x - x0) / (x1 - x0));
    if (input.double_clicked)
        v = 1;
    return limited(wheel_step(v, input.wheel));
}

std::string gain_db_text(float gain)
{
    if (!(gain > 0))
        return "\u2212\u221e dB";
    std::string text = fmt::format("{:+.1f} dB", 20 * std::log10(gain));
    std::string out;
    for (char c : text) {
        if (c == '-')
            out += "\u2212";
        else
            out += c;
    }
    return out;
}

std::string volume_hover_text(float volume)
{
    return fmt::format("Volume {:.0f}% ({}) \u00b7 scroll to adjust \u00b7 double-click for 100%",
                       volume * 100, gain_db_text(volume));
}

ui::Response volume_slider(ui::Ui& ui, float& volume, float width, ui::Color track_colour)
{
    const float entry = volume;
    ui::Response response = ui.allocate_exact_size({width, kVolumeSliderHeight}, ui::Sense::ClickAndDrag);
    const ui::Rect area = response.rect;
    const float x0 = area.left() + kVolumeTrackInset;
    const float x1 = area.right() - kVolumeTrackInset;
    const float cy = area.center().y;

    VolumeInput input;
    const bool pressed = response.dragged_by(ui::PointerButton::Primary) ||
                         response.drag_started_by(ui::PointerButton::Primary) || response.clicked;
    if (pressed && response.interact_pointer_pos)
        input.pointer_x = response.interact_pointer_pos->x;
    input.double_clicked = response.double_clicked;
    if (response.hovered) {
        const ui::Vec2 scroll = ui.ctx().input().scroll_delta;
        input.wheel = scroll.x + scroll.y;
    }
    volume = volume_after(volume, input, x0, x1);
    response.changed = std::abs(volume - entry) > kChangeEpsilon;

    const bool hot = response.hovered || response.dragged;
    const float c = hot ? kHalfThicknessHot : kHalfThickness;
    const float knob_x = x0 + (x1 - x0) * volume;
    const ui::Painter painter = ui.painter();
    painter.rect_filled({{x0, cy - c}, {x1, cy + c}}, std::round(c), track_colour);
    painter.rect_filled({{x0, cy - c}, {knob_x, cy + c}}, std::round(c), kAccent);
    const ui::Vec2 knob{knob_x, cy};
    const float radius = hot ? kKnobRadiusHot : kKnobRadius;
    painter.circle_filled(knob, radius, ui::Color::rgb(255, 255, 255));
    painter.circle_stroke(knob, radius, ui::Stroke{1, kKnobOutline});

    response.on_hover_text(volume_hover_text(volume));
    return response;
}

} // namespace orv::app::widgets
