// orv-probe cues over the TTML samples, checked against ttconv's SRT output:
// at every moment the same lines of text are on screen, and they change at
// the same times (SRT counts in milliseconds).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "support/caption_texts.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace orv::captions {
namespace {

struct Shown {
    double start = 0;
    double end = 0;
    std::vector<std::string> lines;
};

std::vector<Shown> probe_cues(const std::filesystem::path& file)
{
    const auto run = test::run_probe({"cues", file.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<Shown> cues;
    for (const std::string_view line : lum::split_lines(run.out)) {
        const auto json = nlohmann::json::parse(line);
        Shown shown{json["start"].get<double>(), json["end"].get<double>(), {}};
        const std::string text_lines = json["text"].get<std::string>();
        for (const std::string_view text : lum::split(text_lines, '\n'))
            shown.lines.emplace_back(text);
        cues.push_back(std::move(shown));
    }
    return cues;
}

double srt_time(std::string_view text)
{
    // HH:MM:SS,mmm
    const auto number = [&](size_t pos, size_t n) { return double(*lum::parse_u64(text.substr(pos, n))); };
    return number(0, 2) * 3600 + number(3, 2) * 60 + number(6, 2) + number(9, 3) / 1000;
}

std::vector<Shown> ttconv_cues(const std::filesystem::path& file)
{
    const std::filesystem::path srt = test::temp_dir() / (file.filename().string() + ".srt");
    const auto run = test::run_tool(test::python(), {"-m", "ttconv.tt", "convert", "-i", file.string(), "-o",
                                                     srt.string(), "--itype", "TTML", "--otype", "SRT"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const auto text = lum::platform::read_text_file(srt);
    EXPECT_TRUE(text);
    std::vector<Shown> cues;
    if (!text)
        return cues;
    const std::vector<std::string_view> lines = lum::split_lines(*text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t arrow = lines[i].find(" --> ");
        if (arrow == std::string_view::npos)
            continue;
        Shown shown{srt_time(lines[i].substr(0, arrow)), srt_time(lines[i].substr(arrow + 5)), {}};
        while (++i < lines.size() && !lines[i].empty())
            shown.lines.push_back(orv::test::without_tags(lines[i]));
        cues.push_back(std::move(shown));
    }
    return cues;
}

/// The lines on screen at `t`, sorted (ttconv orders regions its own way).
std::vector<std::string> lines_at(const std::vector<Shown>& cues, double t)
{
    std::vector<std::string> lines;
    for (const Shown& cue : cues)
        if (cue.start <= t && t < cue.end)
            lines.insert(lines.end(), cue.lines.begin(), cue.lines.end());
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<double> changes(const std::vector<Shown>& cues)
{
    std::vector<double> times;
    for (const Shown& cue : cues) {
        times.push_back(cue.start);
        times.push_back(cue.end);
    }
    std::sort(times.begin(), times.end());
    return times;
}

bool near_one_of(double t, const std::vector<double>& times)
{
    return std::any_of(times.begin(), times.end(), [&](double u) { return std::abs(t - u) <= 0.0006; });
}

void expect_same_as_ttconv(const std::string& sample)
{
    const auto file = test::sample("ttml/" + sample);
    if (!file)
        GTEST_SKIP() << sample << " is not available";
    const std::vector<Shown> ours = probe_cues(*file);
    const std::vector<Shown> theirs = ttconv_cues(*file);
    ASSERT_FALSE(ours.empty());
    ASSERT_FALSE(theirs.empty());
    const std::vector<double> our_times = changes(ours);
    const std::vector<double> their_times = changes(theirs);
    for (const double t : their_times)
        EXPECT_TRUE(near_one_of(t, our_times)) << sample << ": ttconv changes at " << t;
    for (const double t : our_times)
        EXPECT_TRUE(near_one_of(t, their_times)) << sample << ": we change at " << t;
    // Between neighbouring changes, both show the same lines.
    for (size_t i = 0; i + 1 < their_times.size(); ++i) {
        if (their_times[i + 1] - their_times[i] < 0.002)
            continue;
        const double mid = (their_times[i] + their_times[i + 1]) / 2;
        EXPECT_EQ(lines_at(ours, mid), lines_at(theirs, mid)) << sample << " at " << mid;
    }
}

class TtmlSamples : public ::testing::TestWithParam<const char*> {};

TEST_P(TtmlSamples, AgreeWithTtconv)
{
    ORV_REQUIRE_PYTHON_MODULE("ttconv");
    expect_same_as_ttconv(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Samples, TtmlSamples,
                         ::testing::Values("ebu-tt-d-bidi.xml", "ebu-tt-d-regions.xml", "ebu-tt-d-rows.xml",
                                           "ebu-tt-smpte.xml", "imsc-colour.ttml"));

TEST(TtmlSamplesRules, SequentialContainerPlaysParagraphsInTurn)
{
    // The div is a sequential time container: each paragraph begins where
    // the one before it ended, and lasts the time its own text states. (Its
    // later times pass 99 hours, beyond what the SRT comparison reads.)
    ORV_REQUIRE_SAMPLE(file, "ttml/imsc-time-expressions.ttml");
    const std::vector<Shown> ours = probe_cues(file);
    ASSERT_EQ(ours.size(), 11u);
    double previous_end = 0;
    for (const Shown& cue : ours) {
        ASSERT_EQ(cue.lines.size(), 1u);
        const std::string& text = cue.lines[0];
        EXPECT_NEAR(cue.start, previous_end, 1e-6) << text;
        // "24f = 1.001s": the stated seconds, to the digits given.
        const std::string stated = text.substr(text.rfind(' ') + 1);
        const double seconds = *lum::parse_f64(stated.substr(0, stated.size() - 1));
        EXPECT_NEAR(cue.end - cue.start, seconds, 1e-6 * std::max(1.0, seconds)) << text;
        previous_end = cue.end;
    }
    // The first four agree with ttconv to the millisecond.
    ORV_REQUIRE_PYTHON_MODULE("ttconv");
    const std::vector<Shown> theirs = ttconv_cues(file);
    ASSERT_GE(theirs.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(ours[i].start, theirs[i].start, 0.0006) << theirs[i].lines.at(0);
        EXPECT_NEAR(ours[i].end, theirs[i].end, 0.0006) << theirs[i].lines.at(0);
        EXPECT_EQ(ours[i].lines, theirs[i].lines);
    }
}

TEST(TtmlSamplesRules, AnOlderDraftNamespaceFailsClearly)
{
    // Written in the 2006 draft namespace, which ttconv does not read
    // either: a clear failure, not a file that seems to have no captions.
    ORV_REQUIRE_SAMPLE(file, "ttml/styled.ttml");
    const auto run = test::run_probe({"cues", file.string()});
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("http://www.w3.org/2006/10/ttaf1"), std::string::npos) << run.err;
}

} // namespace
} // namespace orv::captions
