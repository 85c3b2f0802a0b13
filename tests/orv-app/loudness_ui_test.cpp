// The Loudness tab's standards and colour rules, the graph and gauge
// arithmetic, the card layout, the report file names, and saving a report:
// the file written as a whole, a cancelled dialog, and a failed write that
// reaches the status line as well as the error stream.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "lum-platform/files.h"
#include "orv-app/ui/loudness/loudness_tab.h"
#include "orv-ui/dialogs.h"
#include "support/samples.h"

namespace orv::app::loudness_ui {
namespace {

constexpr auto kEbu = LoudnessStandard::EbuR128;
constexpr auto kAtsc = LoudnessStandard::AtscA85;

TEST(LoudnessRules, ReadingsAreColouredByTheChosenStandard)
{
    struct Case {
        LoudnessStandard standard;
        double value;
        ui::Color colour;
    };
    const Case cases[] = {
        {kEbu, -23.4, kGreen},  {kEbu, -22.5, kGreen},  {kEbu, -21.5, kAmber}, {kEbu, -20.9, kRed},
        {kAtsc, -22.5, kGreen}, {kAtsc, -21.5, kAmber}, {kAtsc, -18.5, kRed},  {kAtsc, -29, kAmber},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loudness_colour(c.value, c.standard), c.colour) << int(c.standard) << " " << c.value;
    EXPECT_EQ(loudness_colour(std::nullopt, kEbu), kGrey);

    // −1.5 dBTP passes R128 and fails A/85.
    EXPECT_EQ(true_peak_colour(-1.5, kEbu), kGreen);
    EXPECT_EQ(true_peak_colour(-1.5, kAtsc), kRed);
    EXPECT_EQ(true_peak_colour(-1.0, kEbu), kGreen); // at the limit is not above it
    EXPECT_EQ(true_peak_colour(std::nullopt, kAtsc), kGrey);

    // A channel at the limit is amber (above −18); silence an empty green bar.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(channel_peak_colour(-1, kEbu), kAmber);
    EXPECT_EQ(channel_peak_colour(-0.9, kEbu), kRed);
    EXPECT_EQ(channel_peak_colour(-20, kEbu), kGreen);
    EXPECT_EQ(channel_peak_colour(-inf, kEbu), kGreen);
    EXPECT_EQ(peak_fraction(-inf), 0);
    EXPECT_EQ(peak_fraction(0), 1);
}

TEST(LoudnessRules, TextsOfReadingsAndStandards)
{
    EXPECT_EQ(reading_text(std::nullopt), "—");
    EXPECT_EQ(reading_text(-23.04), "-23.0");
    EXPECT_EQ(standard_entry(kEbu), "EBU R128 (-23 LUFS, ≤ -1 dBTP)");
    EXPECT_EQ(standard_entry(kAtsc), "ATSC A/85 (-24 LKFS, ≤ -2 dBTP)");
    EXPECT_EQ(card_columns(299), 2u);
    EXPECT_EQ(card_columns(300), 3u);
}

TEST(LoudnessGraph, ScalesBandsAndCurveBreaks)
{
    // The target sits at three quarters of the graph; the band is ± the
    // green tolerance; labels at 0.25, 0.5 and 0.875.
    EXPECT_FLOAT_EQ(graph_fraction(-23, kEbu), 0.75f);
    EXPECT_FLOAT_EQ(graph_fraction(-23.5, kEbu), 0.7375f);
    EXPECT_FLOAT_EQ(graph_fraction(-26, kAtsc), 0.7f);
    const StandardSpec& ebu = standard_spec(kEbu);
    EXPECT_FLOAT_EQ(graph_fraction(ebu.graph_labels[0], kEbu), 0.25f);
    EXPECT_FLOAT_EQ(graph_fraction(ebu.graph_labels[2], kEbu), 0.875f);
    EXPECT_EQ(graph_fraction(-80, kEbu), 0);
    EXPECT_EQ(graph_fraction(0, kEbu), 1);
    // Gauge: EBU band 0.65 to 0.6833, A/85 0.6 to 0.7333; above −13 fills it.
    EXPECT_FLOAT_EQ(gauge_fraction(-23.5, kEbu), 0.65f);
    EXPECT_NEAR(gauge_fraction(-22.5, kEbu), 0.68333334f, 1e-6);
    EXPECT_FLOAT_EQ(gauge_fraction(-26, kAtsc), 0.6f);
    EXPECT_EQ(gauge_fraction(-10, kEbu), 1);

    using Points = std::vector<std::optional<double>>;
    EXPECT_TRUE(curve_segments(Points{-23.0}, kEbu).empty());
    // A lone present point between absent ones draws nothing; the segment
    // takes the colour of its later point.
    const Points points{-23.0, -30.0, std::nullopt, -23.0, std::nullopt, -20.0, -23.0};
    const std::vector<CurveSegment> segments = curve_segments(points, kEbu);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_FLOAT_EQ(segments[0].x0, 0);
    EXPECT_FLOAT_EQ(segments[0].x1, 1.0f / 6);
    EXPECT_EQ(segments[0].colour, kRed);
    EXPECT_FLOAT_EQ(segments[1].x0, 5.0f / 6);
    EXPECT_FLOAT_EQ(segments[1].x1, 1);
    EXPECT_EQ(segments[1].colour, kGreen);
}

TEST(LoudnessReports, StemOfTheMediaName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/media/news.mxf", "news"},
        {"archive.final.mov", "archive.final"},
        {"/x/.hidden", ".hidden"},
        {"/media/", "loudness"},
        {"", "loudness"},
        {"clip", "clip"},
    };
    for (const auto& [path, stem] : cases)
        EXPECT_EQ(report_stem(path), stem) << path;
}

/// Answers the save dialog and records the status line.
class ScriptedDesk final : public ReportDesk {
public:
    std::optional<std::filesystem::path> answer;
    std::vector<ui::SaveFileDialog> asked;
    std::vector<std::string> failures;

