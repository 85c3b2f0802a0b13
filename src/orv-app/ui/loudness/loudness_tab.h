#pragma once
/// The inspector's Loudness tab: the programme and standard choosers, the
/// live meter of what the operator hears, and the whole-file scan with its
/// verdict, graph and reports; with the standards' numbers (EBU R128,
/// ATSC A/85) and the small painters of readings, graphs and gauges.
///
/// Loudness is in LUFS (LKFS for A/85), ranges in LU, peaks in dBTP, all as
/// 64-bit floats; a reading is an optional value. The standard lives in the
/// session (EBU R128 for every file opened); the live meter and the scan are
/// the session's too, so the tab keeps nothing between frames.
///
/// Main thread only, inside the inspector. The scan's state is copied once
/// per frame under its own mutex.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv-app/session/session.h"
#include "orv-ui/geometry.h"

namespace orv::ui {
class Ui;
struct SaveFileDialog;
} // namespace orv::ui

namespace orv::app {
class Shell;
}

namespace orv::audio::loudness {
struct LoudnessResult;
}

namespace orv::app::loudness_ui {

// ---------------------------------------------------------------------------
// Standards

/// The numbers a programme is judged by.
struct StandardSpec {
    std::string_view name;
    std::string_view unit;
    double target = 0;          ///< Loudness.
    double green_tolerance = 0; ///< LU either side of the target.
    double amber_tolerance = 0;
    double true_peak_limit = 0; ///< dBTP.
    double graph_bottom = 0;    ///< The graph spans 40 LU upwards from here.
    std::array<double, 3> graph_labels{};
    double gauge_bottom = 0; ///< The gauge spans 30 LU upwards from here.
};

/// EBU R128 (2020) and ATSC A/85 (2013).
const StandardSpec& standard_spec(LoudnessStandard standard);

inline constexpr ui::Color kGreen = ui::Color::rgb(60, 200, 90);
inline constexpr ui::Color kAmber = ui::Color::rgb(235, 190, 40);
inline constexpr ui::Color kRed = ui::Color::rgb(235, 70, 60);
inline constexpr ui::Color kGrey = ui::Color::rgb(160, 160, 160);

/// Green within the green tolerance of the target, amber within the amber
/// one, red beyond; grey without a reading.
ui::Color loudness_colour(std::optional<double> reading, LoudnessStandard standard);
/// Red above the true-peak limit, green otherwise; grey without a reading.
ui::Color true_peak_colour(std::optional<double> reading, LoudnessStandard standard);
/// The per-channel peak bar: red above the limit, amber above −18, green.
ui::Color channel_peak_colour(double peak, LoudnessStandard standard);
/// One decimal, or "—" without a reading.
std::string reading_text(std::optional<double> reading);
/// "EBU R128 (-23 LUFS, ≤ -1 dBTP)".
std::string standard_entry(LoudnessStandard standard);

/// Fractions used by the painters: a loudness on the graph (0 bottom, 1
/// top), on the gauge, and a true peak on its bar (−60 to 0 dBTP).
float graph_fraction(double value, LoudnessStandard standard);
float gauge_fraction(double value, LoudnessStandard standard);
float peak_fraction(double peak);

/// One segment of the short-term curve in graph coordinates: x 0 to 1
/// across, y as `graph_fraction`.
struct CurveSegment {
    float x0, y0, x1, y1;
    ui::Color colour;
};
/// Joins every present point to a present predecessor; absent points break
/// the line. Nothing for fewer than two points.
std::vector<CurveSegment> curve_segments(std::span<const std::optional<double>> points,
                                         LoudnessStandard standard);

/// The reading cards per row: 3 from 300 points, else 2.
size_t card_columns(float available_width);

// ---------------------------------------------------------------------------
// Painters

/// The short-term graph, `height` points high, oldest point at the left.
void short_term_graph(ui::Ui& ui, std::span<const std::optional<double>> points, LoudnessStandard standard,
                      float height, std::string_view caption);
/// "M" or "S" and the level gauge.
void gauge_row(ui::Ui& ui, std::string_view letter, std::optional<double> reading, LoudnessStandard standard);
void channel_peak_row(ui::Ui& ui, std::string_view caption, float caption_width, float bar_width,
                      double true_peak, LoudnessStandard standard);

// ---------------------------------------------------------------------------
// Reports

/// Where the report buttons reach outside the window: the save dialog, and
/// the status line for a failure. The App gives its own; tests answer it.
class ReportDesk {
public:
    virtual ~ReportDesk() = default;
    /// Blocks until the operator answers; none when cancelled.
    virtual std::optional<std::filesystem::path> ask_save_path(const ui::SaveFileDialog& request) = 0;
    /// Shows `text` on the status line.
    virtual void report_failure(std::string text) = 0;
};

/// The system's own dialog; a failure goes to the standard error stream
/// only. For hosts without a status line.
ReportDesk& native_report_desk();

/// The App's desk: the window's save dialog and the App's status line.
class ShellReportDesk final : public ReportDesk {
public:
    ShellReportDesk(Shell& shell, std::function<void(std::string)> set_status)
        : shell_(&shell), set_status_(std::move(set_status))
    {
    }
    std::optional<std::filesystem::path> ask_save_path(const ui::SaveFileDialog& request) override;
    void report_failure(std::string text) override { set_status_(std::move(text)); }

private:
    Shell* shell_;
    std::function<void(std::string)> set_status_;
};

/// The media file's name without its last extension; "loudness" without a
/// file name.
std::string report_stem(const std::filesystem::path& media);

/// Writes `content` to the path the operator picks for `request`; a failure
/// is written to the standard error stream as `what`, ": " and the reason,
/// and shown on the status line. False when cancelled or failed.
bool save_text(ReportDesk& desk, const ui::SaveFileDialog& request, std::string_view content,
               std::string_view what);

/// "Copy report", "Save report…" and "Save curve CSV…" for a finished scan.
void report_buttons(ui::Ui& ui, const audio::loudness::LoudnessResult& result, LoudnessStandard standard,
                    ReportDesk& desk);

// ---------------------------------------------------------------------------
// The tab

/// Draws the tab: its grid with the programme and standard choosers, then
/// its body in a vertical scroll area. Reports are saved through `desk`.
void show(ui::Ui& ui, Session& session, ReportDesk& desk);
/// The same with the system's dialog and no status line.
void show(ui::Ui& ui, Session& session);

} // namespace orv::app::loudness_ui
