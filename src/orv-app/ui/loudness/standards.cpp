// The loudness standards' numbers, the colour rules, the painters of the
// short-term graph, the level gauge and the per-channel true-peak bars, and
// the report buttons.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "lum-platform/files.h"
#include "orv-app/app.h"
#include "orv-app/ui/loudness/loudness_tab.h"
#include "orv-audio/loudness/report.h"
#include "orv-audio/loudness/scan.h"
#include "orv-ui/context.h"
#include "orv-ui/dialogs.h"
#include "orv-ui/ui.h"

namespace orv::app::loudness_ui {

namespace {

// EBU R128 (2020): −23 LUFS ± 0.5 LU (± 1 LU for live), max true peak −1 dBTP.
// ATSC A/85 (2013): −24 LKFS ± 2 dB, max true peak −2 dBTP.
constexpr StandardSpec kEbu{"EBU R128", "LUFS", -23, 0.5, 2, -1, -53, {-43, -33, -18}, -43};
// The positions in both tables follow StandardSpec's field order, and their offsets from the
// target agree: graph bottom 30 LU below it, labels at −20, −10 and +5 LU, gauge bottom 20 LU
// below it. The target therefore sits at the same height in either graph, 30/40 = 0.75, and at
// 20/30 of either gauge; gauge_row relies on the latter.
constexpr StandardSpec kAtsc{"ATSC A/85", "LKFS", -24, 2, 5, -2, -54, {-44, -34, -19}, -44};

// Added to graph_bottom this puts the top of the graph at −13 LUFS for EBU and −14 LKFS for A/85.
constexpr double kGraphRange = 40; ///< LU from the graph's bottom to its top.
constexpr double kGaugeRange = 30;
// The bar ends at 0 dBTP, so this one number gives both its origin and its length of 60 dB.
constexpr double kPeakFloor = -60; ///< dBTP at the left of a channel's bar.
constexpr double kPeakAmber = -18;
constexpr float kGraphMinWidth = 100;
constexpr float kGaugeMinWidth = 60;
constexpr float kGaugeHeight = 14;
constexpr float kPeakBarHeight = 8;
constexpr float kPeakCaptionHeight = 12;
constexpr ui::Color kGraphFill = ui::Color::rgb(25, 25, 25);
constexpr ui::Color kGraphLabel = ui::Color::rgb(110, 110, 110);
constexpr ui::Color kGraphCaption = ui::Color::rgb(130, 130, 130);
constexpr ui::Color kBarFill = ui::Color::rgb(35, 35, 35);
constexpr float kCurveWidth = 1.5f;

// Any value other than AtscA85 counts as EBU R128. The reports take the standard as this same
// flag.
bool atsc(LoudnessStandard standard)
{
    return standard == LoudnessStandard::AtscA85;
}

} // namespace

// The reference is to a constant of static storage, so callers may keep it.
const StandardSpec& standard_spec(LoudnessStandard standard)
{
    return atsc(standard) ? kAtsc : kEbu;
}

ui::Color loudness_colour(std::optional<double> reading, LoudnessStandard standard)
{
    if (!reading)
        return kGrey;
    const StandardSpec& spec = standard_spec(standard);
    // The distance has no sign, so too quiet and too loud are judged alike. Both limits are
    // inclusive: for EBU −22.5 is 0.5 LU away and green, −21.5 is 1.5 LU away and amber, −20.5 is
    // 2.5 LU away and red.
    const double d = std::fabs(*reading - spec.target);
    if (d <= spec.green_tolerance)
        return kGreen;
    if (d <= spec.amber_tolerance)
        return kAmber;
    return kRed;
}

ui::Color true_peak_colour(std::optional<double> reading, LoudnessStandard standard)
{
    if (!reading)
        return kGrey;
    // A peak exactly at the limit still passes: −1.0 dBTP is green for EBU but red for A/85, whose
    // limit is −2.
    return *reading > standard_spec(standard).true_peak_limit ? kRed : kGreen;
}

ui::Color channel_peak_colour(double peak, LoudnessStandard standard)
{
    // The limit has to be tested before the amber threshold. Both limits lie above −18, so in the
    // other order a peak over the limit would already have been returned as amber.
    if (peak > standard_spec(standard).true_peak_limit)
        return kRed;
    if (peak > kPeakAmber)
        return kAmber;
    return kGreen;
}

std::string reading_text(std::optional<double> reading)
{
    if (!reading)
        return "—";
    // Colours are chosen from the unrounded value, so text and colour can seem to disagree at a
    // boundary: −22.46 LUFS reads "-22.5" but is 0.54 LU from the EBU target and amber.
    return fmt::format("{:.1f}", *reading);
}

std::string standard_entry(LoudnessStandard standard)
{
    const StandardSpec& spec = standard_spec(standard);
    return fmt::format("{} ({:.0f} {}, ≤ {:.0f} dBTP)", spec.name, spec.target, spec.unit,
                       spec.true_peak_limit);
}

float graph_fraction(double value, LoudnessStandard standard)
{
    // Values off the scale stick to its edge. For EBU, −23 gives 30/40 = 0.75, −60 gives 0 and −10
    // gives 1.
    return float(std::clamp((value - standard_spec(standard).graph_bottom) / kGraphRange, 0.0, 1.0));
}

float gauge_fraction(double value, LoudnessStandard standard)
{
    return float(std::clamp((value - standard_spec(standard).gauge_bottom) / kGaugeRange, 0.0, 1.0));
}

float peak_fraction(double peak)
{
    // Clamping does not catch NaN, because its comparisons with NaN are false; without this test
    // NaN would become the width of the bar.
    if (std::isnan(peak))
        return 0;
    // −18 dBTP gives 42/60 = 0.7. Minus infinity, the level of digital silence, clamps to 0.
    return float(std::clamp((peak - kPeakFloor) / -kPeakFloor, 0.0, 1.0));
}

std::vector<CurveSegment> curve_segments(std::span<const std::optional<double>> points,
                                         LoudnessStandard standard)
{
    std::vector<CurveSegment> segments;
    // Returning here keeps the divisor below at 1 or more, and stops the unsigned size from
    // wrapping when there are no points.
    if (points.size() < 2)
        return segments;
    const float last = float(points.size() - 1);
    for (size_t i = 1; i < points.size(); ++i) {
        // An absent point drops the segments on both sides of it but keeps its place on the x
        // axis. Of the four points a, none, b, c only b to c is drawn, from x = 2/3 to 1; a has no
        // neighbour and leaves no mark.
        if (!points[i] || !points[i - 1])
            continue;
        // The segment takes the colour of its later point, judged on the value before clamping to
        // the graph.
        segments.push_back({float(i - 1) / last, graph_fraction(*points[i - 1], standard), float(i) / last,
                            graph_fraction(*points[i], standard), loudness_colour(points[i], standard)});
    }
    return segments;
}

size_t card_columns(float available_width)
{
    return available_width >= 300 ? 3 : 2;
}

// ---------------------------------------------------------------------------
// Painters

void short_term_graph(ui::Ui& ui, std::span<const std::optional<double>> points, LoudnessStandard standard,
                      float height, std::string_view caption)
{
    const ui::Response area =
        ui.allocate_exact_size({std::max(ui.available_width(), kGraphMinWidth), height}, ui::Sense::Hover);
    const ui::Rect r = area.rect;
    // Intersecting with the clip already in force keeps strokes and labels inside the graph
    // without letting them escape an enclosing scroll area.
    const ui::Painter painter = ui.painter().with_clip_rect(ui.clip_rect().intersect(r));
    const StandardSpec& spec = standard_spec(standard);
    // Screen y grows downwards while the fractions grow upwards, hence the subtraction from the
    // bottom edge.
    auto y_of = [&](float f) { return r.bottom() - f * height; };

    painter.rect_filled(r, 2, kGraphFill);
    // The band marks the green tolerance: 0.7375 to 0.7625 of the height for EBU, 0.7 to 0.8 for
    // A/85. Its high edge has the smaller y and so goes into the rectangle's first corner.
    const float band_low = graph_fraction(spec.target - spec.green_tolerance, standard);
    const float band_high = graph_fraction(spec.target + spec.green_tolerance, standard);
    painter.rect_filled({{r.left(), y_of(band_high)}, {r.right(), y_of(band_low)}}, 0,
                        ui::Color::from_premultiplied(9, 31, 14, 40));
    painter.hline(r.left(), r.right(), y_of(graph_fraction(spec.target, standard)), ui::Stroke{1, kGrey});
    for (double label : spec.graph_labels)
        painter.text({r.left() + 2, y_of(graph_fraction(label, standard))}, ui::Align2::left_center(),
                     fmt::format("{:.0f}", label), ui::FontId::monospace(9), kGraphLabel);
    // Drawn after the band, the target line and the labels, so the curve lies over them. Without
    // points the empty scale remains.
    for (const CurveSegment& s : curve_segments(points, standard))
        painter.line({r.left() + s.x0 * r.width(), y_of(s.y0)}, {r.left() + s.x1 * r.width(), y_of(s.y1)},
                     ui::Stroke{kCurveWidth, s.colour});
    painter.text({r.right() - 3, r.bottom() - 2}, ui::Align2{1, 1}, caption, ui::FontId::proportional(10),
                 kGraphCaption);
}

void gauge_row(ui::Ui& ui, std::string_view letter, std::optional<double> reading, LoudnessStandard standard)
{
    ui.horizontal([&](ui::Ui& row) {
        row.monospace(letter);
        // Allocated after the letter, so the gauge gets the width that is left; in a very narrow
        // row it keeps its minimum and may run past the edge.
        const ui::Response area = row.allocate_exact_size(
            {std::max(row.available_width(), kGaugeMinWidth), kGaugeHeight}, ui::Sense::Hover);
        const ui::Rect r = area.rect;
        const ui::Painter painter = row.painter();
        const StandardSpec& spec = standard_spec(standard);
        auto x_of = [&](float f) { return r.left() + f * r.width(); };
        painter.rect_filled(r, 2, kBarFill);
        // This is kGreen premultiplied at alpha 50, as the graph's band is at alpha 40. Both are
        // written out as numbers, so a change of kGreen must be carried over to them by hand.
        painter.rect_filled(
            {{x_of(gauge_fraction(spec.target - spec.green_tolerance, standard)), r.top()},
             {x_of(gauge_fraction(spec.target + spec.green_tolerance, standard)), r.bottom()}},
            0, ui::Color::from_premultiplied(12, 39, 18, 50));
        // The level is painted over the band. Without a reading the track, the band and the target
        // mark still show.
        if (reading)
            painter.rect_filled({r.min, {x_of(gauge_fraction(*reading, standard)), r.bottom()}}, 2,
                                loudness_colour(reading, standard));
        // The target mark is a fixed fraction, correct because both standards put gauge_bottom 20
        // LU below the target on a 30 LU gauge. Changing either number means changing this one.
        painter.vline(x_of(2.0f / 3.0f), r.top(), r.bottom(),
                      ui::Stroke{1.5f, ui::Color::rgb(255, 255, 255)});
    });
}

void channel_peak_row(ui::Ui& ui, std::string_view caption, float caption_width, float bar_width,
                      double true_peak, LoudnessStandard standard)
{
    ui.horizontal([&](ui::Ui& row) {
        row.allocate_ui({caption_width, kPeakCaptionHeight}, ui::Layout::left_to_right(),
                        [&](ui::Ui& box) { box.label(ui::RichText(caption).small()); });
        const ui::Response area = row.allocate_exact_size({bar_width, kPeakBarHeight}, ui::Sense::Hover);
        const ui::Rect r = area.rect;
        const ui::Painter painter = row.painter();
        painter.rect_filled(r, 1, kBarFill);
        // A channel's peak has no absent state; NaN and anything at or below −60 dBTP leave the
        // bar empty.
        painter.rect_filled({r.min, {r.left() + peak_fraction(true_peak) * r.width(), r.bottom()}}, 1,
                            channel_peak_colour(true_peak, standard));
    });
}

// ---------------------------------------------------------------------------
// Reports

namespace {

class NativeDesk final : public ReportDesk {
public:
    std::optional<std::filesystem::path> ask_save_path(const ui::SaveFileDialog& request) override
    {
        return ui::save_file(request);
    }
    // Nothing to do here: save_text has already written the line to the standard error stream
    // before it calls the desk.
    void report_failure(std::string) override {}
};

// Builds a dialog with one filter of one extension, given without its dot.
ui::SaveFileDialog save_dialog(std::string file_name, std::string filter, std::string extension)
{
    ui::SaveFileDialog dialog;
    dialog.file_name = std::move(file_name);
    dialog.filters.push_back(ui::FileFilter{std::move(filter), {std::move(extension)}});
    return dialog;
}

} // namespace

std::optional<std::filesystem::path> ShellReportDesk::ask_save_path(const ui::SaveFileDialog& request)
{
    return shell_->save_file(request);
}

ReportDesk& native_report_desk()
{
    static NativeDesk desk; // stateless
    return desk;
}

std::string report_stem(const std::filesystem::path& media)
{
    // Empty for an empty path and for one that ends in a separator. Otherwise only the last
    // extension goes: "clip.final.mxf" becomes "clip.final".
    const std::filesystem::path name = media.filename();
    if (name.empty())
        return "loudness";
    // The standard library keeps ".hidden" and ".." whole, as wanted.
    return lum::platform::utf8_path(name.stem());
}

bool save_text(ReportDesk& desk, const ui::SaveFileDialog& request, std::string_view content,
               std::string_view what)
{
    const std::optional<std::filesystem::path> path = desk.ask_save_path(request);
    // Cancelling is a choice and not a failure, so nothing is reported.
    if (!path)
        return false;
    if (auto written = lum::platform::write_file_atomic(*path, content); !written) {
        const std::string line = fmt::format("{}: {}", what, written.error().text);
        // The newline is for the stream only; the status line gets the bare text.
        std::fputs((line + "\n").c_str(), stderr);
        desk.report_failure(line);
        return false;
    }
    return true;
}

void report_buttons(ui::Ui& ui, const audio::loudness::LoudnessResult& result, LoudnessStandard standard,
                    ReportDesk& desk)
{
    const std::string stem = report_stem(result.path);
    ui.horizontal_wrapped([&](ui::Ui& row) {
        // Each text is built on the click and not in every frame. The copied and the saved report
        // come from the same call, so they match.
        if (row.button("Copy report").clicked)
            row.ctx().copy_text(audio::loudness::report_text(result, atsc(standard)));
        // The result is ignored because save_text has already told the desk about a failure.
        if (row.button("Save report…").clicked)
            save_text(desk, save_dialog(stem + "-loudness.txt", "Text", "txt"),
                      audio::loudness::report_text(result, atsc(standard)), "save report");
        if (row.button("Save curve CSV…").clicked)
            save_text(desk, save_dialog(stem + "-loudness.csv", "CSV", "csv"),
                      audio::loudness::write_csv(result), "save csv");
    });
}

} // namespace orv::app::loudness_ui
