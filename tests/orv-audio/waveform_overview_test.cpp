// The waveform overview over plain sample blocks: the level pyramid, the
// dropout rule, the columns drawn from it and the snapshot.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "orv-audio/waveform/levels.h"
#include "orv-audio/waveform/overview.h"

namespace {

using namespace orv::audio::waveform;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

WaveOverview make_overview(size_t channels, uint64_t min_run)
{
    WaveOverview overview;
    for (size_t k = 0; k < channels; ++k)
        overview.channels.push_back(new_channel("ch " + std::to_string(k + 1), k));
    overview.min_run = min_run;
    overview.rate = 48000;
    return overview;
}

/// Feeds `samples` in blocks of `block` frames, then closes the open bins
/// as the job does at the end.
void feed(WaveOverview& overview, const std::vector<float>& samples, size_t channels, size_t block)
{
    for (size_t at = 0; at < samples.size(); at += block * channels) {
        const size_t n = std::min(block * channels, samples.size() - at);
        analyse_block(overview, std::span(samples).subspan(at, n), channels);
    }
    for (ChannelOverview& channel : overview.channels)
        finish_bin(channel);
}

/// One channel: loud (0.5) except for the quiet stretches given as
/// [start, end) sample ranges.
std::vector<float> tone_with_gaps(size_t length, std::initializer_list<Dropout> gaps, float quiet = 0.0f)
{
    std::vector<float> samples(length, 0.5f);
    for (const Dropout& gap : gaps)
        std::fill(samples.begin() + long(gap.start), samples.begin() + long(gap.end), quiet);
    return samples;
}

TEST(WaveformPyramid, ThousandSamplesMakeThreeLevels)
{
    WaveOverview overview = make_overview(1, 1);
    feed(overview, std::vector<float>(1000, 0.25f), 1, 1000);
    const auto& levels = overview.channels[0].levels;
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0].size(), 4u); // the last of 232 samples
    EXPECT_EQ(levels[1].size(), 2u);
    EXPECT_EQ(levels[2].size(), 1u);
    EXPECT_EQ(overview.position, 1000u);
    EXPECT_EQ(overview.channels[0].bin.count, 0u);
}

TEST(WaveformPyramid, BinsHoldPeakAndRmsOfTheirSamples)
{
    // A ramp whose level changes from bin to bin; every bin checked against
    // a direct computation over its 256 samples, and every merged bin
    // against its two children.
    std::vector<float> samples(256 * 8 + 100);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(std::sin(double(i) * 0.01) * (double(i) / double(samples.size())));
    WaveOverview overview = make_overview(1, 1);
    feed(overview, samples, 1, 333);
    const auto& levels = overview.channels[0].levels;
    ASSERT_EQ(levels[0].size(), 9u);
    for (size_t j = 0; j < levels[0].size(); ++j) {
        const size_t begin = j * 256, end = std::min(samples.size(), begin + 256);
        float peak = 0;
        double squares = 0;
        for (size_t i = begin; i < end; ++i) {
            peak = std::max(peak, std::fabs(samples[i]));
            squares += double(samples[i]) * samples[i];
        }
        EXPECT_EQ(levels[0][j].peak, amplitude_to_byte(peak)) << j;
        EXPECT_EQ(levels[0][j].rms, amplitude_to_byte(float(std::sqrt(squares / double(end - begin))))) << j;
    }
    for (size_t k = 1; k < levels.size(); ++k) {
        ASSERT_EQ(levels[k].size(), levels[k - 1].size() / 2) << k;
        for (size_t j = 0; j < levels[k].size(); ++j) {
            const LevelBin a = levels[k - 1][2 * j], b = levels[k - 1][2 * j + 1];
            EXPECT_EQ(levels[k][j].peak, std::max(a.peak, b.peak));
            EXPECT_EQ(levels[k][j].rms, merge_rms(a.rms, b.rms));
        }
    }
}

TEST(WaveformPyramid, NaNIsQuietAndSpoilsOnlyItsBinsRms)
{
    std::vector<float> samples(512, 0.5f);
    samples[10] = kNaN;
    WaveOverview overview = make_overview(1, 1);
    feed(overview, samples, 1, 512);
    const auto& level0 = overview.channels[0].levels[0];
    ASSERT_EQ(level0.size(), 2u);
    EXPECT_EQ(level0[0].peak, amplitude_to_byte(0.5f)); // peak unchanged by NaN
    EXPECT_EQ(level0[0].rms, 0);
    EXPECT_EQ(level0[1].rms, amplitude_to_byte(0.5f));
    // One quiet sample between loud ones: a run of 1, which min_run 1 reports.
    EXPECT_EQ(overview.channels[0].dropouts, (std::vector<Dropout>{{10, 11}}));
}

