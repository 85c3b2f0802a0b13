// The seek bar's pure parts: position mapping, the width budget and texts.

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "orv-app/ui/osd/seek_bar.h"
#include "orv-captions/hls/variants.h"

namespace orv::app::osd {

BarPosition bar_position(const TransportFacts& facts)
{
    const uint64_t on_screen = facts.shown.value_or(facts.target);
    uint64_t position = facts.target;
    if (facts.scrub_frame)
        position = *facts.scrub_frame;
    else if (facts.playing)
        position = on_screen;
    uint64_t extent = facts.last_frame.value_or(on_screen);
    if (extent == 0)
        extent = 1;
    return {std::min(position, extent), extent};
}

uint64_t frame_at(float x, float left, float right, uint64_t extent)
{
    const float width = right - left;
    if (!(width > 0) || !std::isfinite(x))
        return 0;
    const double fraction = std::clamp(double(x - left) / double(width), 0.0, 1.0);
    const double frame = std::round(fraction * double(extent));
    if (frame >= double(std::numeric_limits<uint64_t>::max()))
        return std::numeric_limits<uint64_t>::max();
    return frame <= 0 ? 0 : uint64_t(frame);
}

float played_fraction(const BarPosition& position)
{
    if (position.extent == 0)
        return 0;
    return float(double(std::min(position.position, position.extent)) / double(position.extent));
}

float hover_label_left(float x, float w, float left, float right)
{
    // std::clamp needs ordered bounds; a bar narrower than the label has no
    // place that keeps it inside, so it starts at the bar's left edge.
    const float highest = right - w;
    if (highest < left)
        return left;
    return std::clamp(x - w / 2, left, highest);
}

namespace {

// Widths the budget reserves, points: an icon button with its spacing, the
// two step buttons, the volume slider with its readout and gaps.
constexpr float kIconButtonWidth = 41;
constexpr float kStepButtonsWidth = 86;
constexpr float kVolumeWidth = 132;
constexpr float kQualitySpacing = 4;
constexpr float kFieldBadgeSpacing = 12;
constexpr float kReadoutSpacing = 10;

/// Tries the candidates in order; the first that does not fit stops the rest.
class Budget {
public:
    explicit Budget(float room) : room_(room) {}

    /// A candidate whose content is present (`present`) and needs `width`.
    bool grant(bool present, float width)
    {
        if (!present)
            return false;
        if (stopped_)
            return false;
        if (width <= room_) {
            room_ -= width;
            return true;
        }
        stopped_ = true;
        return false;
    }
    bool stopped() const { return stopped_; }
    float room() const { return room_; }

private:
    float room_;
    bool stopped_ = false;
};

} // namespace

WidthBudget plan_width_budget(const BudgetInput& in)
{
    Budget budget(in.available_width - kFixedRowWidth - in.speed_width);
    WidthBudget out;
    out.bar.fullscreen = budget.grant(true, kIconButtonWidth);
    out.bar.captions = budget.grant(true, kIconButtonWidth);
    out.bar.quality = budget.grant(in.quality_width > 0, in.quality_width + kQualitySpacing);
    out.bar.sdi = budget.grant(in.sdi_eligible, kIconButtonWidth);
    out.bar.mute = budget.grant(in.has_audio, kIconButtonWidth);
    out.step_buttons = budget.grant(true, kStepButtonsWidth);
    out.field_badge = budget.grant(in.field_width > 0, in.field_width + kFieldBadgeSpacing);
    out.bar.picture = budget.grant(true, kIconButtonWidth);
    out.bar.inspector = budget.grant(true, kIconButtonWidth);
    out.bar.timeline = budget.grant(in.has_audio, kIconButtonWidth);
    out.bar.volume = budget.grant(in.has_audio && out.bar.mute, kVolumeWidth);
    out.readout = !budget.stopped() && in.readout_width + kReadoutSpacing <= budget.room();
    return out;
}

std::string readout_text(uint64_t frame, const std::optional<std::string>& end_timecode)
{
    if (end_timecode)
        return fmt::format("frame {}  /  {}", frame, *end_timecode);
    return fmt::format("frame {}", frame);
}

std::optional<std::string> field_text(FieldView view, bool second_field, std::string_view field_order)
{
    switch (view) {
    case FieldView::Frame: return std::nullopt;
    case FieldView::Fields: {
        const bool bottom_first = field_order == "bottom field first";
        const bool bottom = second_field != bottom_first;
        return fmt::format("FIELD {} \u00b7 {}", second_field ? 2 : 1, bottom ? "bottom" : "top");
    }
    case FieldView::Top: return std::string("top FIELD");
    case FieldView::Bottom: return std::string("bottom FIELD");
    }
    return std::nullopt;
}

std::optional<std::string> quality_label(const Session& session)
{
    // Only a master playlist has variants to choose from; a media playlist
    // opens as its one variant.
    if (!session.hls || !session.hls->master.is_master || session.hls->master.variants.empty())
        return std::nullopt;
    const auto& variants = session.hls->master.variants;
    return captions::hls::variant_short_label(variants[std::min(session.hls->played, variants.size() - 1)]);
}

} // namespace orv::app::osd