    std::optional<std::filesystem::path> ask_save_path(const ui::SaveFileDialog& request) override
    {
        asked.push_back(request);
        return answer;
    }
    void report_failure(std::string text) override { failures.push_back(std::move(text)); }
};

ui::SaveFileDialog text_dialog()
{
    ui::SaveFileDialog dialog;
    dialog.file_name = "news-loudness.txt";
    dialog.filters.push_back({"Text", {"txt"}});
    return dialog;
}

TEST(LoudnessReports, SavingReplacesTheFileAndFailuresReachTheStatusLine)
{
    const std::filesystem::path dir = test::temp_dir();
    ScriptedDesk desk;

    // Cancelled: nothing written, nothing reported.
    EXPECT_FALSE(save_text(desk, text_dialog(), "report", "save report"));
    EXPECT_TRUE(desk.failures.empty());
    ASSERT_EQ(desk.asked.size(), 1u);
    EXPECT_EQ(desk.asked[0].file_name, "news-loudness.txt");

    // Written whole, over an existing longer file.
    desk.answer = dir / "news-loudness.txt";
    ASSERT_TRUE(lum::platform::write_file_atomic(*desk.answer, std::string(100, 'x')));
    EXPECT_TRUE(save_text(desk, text_dialog(), "Integrated -23.0 LUFS\n", "save report"));
    const auto written = lum::platform::read_file(*desk.answer);
    ASSERT_TRUE(written);
    EXPECT_EQ(std::string(written->begin(), written->end()), "Integrated -23.0 LUFS\n");

    // A folder that does not exist: the error stream and the status line.
    desk.answer = dir / "missing" / "news-loudness.txt";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_text(desk, text_dialog(), "report", "save report"));
    const std::string stderr_text = testing::internal::GetCapturedStderr();
    ASSERT_EQ(desk.failures.size(), 1u);
    EXPECT_TRUE(desk.failures[0].starts_with("save report: ")) << desk.failures[0];
    EXPECT_GT(desk.failures[0].size(), std::string("save report: ").size());
    EXPECT_EQ(stderr_text, desk.failures[0] + "\n");
    EXPECT_FALSE(std::filesystem::exists(*desk.answer));
}

} // namespace
} // namespace orv::app::loudness_ui