TEST(WaveformDropouts, TheRuleOnOneChannel)
{
    constexpr uint64_t kMinRun = 3840;
    const struct {
        const char* what;
        std::vector<float> samples;
        std::vector<Dropout> expected;
    } cases[] = {
        {"exactly min_run", tone_with_gaps(20000, {{5000, 5000 + kMinRun}}), {{5000, 5000 + kMinRun}}},
        {"one sample short", tone_with_gaps(20000, {{5000, 5000 + kMinRun - 1}}), {}},
        {"leading silence", tone_with_gaps(20000, {{0, 8000}, {10000, 15000}}), {{10000, 15000}}},
        {"silence to the end", tone_with_gaps(20000, {{5000, 9000}, {12000, 20000}}), {{5000, 9000}}},
        {"all silent", std::vector<float>(20000, 0.0f), {}},
        {"NaN is quiet", tone_with_gaps(20000, {{5000, 9000}}, kNaN), {{5000, 9000}}},
        {"exactly the threshold is quiet",
         tone_with_gaps(20000, {{5000, 9000}}, -kLoudThreshold),
         {{5000, 9000}}},
        {"just above the threshold is sound",
         tone_with_gaps(20000, {{5000, 9000}}, std::nextafter(kLoudThreshold, 1.0f)),
         {}},
        {"-90 dBFS as a float lies above the threshold",
         tone_with_gaps(20000, {{5000, 9000}}, float(std::pow(10.0, -4.5))),
         {}},
    };
    for (const auto& c : cases) {
        // Block sizes that split the runs anywhere must not change the result.
        for (size_t block : {size_t(20000), size_t(1024), size_t(1), size_t(3839)}) {
            WaveOverview overview = make_overview(1, kMinRun);
            feed(overview, c.samples, 1, block);
            EXPECT_EQ(overview.channels[0].dropouts, c.expected) << c.what << ", blocks of " << block;
            EXPECT_EQ(overview.position, c.samples.size());
        }
    }
}

TEST(WaveformDropouts, EachChannelIsJudgedAlone)
{
    // Three channels: a gap in channel 0 only, the same gap in channels 1
    // and 2, and a second gap in channel 2.
    const auto ch0 = tone_with_gaps(30000, {{4000, 9000}});
    const auto ch1 = tone_with_gaps(30000, {{12000, 16000}});
    const auto ch2 = tone_with_gaps(30000, {{12000, 16000}, {20000, 25000}});
    std::vector<float> interleaved;
    for (size_t i = 0; i < 30000; ++i)
        interleaved.insert(interleaved.end(), {ch0[i], ch1[i], ch2[i]});
    interleaved.push_back(0.5f); // a trailing partial frame is ignored

    WaveOverview overview = make_overview(3, 3840);
    feed(overview, interleaved, 3, 4096);
    EXPECT_EQ(overview.position, 30000u);
    EXPECT_EQ(overview.channels[0].dropouts, (std::vector<Dropout>{{4000, 9000}}));
    EXPECT_EQ(overview.channels[1].dropouts, (std::vector<Dropout>{{12000, 16000}}));
    EXPECT_EQ(overview.channels[2].dropouts, (std::vector<Dropout>{{12000, 16000}, {20000, 25000}}));
    EXPECT_EQ(
        all_dropouts(overview),
        (std::vector<DropoutRun>{{0, 4000, 9000}, {1, 12000, 16000}, {2, 12000, 16000}, {2, 20000, 25000}}));
}

TEST(WaveformDropouts, FewerRecordsThanDecodedChannels)
{
    // Only the first channels of a wider block are analysed; the stride
    // stays the block's.
    std::vector<float> interleaved;
    const auto ch0 = tone_with_gaps(10000, {{2000, 6000}});
    for (size_t i = 0; i < 10000; ++i)
        interleaved.insert(interleaved.end(), {ch0[i], 0.0f, 0.5f});
    WaveOverview overview = make_overview(1, 100);
    feed(overview, interleaved, 3, 999);
    EXPECT_EQ(overview.channels[0].dropouts, (std::vector<Dropout>{{2000, 6000}}));
}

TEST(WaveformDropouts, AllDropoutsSortsByStartThenChannel)
{
    WaveOverview overview = make_overview(2, 1);
    overview.channels[1].dropouts = {{100, 4000}};
    overview.channels[0].dropouts = {{100, 5000}, {50, 4000}};
    EXPECT_EQ(all_dropouts(overview),
              (std::vector<DropoutRun>{{0, 50, 4000}, {0, 100, 5000}, {1, 100, 4000}}));
}

