/*
 * Pins how a loudness result reads as text: the full report, its two pass or fail rows and the CSV
 * curve. Each test fills a LoudnessResult by hand, so no audio is measured, and compares whole
 * strings or searches for a line. Several start from one shared stereo result and change the
 * fields under test. The bool argument selects wording and limits: false for EBU R128, true for
 * ATSC A/85.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "lum-platform/files.h"
#include "orv-audio/loudness/report.h"
#include "support/paths.h"

namespace {

using namespace orv::audio::loudness;

// Negative infinity marks a channel without signal. The report prints it as "silent", whereas an
// absent optional prints as a dash.
constexpr double kSilent = -HUGE_VAL;

LoudnessResult stereo_result()
{
    // The values show rounding to one decimal: -23.04 prints as -23.0, -18.96 as -19.0 and the
    // peak -3.04 as -3.0. The second channel is silent, so the maximum must come from the first.
    LoudnessResult r;
    r.integrated = -23.04;
    r.loudness_range = 6.25; // a tie: rounds to the even digit
    r.momentary_max = -18.96;
    r.short_term_max = -20.0;
    r.path = lum::platform::path_from_utf8("/media/Évening news.mxf");
    r.choice_label = "Stereo – Track 1 ch 1+2";
    r.channel_labels = {"L Track 1 ch 1", "R Track 1 ch 2"};
    r.channel_true_peaks = {-3.04, kSilent};
    r.duration_seconds = 30.0;
    return r;
}

TEST(LoudnessReport, TextUnderEbuR128)
{
    EXPECT_EQ(report_text(stereo_result(), false),
              "Loudness report (EBU R128)\n"
              "File: /media/Évening news.mxf\n"
              "Programme: Stereo – Track 1 ch 1+2 (L Track 1 ch 1, R Track 1 ch 2)\n"
              "Duration: 30.000 s\n"
              "\n"
              "Integrated loudness: -23.0 LUFS\n"
              "Loudness range: 6.2 LU\n"
              "True peak (max): -3.0 dBTP\n"
              "  L Track 1 ch 1: -3.0 dBTP\n"
              "  R Track 1 ch 2: silent\n"
              "Max momentary: -19.0 LUFS\n"
              "Max short-term: -20.0 LUFS\n"
              "\n"
              "Integrated loudness: -23.0 LUFS (limit -23.0 ±0.5 LUFS) — PASS\n"
              "True peak: -3.0 dBTP (limit ≤ -1.0 dBTP) — PASS\n");
}

TEST(LoudnessReport, SilentProgramme)
{
    // The loudness fields stay unset and must print as dashes. Without a reading the integrated
    // row fails and its limit drops the tolerance, while a silent peak passes.
    LoudnessResult r;
    r.path = "silence.wav";
    r.choice_label = "Mono – Track 1";
    r.channel_labels = {"M Track 1"};
    r.channel_true_peaks = {kSilent};
    r.duration_seconds = 1.2345;
    EXPECT_EQ(report_text(r, false), "Loudness report (EBU R128)\n"
                                     "File: silence.wav\n"
                                     "Programme: Mono – Track 1 (M Track 1)\n"
                                     "Duration: 1.234 s\n"
                                     "\n"
                                     "Integrated loudness: —\n"
                                     "Loudness range: —\n"
                                     "True peak (max): —\n"
                                     "  M Track 1: silent\n"
                                     "Max momentary: —\n"
                                     "Max short-term: —\n"
                                     "\n"
                                     "Integrated loudness: — (limit -23.0 LUFS) — FAIL\n"
                                     "True peak: silent (limit ≤ -1.0 dBTP) — PASS\n");
}

TEST(LoudnessReport, AtscUsesLkfsThroughout)
{
    LoudnessResult r = stereo_result();
    r.integrated = -26.0;
    const std::string text = report_text(r, true);
    EXPECT_TRUE(text.starts_with("Loudness report (ATSC A/85)\n"));
    EXPECT_NE(text.find("Integrated loudness: -26.0 LKFS\n"), std::string::npos);
    EXPECT_NE(text.find("Max momentary: -19.0 LKFS\n"), std::string::npos);
    EXPECT_NE(text.find("Integrated loudness: -26.0 LKFS (limit -24.0 ±2.0 LKFS) — PASS\n"),
              std::string::npos);
    EXPECT_NE(text.find("True peak: -3.0 dBTP (limit ≤ -2.0 dBTP) — PASS\n"), std::string::npos);
    EXPECT_EQ(text.find("LUFS"), std::string::npos);
}

TEST(LoudnessReport, RowsPassOnTheShownBounds)
{
    struct Case {
        bool atsc;
        std::optional<double> integrated;
        double peak;
        bool integrated_pass;
        bool peak_pass;
    };
    // Both ends of the loudness band pass: -23.5 and -22.5 for -23.0 ±0.5, -26.0 and -22.0 for
    // -24.0 ±2.0. Readings of -23.6, -22.4 and -26.1 lie a tenth outside and fail. A peak equal to
    // its limit passes too.
    const Case cases[] = {
        {false, -23.5, -1.0, true, true},    {false, -22.5, -1.0, true, true},
        {false, -23.6, -0.95, false, false}, {false, -22.4, -1.05, false, true},
        {true, -26.0, -2.0, true, true},     {true, -26.1, -1.9, false, false},
        {true, -22.0, -2.04, true, true},    {false, std::nullopt, kSilent, false, true},
    };
    for (const Case& c : cases) {
        LoudnessResult r = stereo_result();
        r.integrated = c.integrated;
        // The verdict depends on the louder channel; the silent one must not change it.
        r.channel_true_peaks = {c.peak, kSilent};
        const auto rows = result_rows(r, c.atsc);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].pass, c.integrated_pass) << c.atsc << " " << c.integrated.value_or(0);
        EXPECT_EQ(rows[1].pass, c.peak_pass) << c.atsc << " " << c.peak;
    }
    LoudnessResult r = stereo_result();
    r.integrated = -0.04;
    // Three peaks against two labels: the row looks at the peaks alone and picks 0.3. The loudness
    // of -0.04 keeps its sign when rounded to -0.0.
    r.channel_true_peaks = {kSilent, 0.3, -0.0};
    EXPECT_EQ(result_rows(r, false),
              (std::vector<ResultRow>{{"Integrated loudness", "-0.0 LUFS", "-23.0 ±0.5 LUFS", false},
                                      {"True peak", "0.3 dBTP", "≤ -1.0 dBTP", false}}));
    r.integrated.reset();
    // An empty peak list counts as silence, which passes.
    r.channel_true_peaks.clear();
    EXPECT_EQ(result_rows(r, true), (std::vector<ResultRow>{{"Integrated loudness", "—", "-24.0 LKFS", false},
                                                            {"True peak", "silent", "≤ -2.0 dBTP", true}}));
}

TEST(LoudnessReport, ChannelLinesFollowTheShorterList)
{
    LoudnessResult r = stereo_result();
    // Two labels but one peak: the R line is left out and Max momentary follows directly.
    r.channel_true_peaks = {-6.0};
    const std::string text = report_text(r, false);
    EXPECT_NE(text.find("  L Track 1 ch 1: -6.0 dBTP\nMax momentary"), std::string::npos);
}

TEST(LoudnessReport, InvalidUtf8PathIsReplaced)
{
    LoudnessResult r = stereo_result();
    r.path = orv::test::path_with_invalid_text("a", ".wav");
    EXPECT_NE(report_text(r, false).find("File: a\uFFFD.wav\n"), std::string::npos);
}

TEST(LoudnessCsv, CurveLines)
{
    LoudnessResult r;
    EXPECT_EQ(write_csv(r), "seconds,short_term_lufs\n");
    // Times round to one decimal and levels to two, ties going to the even digit: 0.25 becomes 0.2
    // and 0.125 becomes 0.12. A missing level leaves its field empty. Rows keep the curve's order,
    // even where time steps back from 0.3 to 0.25.
    r.curve = {{0.1, -23.4567}, {0.2, std::nullopt}, {0.3, -22.0}, {0.25, -0.004}, {1.0, 0.125}};
    EXPECT_EQ(write_csv(r), "seconds,short_term_lufs\n"
                            "0.1,-23.46\n"
                            "0.2,\n"
                            "0.3,-22.00\n"
                            "0.2,-0.00\n"
                            "1.0,0.12\n");
}

} // namespace
