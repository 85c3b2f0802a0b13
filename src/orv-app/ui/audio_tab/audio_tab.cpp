// The Audio tab: the Monitor section (programme, volume, output, what is
// heard, mute and solo), the Meters section with the meter strip, and the
// requests both collect, applied after they are drawn.

#include "orv-app/ui/audio_tab/audio_tab.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "orv-app/session/session.h"
#include "orv-app/ui/inspector/helpers.h"
#include "orv-app/ui/inspector/tabs.h"
#include "orv-app/ui/timeline/timeline.h"
#include "orv-app/ui/volume.h"
#include "orv-app/ui/widgets.h"
#include "orv-ui/ui.h"

namespace orv::app::audio_tab {

namespace {

constexpr float kSilence = 0.00003f; ///< Amplitudes at or below show as silence.
// The bottom of the scale. `kAmberFrom`, `kRedFrom` and the 2/3 line in `meter_bar` are fractions
// of this range and have to change with it: (-18 + 60) / 60 = 0.7 and (-6 + 60) / 60 = 0.9.
constexpr float kMeterFloorDb = -60;
constexpr float kAmberFrom = 0.7f; ///< −18 dBFS.
constexpr float kRedFrom = 0.9f;   ///< −6 dBFS.
// A highest peak within 0.05 dB of full scale is coloured as full scale, roughly where a reading
// with one decimal rounds to zero.
constexpr float kRedPeakDb = -0.05f;
/// A peak written as −0.05 is red, whatever the float's last bit says.
constexpr float kRedPeakSlack = 0.0001f;
constexpr float kScaleHeight = 278;
constexpr float kHoldThickness = 2;
/// Figure, bar, caption and the two toggles, with their spacing.
constexpr float kColumnHeight = 370;
constexpr float kToggleHeight = 22;
constexpr float kMonitorVolumeWidth = 160;
constexpr float kMinVolumeWidth = 24;
constexpr float kSectionMargin = 10;
constexpr float kMuteIconSize = 15;
constexpr float kVolumeTextSize = 11.5f;
/// The longest reading beside the slider (monospace: digits are alike).
constexpr std::string_view kWidestVolumeText = "100%  \u221200.0 dB";
constexpr float kSectionGap = 8;
constexpr std::string_view kUnnamedDevice = "System default";
constexpr ui::Color kErrorRed = ui::Color::rgb(235, 60, 50);
constexpr ui::Color kAmberText = ui::Color::rgb(235, 190, 40);
constexpr std::array<float, 8> kScaleMarks{0, -6, -12, -18, -20, -30, -40, -60};

ui::Color dimmed(ui::Color c, bool audible)
{
    if (audible)
        return c;
    // Alpha has to shrink together with the colour channels: with premultiplied values, fading
    // alpha alone would make the piece add light instead of turning paler.
    auto scale = [](uint8_t v) { return uint8_t(std::lround(float(v) * kInaudibleOpacity)); };
    // Given premultiplied: all four channels scaled.
    return ui::Color::from_premultiplied(scale(c.r), scale(c.g), scale(c.b), scale(c.a));
}

} // namespace

// Full scale, 1.0, gives 0 and 0.5 gives about -6.02. Silence and NaN both fail the comparison and
// give minus infinity, so log10 never sees 0 or a negative number.
float amplitude_db(float amplitude)
{
    return amplitude > kSilence ? 20.0f * std::log10(amplitude) : -std::numeric_limits<float>::infinity();
}

float meter_fraction(float db)
{
    // Checked first because `std::clamp` would hand NaN through. Minus infinity needs no such
    // check, as it clamps to 0. -30 dB gives 0.5, and anything above 0 dB stays at 1.
    if (std::isnan(db))
        return 0;
    return std::clamp((db - kMeterFloorDb) / -kMeterFloorDb, 0.0f, 1.0f);
}

// Splits the bar at -18 and -6 dB by capping the level at each zone's top, so a full zone ends
// exactly where the next begins. A level of 0.5, about -6.02 dB, gives green from 0 to 0.7, amber
// from 0.7 to just under 0.9, and no red. Silence gives an empty list.
std::vector<BarPiece> level_pieces(float level, bool audible)
{
    const float d = amplitude_db(level);
    std::vector<BarPiece> pieces;
    if (const float green = meter_fraction(std::min(d, -18.0f)); green > 0)
        pieces.push_back({0, green, dimmed(kGreen, audible)});
    // Below the zone the fraction is no higher than the zone's start, so the strict comparison
    // leaves the piece out instead of giving it zero or negative height.
    if (const float amber = meter_fraction(std::min(d, -6.0f)); amber > kAmberFrom)
        pieces.push_back({kAmberFrom, amber, dimmed(kAmber, audible)});
    if (const float red = meter_fraction(std::min(d, 0.0f)); red > kRedFrom)
        pieces.push_back({kRedFrom, red, dimmed(kRed, audible)});
    return pieces;
}

std::optional<BarPiece> hold_marker(float hold)
{
    if (!(hold > kSilence))
        return std::nullopt;
    const float h = amplitude_db(hold);
    if (!(h > kMeterFloorDb))
        return std::nullopt;
    const float at = meter_fraction(h);
    // The marker takes the colour of the zone it stands in: a hold of 0.05 is about -26 dB, so
    // green, at a fraction of about 0.57. `from` and `to` are equal because it is a line, which
    // `meter_bar` draws with its own thickness.
    const ui::Color colour = h > -6 ? kRed : h > -18 ? kAmber : kGreen;
    return BarPiece{at, at, colour};
}

std::string highest_text(float highest)
{
    const float db = amplitude_db(highest);
    if (!std::isfinite(db))
        return "−∞";
    return fmt::format("{:.1f}", db);
}

// The figure's limits are not the bar's zones: 0.7, about -3.1 dB, reaches the red zone of the bar
// but is amber here, and red is kept for peaks at full scale. Silence is minus infinity and falls
// through to `weak`.
ui::Color highest_colour(float highest, ui::Color weak)
{
    const float db = amplitude_db(highest);
    if (db >= kRedPeakDb - kRedPeakSlack)
        return kRed;
    if (db > -6)
        return kAmber;
    return weak;
}

std::optional<std::string_view> role_name(audio::ChannelRole role)
{
    // Indexed by the enumerator's numeric value, so the names have to stay in the order of
    // `audio::ChannelRole`. A role past the end gets no name, and `channel_caption` then shows a
    // dash.
    static constexpr std::array<std::string_view, 7> kNames{"L", "R", "C", "LFE", "Ls", "Rs", "M"};
    const auto index = size_t(role);
    if (index < kNames.size())
        return kNames[index];
    return std::nullopt;
}

float meter_width(float available, size_t channels)
{
    // Each column costs its width plus the gap of 4 that `meter_strip` sets. With 200 points left
    // after the scale and the 8, four channels get 200 / 4 - 4 = 46 before the limits apply. The
    // max avoids a division by zero. The lower limit can make the strip wider than the room, which
    // is why it sits in a scroll area.
    const float w = (available - kScaleWidth - 8) / float(std::max<size_t>(channels, 1)) - 4;
    return std::clamp(w, kMinMeterWidth, kMaxMeterWidth);
}

Hearing hearing_line(std::span<const audio::ChannelInfo> channels, bool all_muted, std::string_view programme)
{
    // The pointers refer into the caller's span and last only for this call. A channel that is
    // both soloed and muted is not counted.
    std::vector<const audio::ChannelInfo*> soloed;
    for (const audio::ChannelInfo& c : channels)
        if (c.soloed && !c.muted)
            soloed.push_back(&c);
    Hearing hearing;
    hearing.amber = !soloed.empty();
    // The order of the tests is the order of precedence: the monitor's mute beats any solo, and a
    // solo beats the programme. The amber flag is already set and stays on when a solo exists
    // under the mute.
    if (all_muted) {
        hearing.text = "Hearing: nothing (all muted)";
    } else if (!soloed.empty()) {
        hearing.text = "Hearing: solo ";
        for (size_t i = 0; i < soloed.size(); ++i)
            hearing.text += (i ? ", " : "") + soloed[i]->label;
        // An ear is named for a single solo only, from its role: left for L and Ls, right for R
        // and Rs, both for the other roles and for one without a name.
        if (soloed.size() == 1) {
            const std::string_view role = role_name(soloed[0]->role).value_or("");
            if (role == "L" || role == "Ls")
                hearing.text += " (left ear)";
            else if (role == "R" || role == "Rs")
                hearing.text += " (right ear)";
            else
                hearing.text += " (both ears)";
        }
    } else {
        hearing.text = fmt::format("Hearing: programme {}", programme);
    }
    return hearing;
}

std::optional<std::string> muted_line(std::span<const audio::ChannelInfo> channels)
{
    std::string names;
    for (const audio::ChannelInfo& c : channels)
        if (c.muted)
            names += (names.empty() ? "" : ", ") + timeline::short_channel_label(c.label);
    if (names.empty())
        return std::nullopt;
    return "Muted: " + names;
}

// ---------------------------------------------------------------------------
// The strip

namespace {

void scale_column(ui::Ui& ui)
{
    const ui::Response area = ui.allocate_exact_size({kScaleWidth, kScaleHeight}, ui::Sense::Hover);
    const ui::Painter painter = ui.painter();
    const ui::Color weak = ui.visuals().weak_text_color;
    const float right = area.rect.right();
    const float bottom = area.rect.bottom();
    for (float mark : kScaleMarks) {
        // Counted up from the area's bottom with the bars' own `kBarHeight`. `kScaleHeight`
        // therefore has to match the figure, its gap and the bar together, or the marks slide away
        // from the levels.
        const float y = bottom - meter_fraction(mark) * kBarHeight;
        painter.hline(right - 4, right, y, ui::Stroke{1, weak});
        // -18 and -20 lie only a thirtieth of the bar's height apart, too close for two numbers.
        if (mark != -20)
            painter.text({right - 6, y}, ui::Align2::right_center(), fmt::format("{:.0f}", mark),
                         ui::FontId::monospace(9.5f), weak);
    }
}

void meter_bar(ui::Ui& ui, float width, const PeakMeter& reading, bool audible)
{
    const ui::Response area = ui.allocate_exact_size({width, kBarHeight}, ui::Sense::Hover);
    const float bar_width = std::clamp(0.45f * width, 10.0f, 22.0f);
    const ui::Rect bar = ui::Rect::from_center_size(area.rect.center(), {bar_width, kBarHeight});
    const ui::Painter painter = ui.painter();
    painter.rect_filled(bar, 3, ui.visuals().extreme_bg_color);
    // Fractions grow upwards and screen y grows downwards, hence the subtraction, and hence `to`
    // as the top of each piece's rectangle.
    auto y_of = [&](float fraction) { return bar.bottom() - fraction * kBarHeight; };
    for (const BarPiece& piece : level_pieces(reading.level, audible))
        painter.rect_filled({{bar.left(), y_of(piece.to)}, {bar.right(), y_of(piece.from)}}, 0, piece.colour);
    if (const std::optional<BarPiece> hold = hold_marker(reading.hold))
        painter.hline(bar.left(), bar.right(), y_of(hold->to), ui::Stroke{kHoldThickness, hold->colour});
    // The lines stand for -18 and -20 dB, as (-20 + 60) / 60 = 2/3. They are drawn last so that a
    // high level does not cover them.
    for (float reference : {kAmberFrom, 2.0f / 3.0f})
        painter.hline(bar.left(), bar.right(), y_of(reference), ui::Stroke{1, kReferenceLine});
}

void channel_caption(ui::Ui& ui, const audio::ChannelInfo& descriptor)
{
    ui.vertical_centered([&](ui::Ui& lines) {
        lines.label(ui::RichText(timeline::short_channel_label(descriptor.label))
                        .with_font(ui::FontId::named(12, "semibold")));
        if (const std::optional<std::string_view> role = role_name(descriptor.role))
            lines.label(ui::RichText(*role).with_color(widgets::kAccent));
        else
            lines.label(ui::RichText("—").weak_color());
    });
}

// Draws one column from top to bottom and reports what was clicked without changing the player.
// `click.channel` is left for `meter_strip` to fill in, as this function does not know the index.
MeterClick channel_meter(ui::Ui& ui, float width, const PeakMeter& reading,
                         const audio::ChannelInfo& descriptor)
{
    MeterClick click;
    ui.set_item_spacing({ui.item_spacing().x, 4});
    ui::RichText figure(highest_text(reading.highest));
    figure.size_points = 10.5f;
    figure.color = highest_colour(reading.highest, ui.visuals().weak_text_color);
    click.reset = ui.label_button(figure).on_hover_text("Highest peak (dBFS) · click to reset").clicked;
    meter_bar(ui, width, reading, descriptor.audible);
    channel_caption(ui, descriptor);
    click.mute = meter_toggle(ui, width, "M", descriptor.muted, kMuteRed, "Mute this track in the monitor");
    click.solo =
        meter_toggle(ui, width, "S", descriptor.soloed, kSoloYellow, "Solo: hear only soloed tracks");
    return click;
}

} // namespace

// Draws the box by hand so that a switched-on toggle keeps its own colour over the hover and press
// looks, with black text on it. It only reports the click; the caller owns the state.
bool meter_toggle(ui::Ui& ui, float width, std::string_view letter, bool on, ui::Color on_colour,
                  std::string_view hover_text)
{
    const ui::Response box = ui.allocate_exact_size({width - 4, kToggleHeight}, ui::Sense::Click);
    box.on_hover_text(hover_text);
    const ui::WidgetLooks& looks = ui.visuals().widgets;
    const ui::WidgetLook& look = box.is_pointer_button_down_on ? looks.active
                                 : box.hovered                 ? looks.hovered
                                                               : looks.inactive;
    const ui::Painter painter = ui.painter();
    painter.rect_filled(box.rect, look.corner_radius, on ? on_colour : look.bg_fill);
    painter.rect_stroke(box.rect, look.corner_radius, look.bg_stroke);
    painter.text(box.rect.center(), ui::Align2::center_center(), letter, ui::FontId::named(11, "semibold"),
                 on ? ui::Color::rgb(0, 0, 0) : ui.visuals().text_color(look));
    return box.clicked;
}

void meter_strip(ui::Ui& ui, std::span<const audio::ChannelInfo> descriptors,
                 std::span<const PeakMeter> readings, float column_width, std::vector<MeterClick>& clicks)
{
    // Tops aligned: the scale's marks meet the bars under the figures.
    ui.with_layout(ui::Layout::left_to_right(ui::Align::Min), [&](ui::Ui& row) {
        row.set_item_spacing({4, row.item_spacing().y});
        scale_column(row);
        for (size_t i = 0; i < descriptors.size(); ++i) {
            // There may be fewer readings than channels; the missing ones are drawn as a default
            // meter.
            const PeakMeter reading = i < readings.size() ? readings[i] : PeakMeter{};
            MeterClick click;
            row.allocate_ui({column_width, kColumnHeight}, ui::Layout::top_down(ui::Align::Center),
                            [&](ui::Ui& column) {
                                click = channel_meter(column, column_width, reading, descriptors[i]);
                            });
            // Set after the column is drawn, because the assignment inside the closure replaces
            // the whole struct.
            click.channel = i;
            if (click.mute || click.solo || click.reset)
                clicks.push_back(click);
        }
    });
}

void choice_list(ui::Ui& ui, std::span<const std::string> labels, size_t selected,
                 std::optional<size_t>& picked)
{
    for (size_t i = 0; i < labels.size(); ++i)
        if (ui.selectable(i == selected, labels[i]).clicked)
            picked = i;
}

// ---------------------------------------------------------------------------
// The tab

namespace {

// Collects what the user asked for while both sections are drawn from one snapshot of the
// channels; `apply` carries it out afterwards, so the toggles of one frame do not show a
// half-changed state. Volume and the monitor's mute do not pass through here: `volume_row` sets
// them on the player at once.
struct Requests {
    std::optional<size_t> picked_choice;
    bool clear_requested = false;
    bool reset_requested = false;
    std::vector<MeterClick> clicks;
};

std::vector<std::string> choice_labels(const Session& session)
{
    std::vector<std::string> labels;
    labels.reserve(session.audio_choices.size());
    for (const media::audio::AudioChoice& choice : session.audio_choices)
        labels.push_back(choice.label);
    return labels;
}

std::string selected_label(const Session& session)
{
    // An index outside the list, as with no choices at all, gives an empty name instead of a read
    // past the end.
    return session.audio_choice < session.audio_choices.size()
               ? session.audio_choices[session.audio_choice].label
               : std::string();
}

ui::RichText volume_text(const audio::AudioPlayer& player)
{
    ui::RichText text;
    if (player.is_muted()) {
        text = ui::RichText("muted").with_color(kMuteRed);
    } else {
        const float v = std::clamp(player.volume(), 0.0f, 1.0f);
        text = ui::RichText(fmt::format("{:.0f}%  {}", v * 100, widgets::gain_db_text(v)));
    }
    text.style = ui::TextStyle::Monospace;
    text.size_points = kVolumeTextSize;
    return text;
}

/// The slider's width: 160 points where the section has the room, else
/// what is left beside the mute button and the widest reading, so that the
/// reading is never cut at a narrow inspector.
float volume_slider_width(const ui::Ui& row)
{
    const ui::Style& style = row.style();
    const float mute_button = kMuteIconSize + 2 * style.spacing.button_padding.x;
    const float reading = row.ctx().text_width(kWidestVolumeText, ui::FontId::monospace(kVolumeTextSize));
    // A grid cell's own width is the one it took last frame; the room that
    // is really there runs to the section's inner edge.
    const float visible = row.clip_rect().right() - kSectionMargin - row.cursor().x;
    // Two gaps, for three widgets in the row. With 250 visible points, a button of 23, a reading
    // of 90 and gaps of 8, the slider gets 121; from 289 visible points on it stays at 160.
    const float room = visible - mute_button - reading - 2 * row.item_spacing().x;
    return std::clamp(std::floor(room), kMinVolumeWidth, kMonitorVolumeWidth);
}

void volume_row(ui::Ui& ui, audio::AudioPlayer& player)
{
    ui.horizontal([&](ui::Ui& row) {
        const float slider_width = volume_slider_width(row);
        const bool muted = player.is_muted();
        ui::Button mute;
        mute.label = {widgets::icon_text(muted ? widgets::icon::speaker_x : widgets::icon::speaker_high,
                                         kMuteIconSize)};
        if (row.button(mute).on_hover_text("Mute all (M)").clicked)
            player.set_muted(!muted);
        float volume = player.volume();
        const ui::Response slider =
            widgets::volume_slider(row, volume, slider_width, row.visuals().widgets.inactive.bg_fill);
        inspector::note_rect(row, "volume-slider", slider.rect);
        // Moving the slider to a value above zero lifts the mute, so the change can be heard;
        // moving it to zero leaves the mute as it was.
        if (slider.changed) {
            player.set_volume(volume);
            if (volume > 0 && muted)
                player.set_muted(false);
        }
        inspector::note_rect(row, "volume-reading", row.label(volume_text(player)).rect);
    });
}

void monitor_grid(ui::Ui& ui, const Session& session, audio::AudioPlayer& player, Requests& requests)
{
    ui::Grid grid;
    grid.id = ui.make_id("mon-grid");
    grid.spacing = {10, 6};
    ui.grid(grid, [&](ui::Ui& cells) {
        cells.label(ui::RichText("Programme").weak_color());
        const std::vector<std::string> labels = choice_labels(session);
        cells.combo_box(cells.make_id("mon-layout"), selected_label(session), 200, [&](ui::Ui& list) {
            choice_list(list, labels, session.audio_choice, requests.picked_choice);
        });
        cells.end_row();
        cells.label(ui::RichText("Volume").weak_color());
        volume_row(cells, player);
        cells.end_row();
        cells.label(ui::RichText("Output").weak_color());
        // The player plays on the system's default device, whose name some
        // platforms do not give.
        const std::string& device = player.output_device_name();
        // Wrapped at the panel's edge, which a long device name passes.
        const ui::Response output = cells.label_wrapped(
            ui::RichText(fmt::format("{} · {} Hz", device.empty() ? kUnnamedDevice : device,
                                     player.output_config().sample_rate))
                .small());
        inspector::note_rect(cells, "output", output.rect);
        cells.end_row();
    });
}

void mute_solo_buttons(ui::Ui& ui, std::span<const audio::ChannelInfo> channels, Requests& requests)
{
    // Clear is greyed out when no channel is muted or soloed. The monitor's own mute is not
    // counted.
    const bool any = std::any_of(channels.begin(), channels.end(),
                                 [](const audio::ChannelInfo& c) { return c.muted || c.soloed; });
    ui.horizontal([&](ui::Ui& row) {
        row.add_enabled_ui(any, [&](ui::Ui& inner) {
            if (inner.button("Clear solo / mute").clicked)
                requests.clear_requested = true;
        });
        if (row.button("Reset peaks").clicked)
            requests.reset_requested = true;
    });
}

void monitor_section(ui::Ui& ui, const Session& session, audio::AudioPlayer& player,
                     std::span<const audio::ChannelInfo> channels, Requests& requests)
{
    inspector::full_width_line(ui, widgets::icon::speaker_high, "Monitor");
    monitor_grid(ui, session, player, requests);
    const Hearing hearing = hearing_line(channels, player.is_muted(), selected_label(session));
    ui::RichText line(hearing.text);
    if (hearing.amber)
        line.color = kAmberText;
    ui.label(line);
    if (const std::optional<std::string> muted = muted_line(channels))
        ui.label(ui::RichText(*muted).small().with_color(kMuteRed));
    mute_solo_buttons(ui, channels, requests);
}

void meters_section(ui::Ui& ui, std::span<const audio::ChannelInfo> channels,
                    std::span<const PeakMeter> readings, Requests& requests)
{
    const size_t n = channels.size();
    inspector::full_width_line(ui, widgets::icon::waveform,
                               fmt::format("Meters · {} track{}", n, n == 1 ? "" : "s"));
    const float width = meter_width(ui.available_width(), n);
    ui::ScrollArea scroller;
    scroller.id = "audio-meters";
    scroller.horizontal = true;
    scroller.vertical = false;
    ui.scroll_area(scroller,
                   [&](ui::Ui& inner) { meter_strip(inner, channels, readings, width, requests.clicks); });
    // Wrapped: on one line it is wider than the inspector's default width.
    const ui::Response hint = ui.label_wrapped(
        ui::RichText("dBFS sample peak · hold 1.5 s · −18 / −20 dBFS alignment marks").small().weak_color());
    inspector::note_rect(ui, "meters-hint", hint.rect);
}

void section(ui::Ui& ui, ui::FunctionRef<void(ui::Ui&)> contents)
{
    // The style's frame look; its fill is not that of idle widgets, so the
    // meters' toggles and the buttons keep their boxes inside the frame.
    const ui::WidgetLook& look = ui.visuals().widgets.noninteractive;
    ui::FrameStyle frame{look.bg_fill, ui::Margin::same(kSectionMargin), look.bg_stroke, 8, std::nullopt};
    ui.frame(frame, [&](ui::Ui& inner) {
        // Makes the frame span the full width even when its contents are narrower, so that both
        // sections line up.
        inner.set_min_width(inner.available_width());
        contents(inner);
    });
}

// Runs after drawing and needs `session.audio`, which `show` has checked. The toggles are worked
// out from the snapshot that was drawn, so a click turns over the state the user saw.
void apply(Session& session, std::span<const audio::ChannelInfo> channels, const Requests& requests)
{
    audio::AudioPlayer& player = *session.audio;
    bool reset = requests.reset_requested;
    for (const MeterClick& click : requests.clicks) {
        if (click.channel >= channels.size())
            continue;
        if (click.mute)
            player.set_channel_mute(click.channel, !channels[click.channel].muted);
        if (click.solo)
            player.set_channel_solo(click.channel, !channels[click.channel].soloed);
        reset = reset || click.reset;
    }
    // Comes after the single clicks, so a request to clear wins over them.
    if (requests.clear_requested)
        player.clear_mute_solo();
    // A click on one channel's figure resets the meters of all channels, the same as the Reset
    // peaks button.
    if (reset)
        for (PeakMeter& meter : session.peak_meters)
            meter = PeakMeter{};
    // Comes last: nothing uses `player` after this point, so the reference taken above does not
    // matter if the call puts another player in its place.
    if (requests.picked_choice) {
        session.select_audio_choice(*requests.picked_choice);
        // A whole-file scan measured the programme that was left.
        session.loudness_scan.reset();
    }
}

} // namespace

void show(ui::Ui& ui, Session& session)
{
    // Without a player there are two cases: a file with no audio choices, and one that has them
    // but no output, for which the error text is shown.
    if (!session.audio) {
        if (session.audio_choices.empty())
            ui.label(ui::RichText("No audio in this file").weak_color());
        else
            ui.label(
                ui::RichText("No audio output: " + session.audio_error.value_or("")).with_color(kErrorRed));
        return;
    }
    // Taken once per frame, so both sections and `apply` work on the same channel state, even
    // though `volume_row` may change the player in between.
    const std::vector<audio::ChannelInfo> channels = session.audio->channel_info();
    Requests requests;
    section(ui, [&](ui::Ui& inner) { monitor_section(inner, session, *session.audio, channels, requests); });
    ui.add_space(kSectionGap);
    section(ui, [&](ui::Ui& inner) { meters_section(inner, channels, session.peak_meters, requests); });
    apply(session, channels, requests);
}

} // namespace orv::app::audio_tab