TEST(WaveformSnapshot, LeavesTheHeavyPartsOut)
{
    WaveOverview overview = make_overview(2, 100);
    overview.start_time = 1.5;
    overview.status = OverviewStatus::failed("FFmpeg: Invalid data found when processing input");
    feed(overview, tone_with_gaps(2 * 5000, {{1000, 3000}}), 2, 5000);
    analyse_block(overview, std::vector<float>(20, 0.0f), 2); // leaves a quiet run open

    const WaveOverview light = overview_snapshot(overview);
    EXPECT_EQ(light.start_time, 1.5);
    EXPECT_EQ(light.status, overview.status);
    EXPECT_EQ(light.position, overview.position);
    EXPECT_EQ(light.min_run, 100u);
    EXPECT_EQ(light.rate, 48000u);
    ASSERT_EQ(light.channels.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(light.channels[k].name, overview.channels[k].name);
        EXPECT_EQ(light.channels[k].track, k);
        EXPECT_TRUE(light.channels[k].has_sound);
        EXPECT_TRUE(light.channels[k].dropouts.empty());
        EXPECT_EQ(light.channels[k].levels, (std::vector<std::vector<LevelBin>>{{}}));
        EXPECT_FALSE(light.channels[k].quiet_since);
        EXPECT_EQ(light.channels[k].bin.count, 0u);
    }
}

/// Bins with distinct bytes, to see which ones a column took.
std::vector<LevelBin> numbered_bins(size_t n)
{
    std::vector<LevelBin> bins;
    for (size_t j = 0; j < n; ++j)
        bins.push_back({uint8_t(10 + j), uint8_t(10 + j)});
    return bins;
}

TEST(WaveformColumns, RenderColumnsEdges)
{
    const auto bins = numbered_bins(4); // positions 0 to 1024
    // Columns of 100 samples from -250: two before 0, then the bins, then
    // past the end.
    const auto columns = render_columns(bins, 256, -250.0, 100.0, 15);
    ASSERT_EQ(columns.size(), 15u);
    EXPECT_FALSE(columns[0]); // -250..-150
    EXPECT_FALSE(columns[1]); // -150..-50
    ASSERT_TRUE(columns[2]);  // -50..50 starts at bin 0
    EXPECT_EQ(columns[2]->peak, 10);
    ASSERT_TRUE(columns[4]); // 150..250 lies in bin 0
    EXPECT_EQ(*columns[4], bins[0]);
    ASSERT_TRUE(columns[5]); // 250..350 straddles bins 0 and 1
    EXPECT_EQ(columns[5]->peak, 11);
    EXPECT_EQ(columns[5]->rms, merge_rms(10, 11));
    EXPECT_EQ(columns[12]->peak, 13); // 950..1050: bin 3, the level ends at 1024
    EXPECT_FALSE(columns[13]);        // 1050..: past the level
    EXPECT_FALSE(columns[14]);
    EXPECT_EQ(render_columns({}, 256, 0.0, 10.0, 3), std::vector<OverviewColumn>(3));
}

TEST(WaveformColumns, ColumnTakesPowerMeanOfItsBins)
{
    const std::vector<LevelBin> bins{{200, 255}, {100, 0}, {50, 0}, {250, 0}};
    const auto columns = render_columns(bins, 256, 0.0, 1024.0, 1);
    ASSERT_TRUE(columns[0]);
    EXPECT_EQ(columns[0]->peak, 250);
    EXPECT_EQ(columns[0]->rms, amplitude_to_byte(0.5f)); // sqrt(1/4) of full scale
}

TEST(WaveformColumns, LevelChoiceFollowsTheColumnWidth)
{
    // 64 level-0 bins of full peak with a distinct RMS per bin: every level
    // has its own bytes, so the column shows which level was read.
    WaveOverview overview = make_overview(1, 1);
    std::vector<float> samples(256 * 64);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i / 256) % 2 ? 1.0f : 0.01f;
    feed(overview, samples, 1, 4096);
    const ChannelOverview& channel = overview.channels[0];
    ASSERT_EQ(channel.levels.size(), 7u);

    const struct {
        double per_column;
        size_t level;
    } cases[] = {{100.0, 0}, {511.0, 0}, {512.0, 1}, {1023.0, 1}, {1024.0, 2}, {16384.0, 6}, {1e9, 6}};
    for (const auto& c : cases) {
        const size_t k = c.level;
        const auto want = render_columns(channel.levels[k], 256u << k, 0.0, c.per_column, 4);
        EXPECT_EQ(channel_columns(channel, 0.0, 4 * c.per_column, 4), want) << c.per_column;
    }
    // A degenerate window still gives its columns.
    EXPECT_EQ(channel_columns(channel, 5.0, 5.0, 3).size(), 3u);
    EXPECT_EQ(channel_columns(channel, 0.0, 1000.0, 0).size(), 0u);
}

TEST(WaveformColumns, EmptyHigherLevelIsNotChosen)
{
    // Two bins make level 1 with one bin; level 2 exists only once a pair
    // of level-1 bins does.
    WaveOverview overview = make_overview(1, 1);
    feed(overview, std::vector<float>(512, 0.5f), 1, 512);
    ASSERT_EQ(overview.channels[0].levels.size(), 2u);
    const auto columns = channel_columns(overview.channels[0], 0.0, 8192.0, 1);
    EXPECT_EQ(columns, render_columns(overview.channels[0].levels[1], 512, 0.0, 8192.0, 1));
}

} // namespace
