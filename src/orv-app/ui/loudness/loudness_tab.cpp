// The Loudness tab: programme and standard, the live readings with gauges,
// per-channel true peaks and the two-minute graph, and the whole-file scan
// with its verdict, graph and reports.

#include "orv-app/ui/loudness/loudness_tab.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "orv-app/ui/audio_tab/audio_tab.h"
#include "orv-audio/loudness/report.h"
#include "orv-ui/context.h"
#include "orv-ui/ui.h"

namespace orv::app::loudness_ui {

namespace loudness = audio::loudness;

namespace {

// kCardHeight has to leave room for this size plus the label line, so change the two together.
constexpr float kCardValueSize = 26;
constexpr float kCardHeight = 60; ///< The reading at 26 points and its label below.
constexpr float kLiveGraphHeight = 90;
constexpr float kScanGraphHeight = 110;
// How soon whole_file asks for the next frame while a scan runs, which is about ten progress
// updates a second.
constexpr auto kScanRepaint = std::chrono::milliseconds(100);
/// The Range reading has no pass/fail colour: a light grey on the dark look,
/// and its counterpart dark grey on the light look, where the light grey
/// would vanish into the panel.
constexpr ui::Color kRangeColourDark = ui::Color::rgb(220, 220, 220);
constexpr ui::Color kRangeColourLight = ui::Color::rgb(40, 40, 40);

// One reading as value_card draws it. The label is a view and has to outlive the card, which the
// string literals in live_section do; an empty reading is left to reading_text to render.
struct Card {
    std::string_view label;
    std::string unit;
    std::optional<double> reading;
    ui::Color colour;
};

// The labels keep the order of `audio_choices`, so an index picked from this list can go straight
// to select_audio_choice.
std::vector<std::string> choice_labels(const Session& session)
{
    std::vector<std::string> labels;
    for (const media::audio::AudioChoice& choice : session.audio_choices)
        labels.push_back(choice.label);
    return labels;
}

// The scan is dropped whichever index comes in, even the one already selected.
void pick_programme(Session& session, size_t index)
{
    session.select_audio_choice(index);
    // The scan measured the programme that was left: dropping it cancels it.
    session.loudness_scan.reset();
}

void start_scan(Session& session)
{
    // With no valid choice nothing is started, and an existing scan stays as it was.
    if (session.audio_choice >= session.audio_choices.size())
        return;
    // The new handle replaces the old, whose drop cancels it.
    session.loudness_scan = loudness::start_scan(
        session.media_path, session.audio_choices[session.audio_choice], session.video().duration);
}

// Needs at least one audio choice, which show() checks before calling.
void standard_row(ui::Ui& ui, Session& session)
{
    ui::Grid grid;
    grid.id = ui.make_id("loudness-choosers");
    ui.grid(grid, [&](ui::Ui& cells) {
        cells.label(ui::RichText("Programme").weak_color());
        const std::vector<std::string> labels = choice_labels(session);
        // Clamped so that a stale selection still has a label: choice 5 of 3 labels shows index 2.
        // With no labels at all, size() − 1 would wrap round and the lookup below would read out
        // of bounds.
        const size_t shown = std::min(session.audio_choice, labels.size() - 1);
        // The list callback fills this in, and the change is applied after the combo box has
        // returned, so the programme does not switch while its own list is being drawn.
        std::optional<size_t> picked;
        cells.combo_box(cells.make_id("layout"), labels[shown], 200, [&](ui::Ui& list) {
            audio_tab::choice_list(list, labels, session.audio_choice, picked);
        });
        if (picked)
            pick_programme(session, *picked);
        cells.end_row();
        cells.label(ui::RichText("Standard").weak_color());
        cells.combo_box(
            cells.make_id("std"), std::string(standard_spec(session.loudness_standard).name), 200,
            [&](ui::Ui& list) {
                // Changing the standard keeps the scan. The measured result does not depend on it;
                // results() derives the verdicts from the current standard on every draw.
                for (LoudnessStandard s : {LoudnessStandard::EbuR128, LoudnessStandard::AtscA85})
                    if (list.selectable(session.loudness_standard == s, standard_entry(s)).clicked)
                        session.loudness_standard = s;
            });
        cells.end_row();
    });
}

void live_reset(ui::Ui& ui, std::optional<loudness::LiveMeter>& meter)
{
    ui.horizontal([&](ui::Ui& row) {
        row.heading("Live");
        ui::Button reset;
        reset.label = {"Reset"};
        reset.small = true;
        // The button is drawn even when no meter exists; a click then does nothing.
        if (row.button(reset).on_hover_text("Restart integrated, range and maxima").clicked && meter)
            meter->reset();
    });
}

void value_card(ui::Ui& ui, const Card& card)
{
    ui.vertical_centered([&](ui::Ui& column) {
        column.label(ui::RichText(reading_text(card.reading))
                         .monospace()
                         .with_font(ui::FontId::monospace(kCardValueSize))
                         .with_color(card.colour));
        column.label(ui::RichText(fmt::format("{} ({})", card.label, card.unit)).small().weak_color());
    });
}

void card_row(ui::Ui& ui, std::span<const Card> cards, size_t columns)
{
    // Divided by the column count, not by the number of cards, so a short row keeps the same cell
    // widths as a full one. In a 300-point panel with 2 columns, a third card gets 150 points on
    // its own row.
    const float width = ui.available_width() / float(columns);
    // The row is allocated at the cards' height: a plain horizontal row is
    // only as tall as a button and would cut the cells short, so that the
    // next row of cards and the gauges would be drawn over them.
    ui.allocate_ui({ui.available_width(), kCardHeight}, ui::Layout::left_to_right(ui::Align::Min),
                   [&](ui::Ui& row) {
                       // The cells already share out the full width, so horizontal gaps would push
                       // the last one past the edge. The vertical spacing is kept.
                       row.set_item_spacing({0, row.item_spacing().y});
                       for (const Card& card : cards)
                           row.allocate_ui({width, kCardHeight}, ui::Layout::top_down(ui::Align::Center),
                                           [&](ui::Ui& cell) { value_card(cell, card); });
                   });
}

// The column count is worked out once, so the rows agree on cell width. It must be at least 1,
// because the loop advances by it.
void value_columns(ui::Ui& ui, std::span<const Card> loudness_cards, std::span<const Card> other_cards)
{
    const size_t columns = card_columns(ui.available_width());
    // Three cards in two columns give rows of 2 and 1. The min() keeps the last subspan inside the
    // array.
    for (size_t i = 0; i < loudness_cards.size(); i += columns)
        card_row(ui, loudness_cards.subspan(i, std::min(columns, loudness_cards.size() - i)), columns);
    card_row(ui, other_cards, columns);
}

// Captions follow the channel order of the selected programme, since live_section matches them to
// the meter's peaks by index. An invalid selection gives no captions and therefore no peak rows.
std::vector<std::string> channel_captions(const Session& session)
{
    std::vector<std::string> captions;
    if (session.audio_choice >= session.audio_choices.size())
        return captions;
    // The role is padded to three characters, and a channel whose role has no name gets blanks
    // there.
    for (const media::audio::ChoiceChannel& channel : session.audio_choices[session.audio_choice].channels)
        captions.push_back(
            fmt::format("{:<3} {}", audio_tab::role_name(channel.role).value_or(""), channel.label));
    return captions;
}

ui::Color range_colour(const ui::Visuals& visuals)
{
    return visuals.dark ? kRangeColourDark : kRangeColourLight;
}

// Draws from the meter without changing it. The first three cards share the standard's unit and
// colour rule, while range and true peak have units of their own.
void live_section(ui::Ui& ui, const loudness::LiveMeter& meter, LoudnessStandard standard,
                  std::span<const std::string> captions)
{
    const StandardSpec& spec = standard_spec(standard);
    const loudness::LiveReadings& r = meter.readings();
    const std::string unit(spec.unit);
    const std::array<Card, 3> loudness_cards{
        Card{"Momentary", unit, r.momentary, loudness_colour(r.momentary, standard)},
        Card{"Short-term", unit, r.short_term, loudness_colour(r.short_term, standard)},
        Card{"Integrated", unit, r.integrated, loudness_colour(r.integrated, standard)}};
    const std::array<Card, 2> other_cards{
        Card{"Range", "LU", r.loudness_range, range_colour(ui.visuals())},
        Card{"True peak max", "dBTP", r.true_peak_max, true_peak_colour(r.true_peak_max, standard)}};
    value_columns(ui, loudness_cards, other_cards);
    gauge_row(ui, "M", r.momentary, standard);
    gauge_row(ui, "S", r.short_term, standard);
    ui.label(
        ui::RichText(fmt::format("Max M {} · max S {} · measured {:.0f} s", reading_text(r.momentary_max),
                                 reading_text(r.short_term_max), r.measured_seconds))
            .small()
            .weak_color());
    if (!r.channel_true_peaks.empty()) {
        ui.add_space(4);
        const ui::FontId small = ui.style().small;
        float caption_width = 0;
        // The widest caption sets the column for all rows, so the bars start at the same place.
        for (const std::string& caption : captions)
            caption_width = std::max(caption_width, ui.ctx().text_width(caption, small));
        // The bar takes what the caption and one gap leave, but at least 20 points: 300 − 60 − 8
        // gives 232, while a panel too narrow for both still gets a visible bar.
        const float bar_width = std::max(ui.available_width() - caption_width - ui.item_spacing().x, 20.0f);
        // Captions come from the session and peaks from the meter, so their counts may differ; the
        // shorter one bounds the loop, which indexes both.
        const size_t rows = std::min(r.channel_true_peaks.size(), captions.size());
        for (size_t i = 0; i < rows; ++i)
            channel_peak_row(ui, captions[i], caption_width, bar_width, r.channel_true_peaks[i], standard);
    }
    ui.add_space(4);
    // Copied into a vector of optional readings, the same form results() builds for the whole-file
    // graph.
    const std::vector<std::optional<double>> history(meter.history().begin(), meter.history().end());
    short_term_graph(ui, history, standard, kLiveGraphHeight, "short-term, last 2 min");
}

/// A caption at the left and a value in monospace at the right edge.
void value_row(ui::Ui& ui, std::string_view caption, ui::FunctionRef<void(ui::Ui&)> right)
{
    ui.horizontal([&](ui::Ui& row) {
        row.label(caption);
        // Widgets in `right` are placed from the right edge inwards, so the first one added ends
        // up rightmost.
        row.with_layout(ui::Layout::right_to_left(), right);
    });
}

void verdict_row(ui::Ui& ui, const loudness::ResultRow& result)
{
    value_row(ui, result.name, [&](ui::Ui& right) {
        // Added first so that the verdict sits at the right edge, with the measured value to its
        // left.
        right.label(ui::RichText(result.pass ? "PASS" : "FAIL")
                        .strong_color()
                        .with_color(result.pass ? kGreen : kRed));
        right.monospace(result.value);
    });
    ui.label(ui::RichText("Limit " + result.limit).small().weak_color());
}

// Shows a finished scan. The standard picks the verdict rows, the unit and the colouring at draw
// time, so switching it judges the same measurement again without a new scan.
void results(ui::Ui& ui, Session& session, const loudness::LoudnessResult& result, LoudnessStandard standard,
             ReportDesk& desk)
{
    for (const loudness::ResultRow& row :
         loudness::result_rows(result, standard == LoudnessStandard::AtscA85))
        verdict_row(ui, row);
    // A scan without a loudness range shows a dash in place of a number.
    const std::string range =
        result.loudness_range ? fmt::format("{:.1f} LU", *result.loudness_range) : std::string("—");
    value_row(ui, "Loudness range", [&](ui::Ui& right) { right.monospace(range); });
    const std::string maxima = fmt::format("{} / {} {}", reading_text(result.momentary_max),
                                           reading_text(result.short_term_max), standard_spec(standard).unit);
    value_row(ui, "Max M / S", [&](ui::Ui& right) { right.monospace(maxima); });
    const std::string duration = fmt::format("{:.1f} s", result.duration_seconds);
    value_row(ui, "Duration", [&](ui::Ui& right) { right.monospace(duration); });
    std::vector<std::optional<double>> curve;
    curve.reserve(result.curve.size());
    // One entry is added for each curve point, so the graph keeps the points' order and count.
    for (const loudness::CurvePoint& point : result.curve)
        curve.push_back(point.short_term);
    short_term_graph(ui, curve, standard, kScanGraphHeight,
                     fmt::format("short-term, whole file ({:.0f} s)", result.duration_seconds));
    report_buttons(ui, result, standard, desk);
    ui::Button again;
    again.label = {"Scan again"};
    again.small = true;
    if (ui.button(again).clicked)
        start_scan(session);
}

// Laid out from the right: Cancel takes its own width first, then the bar fills what remains. In
// the other order the bar would claim the whole row.
void scan_progress(ui::Ui& ui, loudness::LoudnessScan& scan, double fraction)
{
    ui.with_layout(ui::Layout::right_to_left(), [&](ui::Ui& row) {
        // This is a request, and the handle stays in the session. Once poll_scan reports
        // ScanCancelled, whole_file goes back to the "Scan loudness" button.
        if (row.button("Cancel").clicked)
            scan.request_cancel();
        // The clamp keeps the bar within its track: a fraction of 1.02 is drawn as full.
        row.progress_bar(float(std::clamp(fraction, 0.0, 1.0)), row.available_width());
    });
}

void whole_file(ui::Ui& ui, Session& session, LoudnessStandard standard, ReportDesk& desk)
{
    ui.add_space(10);
    ui.heading("Whole file");
    // Polled once per call, so the branches below all judge the same state. A scan started by a
    // button here is first polled on the next draw.
    const std::optional<loudness::ScanState> state =
        session.loudness_scan ? std::optional(loudness::poll_scan(*session.loudness_scan)) : std::nullopt;
    // A cancelled scan looks the same as none. The empty test has to come first, because the
    // second operand dereferences `state`.
    if (!state || std::holds_alternative<loudness::ScanCancelled>(*state)) {
        if (ui.button("Scan loudness")
                .on_hover_text("Measure the whole programme (runs in the background)")
                .clicked)
            start_scan(session);
    } else if (const auto* running = std::get_if<loudness::ScanRunning>(&*state)) {
        scan_progress(ui, *session.loudness_scan, running->progress);
        // Without this request, progress and completion would wait for some other event to cause a
        // redraw.
        ui.ctx().request_repaint_after(kScanRepaint);
    } else if (const auto* done = std::get_if<loudness::ScanDone>(&*state)) {
        // Hold the result: "Scan again" replaces the scan that owns it.
        const std::shared_ptr<const loudness::LoudnessResult> result = done->result;
        results(ui, session, *result, standard, desk);
    } else if (const auto* failed = std::get_if<loudness::ScanFailed>(&*state)) {
        // A failed scan stays in the session, so its message is shown until a new scan replaces it
        // or the programme is changed.
        ui.label(ui::RichText(failed->message).with_color(kRed));
        if (ui.button("Scan again").clicked)
            start_scan(session);
    }
}

void loudness_tab(ui::Ui& ui, Session& session, LoudnessStandard standard, ReportDesk& desk)
{
    ui.add_space(4);
    live_reset(ui, session.live_meter);
    const std::vector<std::string> captions = channel_captions(session);
    // Without a meter the audio error, or a general text, takes the place of the readings. The
    // whole-file section still follows, because a scan works from the media path and not from the
    // audio output.
    if (!session.live_meter)
        ui.label(ui::RichText(session.audio_error.value_or("No audio output")).weak_color());
    else
        live_section(ui, *session.live_meter, standard, captions);
    whole_file(ui, session, standard, desk);
}

} // namespace

void show(ui::Ui& ui, Session& session, ReportDesk& desk)
{
    // Also protects standard_row, which relies on the list not being empty.
    if (session.audio_choices.empty()) {
        ui.label(ui::RichText("No audio in this file").weak_color());
        return;
    }
    // Drawn outside the scroll area, so the choosers stay in place while the readings scroll.
    standard_row(ui, session);
    // Read after standard_row, so a standard picked in this frame already applies to the cards,
    // gauges and verdicts below.
    const LoudnessStandard standard = session.loudness_standard;
    ui::ScrollArea body;
    body.id = "loudness-body";
    ui.scroll_area(body, [&](ui::Ui& inner) { loudness_tab(inner, session, standard, desk); });
}

// Uses the native report desk; call the other overload to supply a different one.
void show(ui::Ui& ui, Session& session)
{
    show(ui, session, native_report_desk());
}

} // namespace orv::app::loudness_ui
