// The waveform detail job without decoding: widening requests, what is
// sent to the thread, and the columns drawn from a result.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "orv-audio/waveform/detail.h"

namespace {

using namespace orv::audio::waveform;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(WaveformDetailRequest, Widening)
{
    const struct {
        uint64_t first, last;
        DetailWindow window;
    } cases[] = {
        {100000, 110000, {95000, 115000}},     // twice the stretch, centred
        {1000, 5000, {0, 7000}},               // not before 0
        {0, 300000, {0, 192000}},              // a long stretch: its first 192000
        {500, 501, {500, 501}},                // one sample
        {1000000, 1100000, {954000, 1146000}}, // margins shrink so the window stays 192000
        {200000, 392000, {200000, 392000}},
        {std::numeric_limits<uint64_t>::max() - 10,
         std::numeric_limits<uint64_t>::max(),
         {std::numeric_limits<uint64_t>::max() - 15, std::numeric_limits<uint64_t>::max()}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(widen_request(c.first, c.last), c.window) << c.first << ".." << c.last;
}

/// A job whose thread is the test: it reads what `request_detail` sends.
struct Harness {
    Harness()
    {
        auto [tx, rx] = lum::make_channel<DetailWindow>();
        job.emplace(std::move(tx), std::make_shared<DetailSlot>(nullptr), progress);
        sent.emplace(std::move(rx));
    }
    std::vector<DetailWindow> drain()
    {
        std::vector<DetailWindow> out;
        while (auto w = sent->try_recv())
            out.push_back(*w);
        return out;
    }
    std::shared_ptr<DetailProgress> progress = std::make_shared<DetailProgress>();
    std::optional<DetailJob> job;
    std::optional<lum::Receiver<DetailWindow>> sent;
};

TEST(WaveformDetailRequest, SendsOnlyWhatTheLastWindowLacks)
{
    Harness h;
    request_detail(*h.job, 100000, 110000);
    EXPECT_EQ(h.drain(), (std::vector<DetailWindow>{{95000, 115000}}));
    request_detail(*h.job, 96000, 114000); // inside the last window
    request_detail(*h.job, 95000, 115000); // its very edges
    EXPECT_TRUE(h.drain().empty());
    request_detail(*h.job, 94999, 100000); // one sample before it; margins round down
    EXPECT_EQ(h.drain(), (std::vector<DetailWindow>{{92499, 102500}}));

    // A stretch longer than a window is never contained: sent every time.
    request_detail(*h.job, 0, 300000);
    request_detail(*h.job, 0, 300000);
    EXPECT_EQ(h.drain(), (std::vector<DetailWindow>{{0, 192000}, {0, 192000}}));
}

TEST(WaveformDetailRequest, SendingToAnEndedThreadIsHarmless)
{
    Harness h;
    h.sent.reset(); // the thread has gone
    request_detail(*h.job, 10, 20);
    request_detail(*h.job, 5000, 6000);
    EXPECT_FALSE(detail_result(*h.job));
}

TEST(WaveformDetailRequest, AnAnswerIsAwaitedOnlyWhileOneIsOwed)
{
    // The timeline polls for detail while this holds: it must turn false
    // once every window sent is finished, whatever the answer held, and
    // when the thread has gone.
    Harness h;
    EXPECT_FALSE(detail_awaited(*h.job)) << "nothing was asked";
    request_detail(*h.job, 100000, 110000);
    EXPECT_TRUE(detail_awaited(*h.job));
    request_detail(*h.job, 100000, 110000); // contained: not sent again
    request_detail(*h.job, 500000, 510000);
    EXPECT_EQ(h.drain().size(), 2u);
    h.progress->answered = 1; // the first served, the second still read
    EXPECT_TRUE(detail_awaited(*h.job));
    h.progress->answered = 2; // answered, even with nothing published
    EXPECT_FALSE(detail_awaited(*h.job));
    EXPECT_FALSE(detail_result(*h.job));

    request_detail(*h.job, 0, 1000);
    EXPECT_TRUE(detail_awaited(*h.job));
    h.progress->ended = true; // a thread that ended owes nothing
    EXPECT_FALSE(detail_awaited(*h.job));

    Harness gone;
    gone.sent.reset(); // a send that fails is owed no answer
    request_detail(*gone.job, 10, 20);
    EXPECT_FALSE(detail_awaited(*gone.job));
}

TEST(WaveformDetailResult, Covers)
{
    DetailResult result{{std::vector<float>(1000), std::vector<float>(1000)}, 5000};
    EXPECT_TRUE(result.covers(5000, 6000));
    EXPECT_TRUE(result.covers(5500, 5501));
    EXPECT_FALSE(result.covers(4999, 5500)); // starts after first
    EXPECT_FALSE(result.covers(5000, 6001)); // ends before last
    const DetailResult empty{{}, 5000};
    EXPECT_TRUE(empty.covers(5000, 5000));
    EXPECT_FALSE(empty.covers(5000, 5001));
}

/// Samples 0, 1, 2, ... so that a column's range names its samples.
DetailResult counting(size_t n, uint64_t start)
{
    DetailResult result{{std::vector<float>(n)}, start};
    for (size_t i = 0; i < n; ++i)
        result.channels[0][i] = float(i);
    return result;
}

TEST(WaveformDetailColumns, SamplesPerColumn)
{
    const DetailResult result = counting(400, 1000);
    const struct {
        double left, per_column;
        float min, max; // of column 0
    } cases[] = {
        {1000.0, 40.0, 0, 39},    // 40 samples from a whole position
        {1000.5, 40.0, 0, 40},    // 41 otherwise
        {1010.0, 0.25, 10, 10},   // one sample
        {1010.9, 0.25, 10, 11},   // two where it straddles samples
        {990.0, 20.0, 0, 9},      // starts before the result: from its first sample
        {1399.5, 10.0, 399, 399}, // runs past the end: what there is
    };
    for (const auto& c : cases) {
        const auto columns = detail_columns(result, 0, c.left, c.per_column, 1);
        ASSERT_EQ(columns.size(), 1u);
        ASSERT_TRUE(columns[0]) << c.left;
        EXPECT_EQ(columns[0]->min, c.min) << c.left << " / " << c.per_column;
        EXPECT_EQ(columns[0]->max, c.max) << c.left << " / " << c.per_column;
    }
}

TEST(WaveformDetailColumns, InvalidColumns)
{
    const DetailResult result = counting(100, 1000);
    // Before the result, inside it, then past its end.
    const auto columns = detail_columns(result, 0, 900.0, 50.0, 6);
    ASSERT_EQ(columns.size(), 6u);
    EXPECT_FALSE(columns[0]); // 900..950
    EXPECT_FALSE(columns[1]); // 950..1000: its right edge only touches the start
    EXPECT_TRUE(columns[2]);
    EXPECT_TRUE(columns[3]);
    EXPECT_FALSE(columns[4]); // 1100..: past the samples
    EXPECT_EQ(detail_columns(result, 1, 1000.0, 10.0, 4), std::vector<DetailColumn>(4));
    EXPECT_TRUE(detail_columns(result, 0, 1000.0, 10.0, 0).empty());
}

TEST(WaveformDetailColumns, NaNSamplesAreIgnored)
{
    DetailResult result{{{0.25f, kNaN, -0.5f, kNaN, kNaN}}, 0};
    const auto columns = detail_columns(result, 0, 0.0, 3.0, 2);
    ASSERT_TRUE(columns[0] && columns[1]);
    EXPECT_EQ(columns[0]->min, -0.5f);
    EXPECT_EQ(columns[0]->max, 0.25f);
    EXPECT_EQ(columns[1]->min, std::numeric_limits<float>::infinity()); // nothing but NaN
    EXPECT_EQ(columns[1]->max, -std::numeric_limits<float>::infinity());
}

} // namespace
