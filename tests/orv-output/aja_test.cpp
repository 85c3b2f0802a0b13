// orv_aja on its simulated card: warm-up, timecode, audio, completions,
// stop, failed opens and the picture and packets that reach the card.
#include "orv-output/orv_sim.h"
#include "orv-output/sim_fixture.h"
#include "orv_aja/orv_aja.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

using orv::test::Completions;
using orv::test::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::Pair;

// Simulated formats.
constexpr uint32_t k1080i50 = 1;
constexpr uint32_t k1080i5994 = 2;
constexpr uint32_t k720p5994 = 3;
constexpr uint32_t k1080p2997 = 5;
constexpr uint32_t k1080p5994 = 10;
constexpr uint32_t k1080p50 = 12;
// The simulated card is in kInitialTaskMode before an open and must be back in it after a close or
// a failed open; kOemTaskMode is expected only while an output holds the card.
constexpr uint32_t kInitialTaskMode = 1;
constexpr uint32_t kOemTaskMode = 2;
// The field mark sits at bit 27 in both timecode words. Which word carries it depends on the rate
// family, so the tests mask the low and the high word separately.
constexpr uint32_t kBit27 = 1u << 27;

// Fixture around one output on the simulated card. Tests stage pictures, start, and move the
// card's clock by hand with orv_aja_sim_step, then read back what the card recorded. A test that
// closes the output itself must set out_ to null, because TearDown closes whatever out_ still
// holds.
class AjaSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        orv_aja_sim_reset();
        // Clock mode 0 leaves time to orv_aja_sim_step, so the number of ticks is exact. The
        // warm-up and real-time tests switch to mode 1, where the card runs by itself.
        orv_aja_sim_set_clock(0, 1.0);
    }
    void TearDown() override
    {
        // The close comes before the reset and before the members are destroyed: the output
        // reports from a thread of its own through the address of completions_, which must outlive
        // it.
        orv_aja_output_close(out_);
        orv_aja_sim_reset();
    }

    // Opens an output that reports into completions_ and keeps the handle in out_. A previous
    // handle is overwritten, not closed, so loops close it first. On failure the result is null
    // and err_ holds the message; it is zeroed beforehand so that text from an earlier open cannot
    // satisfy a comparison.
    AjaOutput* open(uint32_t format, uint32_t flags, uint32_t channels = 0, int32_t index = 0)
    {
        std::memset(err_, 0, sizeof err_);
        out_ = orv_aja_output_open(index, format, flags, channels, Completions::on_frame, &completions_, err_,
                                   sizeof err_);
        return out_;
    }

    // A failed query is recorded without ending the test, and the caller then gets a zeroed state.
    OrvSimDeviceState state(int32_t index = 0)
    {
        OrvSimDeviceState s{};
        EXPECT_EQ(orv_aja_sim_device_state(index, &s), 0);
        return s;
    }

    // The index counts recorded pictures in playing order and is unrelated to the token: after
    // tokens 10 to 13, frame(4) is the picture with token 14.
    OrvSimFrame frame(int32_t i)
    {
        OrvSimFrame f{};
        EXPECT_EQ(orv_aja_sim_frame(i, &f), 0) << "no recorded frame " << i;
        return f;
    }

    // Warm-up is off by default, so the card holds only what a test stages. Tests about warm-up
    // put their own value over this one.
    ScopedEnv warmup_{"ORV_AJA_WARMUP_FRAMES", "0"};
    Completions completions_;
    AjaOutput* out_ = nullptr;
    char err_[256];
};

// An open plays its whole warm-up before it returns, and the card's counters are read right after.
// The cases cover the default length, text that is only partly a number ("12abc" gives 12, "x5"
// gives 0), and the start of playout, which comes after four pictures or after the last one if
// there are fewer.
TEST_F(AjaSim, WarmUpPlaysOneOrTwoSecondsOfBlackThatIsNeverReported)
{
    struct Case {
        const char* env; // nullptr: unset
        uint32_t current_format;
        uint32_t channels;
        uint64_t frames;
        uint64_t audio;
        uint64_t started_after;
    };
    const Case cases[] = {
        {nullptr, k1080i5994, 0, 30, 0, 4}, // already in the format: ceil(29.97)
        {nullptr, k1080i50, 0, 60, 0, 4},   // another format: two seconds
        {"0", 0, 0, 0, 0, 0},
        {"12abc", 0, 0, 12, 0, 4},
        {"x5", 0, 0, 0, 0, 0},
        {"5", 0, 2, 5, 8008, 4}, // 1601 + 1602 + 1601 + 1602 + 1602 sample frames of silence
        {"3", 0, 0, 3, 0, 3},    // playout starts after the last frame
        {"10", 0, 0, 10, 0, 4},  // and otherwise after the fourth
    };
    // Nobody can call orv_aja_sim_step while the open is still playing its warm-up, so the card
    // has to run on its own clock here.
    orv_aja_sim_set_clock(1, 40.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env == nullptr ? "unset" : c.env);
        // Set again for each case because the previous open left the card in k1080i5994. The
        // length of the default warm-up depends on it: 30 pictures if the format already matches,
        // 60 if it has to change.
        orv_aja_sim_set_current_format(0, c.current_format);
        // A null env has to remove the variable, not merely leave it alone, since the fixture has
        // already set it to "0".
        ScopedEnv env("ORV_AJA_WARMUP_FRAMES",
                      c.env == nullptr ? std::nullopt : std::optional<std::string>(c.env));
        ASSERT_NE(open(k1080i5994, 0, c.channels), nullptr) << err_;
        const OrvSimDeviceState s = state();
        EXPECT_EQ(s.warmup_frames, c.frames);
        EXPECT_EQ(s.warmup_audio, c.audio);
        EXPECT_EQ(s.started_after, c.started_after);
        EXPECT_EQ(s.playing, 0u) << "the output is left initialised but not running";
        orv_aja_output_close(out_);
        out_ = nullptr;
    }
    // Warm-up pictures leave no trace on the caller's side: no completion is reported and no
    // picture is recorded, although the counters above show that they were played.
    EXPECT_TRUE(completions_.reports().empty());
    EXPECT_EQ(orv_aja_sim_frame_count(), 0);
}

// Above 30 frames a second the timecode carries frame pairs: frame 41 becomes 20 with the field
// mark set, frame 40 becomes 20 without it. The readable text keeps the caller's number. An
// interlaced picture carries a second VITC whose mark is set.
TEST_F(AjaSim, Rp188CarriesFramePairsAboveThirtyFramesAndFieldMarksPerFamily)
{
    struct Case {
        uint32_t format;
        TimecodeArg tc;
        uint8_t carried;
        bool vitc1_mark;
        bool vitc2;
        uint32_t mark_low; // field mark bit in the low word of VITC1
        uint32_t mark_high;
        const char* text;
        // VITC1 words written out by hand from the SMPTE 12M bit layout (0: not checked).
        uint32_t low_word = 0;
        uint32_t high_word = 0;
    };
    // How the words are built, for 01:02:03 frame 41: the carried 20 puts its tens digit 2 at bit
    // 8 (0x200), the 3 seconds go to bit 16 (0x30000) and the field mark to bit 27, giving
    // 0x08030200. The high word has 2 minutes at bit 0 and 1 hour at bit 16. In the last case the
    // drop-frame flag is bit 10, so tens digit 2 reads as 6 in 0x05090609.
    const Case cases[] = {
        {k1080p5994, {1, 2, 3, 41, 0}, 20, true, false, kBit27, 0, "01:02:03:41", 0x08030200, 0x00010002},
        {k1080p5994, {1, 2, 3, 40, 0}, 20, false, false, 0, 0, "01:02:03:40"},
        {k1080p50, {10, 0, 59, 41, 0}, 20, true, false, 0, kBit27, "10:00:59:41"},
        {k1080i50, {0, 0, 0, 12, 0}, 12, false, true, 0, 0, "00:00:00:12"},
        // Bit 1 of flags is the caller's own and changes nothing.
        {k1080p2997,
         {23, 59, 59, 29, ORV_TIMECODE_DROP_FRAME | ORV_TIMECODE_SECOND_FLAG},
         29,
         false,
         false,
         0,
         0,
         "23:59:59;29",
         0x05090609,
         0x02030509},
    };
    uint64_t token = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Clears the pictures recorded for the previous case, so that the count is 1 again and
        // frame(0) belongs to this one.
        orv_aja_sim_reset();
        orv_aja_sim_set_clock(0, 1.0);
        ASSERT_NE(open(c.format, ORV_OUTPUT_FLAG_RP188), nullptr) << err_;
        // Null rows with stride 0 stage a picture of zero bytes, enough where only the timecode
        // matters.
        ASSERT_EQ(orv_aja_output_stage(out_, nullptr, 0, token++, nullptr, 0, &c.tc), 0);
        ASSERT_EQ(orv_aja_output_start(out_), 0);
        orv_aja_sim_step(1);
        ASSERT_EQ(orv_aja_sim_frame_count(), 1);
        const OrvSimFrame f = frame(0);
        const OrvSimTimecode& vitc = f.timecode[ORV_SIM_TC_VITC1];
        const OrvSimTimecode& ltc = f.timecode[ORV_SIM_TC_LTC];
        ASSERT_EQ(vitc.present, 1u);
        EXPECT_EQ(vitc.frames, c.carried);
        EXPECT_EQ(vitc.hours, c.tc.hours);
        EXPECT_EQ(vitc.minutes, c.tc.minutes);
        EXPECT_EQ(vitc.seconds, c.tc.seconds);
        EXPECT_EQ(vitc.drop_frame, c.tc.flags & ORV_TIMECODE_DROP_FRAME);
        EXPECT_EQ(vitc.low_word & kBit27, c.mark_low);
        EXPECT_EQ(vitc.high_word & kBit27, c.mark_high);
        EXPECT_EQ(vitc.field_mark != 0, c.vitc1_mark);
        EXPECT_EQ(ltc.low_word, vitc.low_word) << "LTC carries the same value";
        EXPECT_EQ(ltc.high_word, vitc.high_word);
        const OrvSimTimecode& vitc2 = f.timecode[ORV_SIM_TC_VITC2];
        EXPECT_EQ(vitc2.present != 0, c.vitc2);
        if (c.vitc2) {
            EXPECT_EQ(vitc2.frames, c.carried);
            EXPECT_EQ(vitc2.field_mark, 1u);
            EXPECT_EQ(vitc2.high_word & kBit27, kBit27) << "25-frame family: mark in the high word";
        }
        EXPECT_STREQ(f.timecode_text, c.text);
        if (c.low_word != 0) {
            EXPECT_EQ(vitc.low_word, c.low_word);
            EXPECT_EQ(vitc.high_word, c.high_word);
        }
        orv_aja_output_close(out_);
        out_ = nullptr;
    }
}

TEST_F(AjaSim, PictureWithoutTimecodeMarksEverySlotInvalid)
{
    ASSERT_NE(open(k1080p2997, ORV_OUTPUT_FLAG_RP188), nullptr) << err_;
    const TimecodeArg tc{1, 0, 0, 0, 0};
    ASSERT_EQ(orv_aja_output_stage(out_, nullptr, 0, 0, nullptr, 0, &tc), 0);
    // Staged right after a picture with a timecode, so a value left over from that one would show
    // up in frame(1).
    ASSERT_EQ(orv_aja_output_stage(out_, nullptr, 0, 1, nullptr, 0, nullptr), 0);
    ASSERT_EQ(orv_aja_output_start(out_), 0);
    orv_aja_sim_step(2);
    ASSERT_EQ(orv_aja_sim_frame_count(), 2);
    EXPECT_EQ(frame(0).timecode[ORV_SIM_TC_VITC1].present, 1u);
    // The loop runs over a member of a temporary. That is valid because binding the member in the
    // range extends the life of the whole returned record.
    for (const OrvSimTimecode& slot : frame(1).timecode) {
        EXPECT_EQ(slot.present, 0u);
    }
    EXPECT_STREQ(frame(1).timecode_text, "");
}

// With audio on, a picture is transferred by the audio call that follows its stage call, so the
// order is stage, then audio, once per picture. The size limit depends on the channels of the
// card's buffer, not the caller's: 8192 sample frames of 8 channels and 4096 of 16 both come to
// 262144 bytes of 32-bit samples.
TEST_F(AjaSim, AudioIsPaddedToTheBufferChannelsAndBoundedByTheBuffer)
{
    struct Case {
        uint32_t channels;
        uint32_t buffer_channels;
        uint32_t largest;
    };
    for (const Case c : {Case{2, 8, 8192}, Case{8, 8, 8192}, Case{16, 16, 4096}}) {
        SCOPED_TRACE(c.channels);
        orv_aja_sim_reset();
        orv_aja_sim_set_clock(0, 1.0);
        ASSERT_NE(open(k1080p2997, 0, c.channels), nullptr) << err_;
        std::vector<int32_t> samples(size_t{c.largest + 1} * c.channels);
        // Counting from 1 makes each value tell its place, and leaves 0 to mean padding or silence
        // alone.
        std::iota(samples.begin(), samples.end(), 1);
        ASSERT_EQ(orv_aja_output_stage(out_, nullptr, 0, 0, nullptr, 0, nullptr), 0);
        // One sample frame too many is refused without using up the staged picture: the next call
        // still attaches 1602 sample frames to it.
        EXPECT_EQ(orv_aja_output_audio(out_, samples.data(), c.largest + 1), -3);
        ASSERT_EQ(orv_aja_output_audio(out_, samples.data(), 1602), 1602);
        EXPECT_EQ(orv_aja_output_audio(out_, samples.data(), 1602), -2)
            << "the picture was already transferred";
        ASSERT_EQ(orv_aja_output_stage(out_, nullptr, 0, 1, nullptr, 0, nullptr), 0);
        // Exactly the largest size must pass, the other side of the limit refused above.
        ASSERT_EQ(orv_aja_output_audio(out_, samples.data(), c.largest), int64_t{c.largest});
        ASSERT_EQ(orv_aja_output_stage(out_, nullptr, 0, 2, nullptr, 0, nullptr), 0);
        ASSERT_EQ(orv_aja_output_audio(out_, nullptr, 100), 100) << "no samples: silence";
        ASSERT_EQ(orv_aja_output_start(out_), 0);
        orv_aja_sim_step(3);
        uint64_t frames = 0;
        uint32_t carried = 0;
        const int32_t* audio = orv_aja_sim_audio(&frames, &carried);
        ASSERT_EQ(frames, 1602u + c.largest + 100);
        ASSERT_EQ(carried, c.buffer_channels);
        // Checks a spread of sample frames rather than all of them. The step must stay below 100,
        // or it could jump over the silent tail: with 8 buffer channels the tail is 9794 to 9893
        // and only 9797 falls in it.
        for (uint64_t f = 0; f < frames; f += 97) {
            // The second block was read from the start of the samples again. Sample frame 1649 is
            // thus source 47, and with two channels its channel 1 must hold 47 * 2 + 1 + 1 = 96.
            const uint64_t source = f < 1602 ? f : f - 1602;
            const bool silent = f >= 1602 + c.largest;
            for (uint32_t ch = 0; ch < carried; ++ch) {
                const int32_t expected =
                    ch < c.channels && !silent ? int32_t(source * c.channels + ch + 1) : 0;
                ASSERT_EQ(audio[f * carried + ch], expected) << "sample frame " << f << " channel " << ch;
            }
        }
        EXPECT_EQ(frame(0).audio_frames, 1602u);
        // audio_first is a running position: the second picture's sound begins where the 1602
        // sample frames of the first end.
        EXPECT_EQ(frame(1).audio_first, 1602u);
        orv_aja_output_close(out_);
        out_ = nullptr;
    }
}

// A tick with nothing queued repeats the picture on air and counts as one drop. The next picture
// is then reported late, even though it was staged only after the gap, and the one behind it is on
// time again.
TEST_F(AjaSim, CompletionsFollowTransferOrderAndTheFrameAfterADropIsLate)
{
    ASSERT_NE(open(k1080p2997, 0), nullptr) << err_;
    for (uint64_t token = 10; token < 14; ++token) {
        ASSERT_EQ(orv_aja_output_stage(out_, nullptr, 0, token, nullptr, 0, nullptr), 0);
    }
    ASSERT_EQ(orv_aja_output_start(out_), 0);
    orv_aja_sim_step(4);
    orv_aja_sim_step(1); // nothing left: the card repeats a frame
    ASSERT_EQ(orv_aja_output_stage(out_, nullptr, 0, 14, nullptr, 0, nullptr), 0);
    ASSERT_EQ(orv_aja_output_stage(out_, nullptr, 0, 15, nullptr, 0, nullptr), 0);
    orv_aja_sim_step(2);
    // Reports arrive from another thread, so the test waits for all six before it reads them.
    ASSERT_TRUE(completions_.wait_for(6));
    EXPECT_THAT(completions_.tokens(),
                ElementsAre(Pair(10, ORV_COMPLETION_COMPLETED), Pair(11, ORV_COMPLETION_COMPLETED),
                            Pair(12, ORV_COMPLETION_COMPLETED), Pair(13, ORV_COMPLETION_COMPLETED),
                            Pair(14, ORV_COMPLETION_DISPLAYED_LATE), Pair(15, ORV_COMPLETION_COMPLETED)));
    for (const Completions::Report& r : completions_.reports()) {
        EXPECT_NE(r.thread, std::this_thread::get_id()) << "reports come from the output's own thread";
    }
    ASSERT_EQ(orv_aja_sim_frame_count(), 6);
    EXPECT_EQ(frame(4).token, 14u);
    // Ticks count from 0: tokens 10 to 13 take 0 to 3, the repeat takes 4, and token 14 goes on
    // air at 5.
    EXPECT_EQ(frame(4).on_air, 5u) << "on air after the repeated frame";
    EXPECT_EQ(orv_aja_sim_dropped(), 1u);
}

// The output is stopped without having been started, so all four pictures are still queued and
// must come back as flushed. The handle stays usable after that.
TEST_F(AjaSim, StopFlushesQueuedTokensInOrderOnTheCallersThreadAndStartMayFollow)
{
    ASSERT_NE(open(k1080p2997, 0), nullptr) << err_;
    for (uint64_t token = 0; token < 4; ++token) {
        ASSERT_EQ(orv_aja_output_stage(out_, nullptr, 0, token, nullptr, 0, nullptr), 0);
    }
    uint32_t frames = 0;
    // Starts at a value other than zero, so the check shows that the call really wrote it.
    uint32_t samples = 9;
    orv_aja_output_buffered(out_, &frames, &samples);
    EXPECT_EQ(frames, 4u);
    EXPECT_EQ(samples, 0u) << "audio is off";
    orv_aja_output_stop(out_);
    // Read without waiting: stop reports the flushed tokens from inside the call, on this thread.
    const std::vector<Completions::Report> flushed = completions_.reports();
    ASSERT_EQ(flushed.size(), 4u);
    for (uint64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(flushed[i].token, i);
        EXPECT_EQ(flushed[i].status, ORV_COMPLETION_FLUSHED);
        EXPECT_EQ(flushed[i].thread, std::this_thread::get_id());
    }
    ASSERT_EQ(orv_aja_output_stage(out_, nullptr, 0, 20, nullptr, 0, nullptr), 0);
    ASSERT_EQ(orv_aja_output_start(out_), 0);
    orv_aja_sim_step(1);
    // The count includes the four flushed reports; the fifth is the picture played after the
    // restart.
    ASSERT_TRUE(completions_.wait_for(5));
    EXPECT_THAT(completions_.tokens().back(), Pair(20, ORV_COMPLETION_COMPLETED));
}

// Each case breaks one step of opening. Whatever had been done by then must be undone: the claim,
// the task mode and a warm-up already playing. Defaults describe an open that would succeed, so a
// case names only what makes it fail.
TEST_F(AjaSim, EveryFailedOpenReleasesTheCardAndRestoresItsTaskMode)
{
    struct Case {
        const char* message;
        int32_t index = 0;
        uint32_t format = k1080i5994;
        uint32_t flags = 0;
        uint32_t channels = 0;
        uint32_t fail_op = 0;
        uint32_t fail_after = 0;
        const char* warmup = "0";
    };
    // Device 1 is the lesser card, with no room for 16 audio channels and no ANC inserter. The
    // last two cases fail the same operation under different messages: without audio the stage
    // call transfers the picture, with audio the audio call does. In the first of them four of
    // five transfers succeed, enough for playout to have started.
    const Case cases[] = {
        {.message = "AJA device not found", .index = 5},
        {.message = "AJA device not found", .fail_op = ORV_SIM_OP_AJA_OPEN},
        {.message = "video format not available on this device", .format = 999},
        {.message = "unsupported audio channel count", .channels = 6},
        {.message = "device can't embed that many audio channels", .index = 1, .channels = 16},
        {.message = "the AJA device is in use by another app (close AJA Control Room or other players)",
         .fail_op = ORV_SIM_OP_AJA_CLAIM},
        {.message = "SetVideoFormat failed", .fail_op = ORV_SIM_OP_AJA_SET_FORMAT},
        {.message = "SetFrameBufferFormat failed", .fail_op = ORV_SIM_OP_AJA_FRAME_FORMAT},
        {.message = "DMAWriteFrame failed", .fail_op = ORV_SIM_OP_AJA_DMA},
        {.message = "routing FrameStore 1 to SDI 1 failed", .fail_op = ORV_SIM_OP_AJA_ROUTE},
        {.message = "device has no ANC inserter", .index = 1, .flags = ORV_OUTPUT_FLAG_ANC},
        {.message = "AutoCirculateInitForOutput failed", .fail_op = ORV_SIM_OP_AJA_INIT},
        {.message = "warm-up: AutoCirculateStart failed", .fail_op = ORV_SIM_OP_AJA_START, .warmup = "5"},
        {.message = "warm-up: stage failed",
         .fail_op = ORV_SIM_OP_AJA_TRANSFER,
         .fail_after = 4,
         .warmup = "5"},
        {.message = "warm-up: transfer failed",
         .channels = 2,
         .fail_op = ORV_SIM_OP_AJA_TRANSFER,
         .fail_after = 2,
         .warmup = "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The reset also keeps a failure armed for one case from reaching the next. The
        // hand-driven clock is enough, since no case gets through its warm-up.
        orv_aja_sim_reset();
        orv_aja_sim_set_clock(0, 1.0);
        ScopedEnv warmup("ORV_AJA_WARMUP_FRAMES", c.warmup);
        if (c.fail_op != 0) {
            orv_aja_sim_fail(c.fail_op, c.fail_after, 0);
        }
        EXPECT_EQ(open(c.format, c.flags, c.channels, c.index), nullptr);
        EXPECT_STREQ(err_, c.message);
        // Both cards are checked whichever one the case asked for, so a failed open may not
        // disturb the other card either.
        for (int32_t index = 0; index < 2; ++index) {
            const OrvSimDeviceState s = state(index);
            EXPECT_EQ(s.claimed, 0u);
            EXPECT_EQ(s.task_mode, kInitialTaskMode);
            EXPECT_EQ(s.playing, 0u) << "a warm-up that had started is stopped";
        }
    }
    EXPECT_TRUE(completions_.reports().empty());
}

TEST_F(AjaSim, OpenClaimsTheCardAndCloseGivesItBack)
{
    // Asks for packets, timecode and 16 channels together, so that closing has the full set of
    // features to take down.
    ASSERT_NE(open(k1080i5994, ORV_OUTPUT_FLAG_ANC | ORV_OUTPUT_FLAG_RP188, 16), nullptr) << err_;
    OrvSimDeviceState s = state();
    EXPECT_EQ(s.claimed, 1u);
    EXPECT_EQ(s.task_mode, kOemTaskMode);
    EXPECT_EQ(s.video_enabled, 1u);
    EXPECT_EQ(s.current_format, k1080i5994);
    orv_aja_output_close(out_);
    out_ = nullptr;
    s = state();
    EXPECT_EQ(s.claimed, 0u);
    EXPECT_EQ(s.task_mode, kInitialTaskMode);
    EXPECT_EQ(s.video_enabled, 0u);
    EXPECT_EQ(s.callback_set, 0u) << "the vertical interrupt is off again";
}

// Covers where packets land and which lists are refused. A refused picture is not queued and its
// token is not reported, so only tokens 0, 1 and 4 come back.
TEST_F(AjaSim, PacketsReachTheirLinesAndAnUnencodablePictureIsNotStaged)
{
    const std::vector<uint8_t> cdp{0x96, 0x69, 0x10, 0x4f, 0x43};
    const std::vector<uint8_t> afd{0x20, 0, 0, 0, 0, 0, 0, 0};
    const AncItem items[] = {
        {.did = 0x61, .sdid = 0x01, .line = 0, .payload = cdp.data(), .payload_len = uint32_t(cdp.size())},
        {.did = 0x41, .sdid = 0x05, .line = 568, .payload = afd.data(), .payload_len = uint32_t(afd.size())},
    };
    ASSERT_NE(open(k1080i5994, ORV_OUTPUT_FLAG_ANC), nullptr) << err_;
    ASSERT_EQ(orv_aja_output_stage(out_, nullptr, 0, 0, items, 2, nullptr), 0);
    ASSERT_EQ(orv_aja_output_stage(out_, nullptr, 0, 1, nullptr, 0, nullptr), 0) << "no packets, null array";
    // The data count of an ancillary packet is a single byte, so 300 words cannot be encoded.
    const std::vector<uint8_t> huge(300, 0x55);
    const AncItem too_long{.did = 0x61, .sdid = 0x01, .line = 9, .payload = huge.data(), .payload_len = 300};
    EXPECT_EQ(orv_aja_output_stage(out_, nullptr, 0, 2, &too_long, 1, nullptr), -2);
    const AncItem no_words{.did = 0x61, .sdid = 0x01, .line = 9, .payload = nullptr, .payload_len = 4};
    EXPECT_EQ(orv_aja_output_stage(out_, nullptr, 0, 3, &no_words, 1, nullptr), -2) << "length without words";
    // A count of 1 with a null list is accepted as no packets, unlike a packet whose own payload
    // is null but has a length, which is refused.
    EXPECT_EQ(orv_aja_output_stage(out_, nullptr, 0, 4, nullptr, 1, nullptr), 0)
        << "a null list adds nothing";
    uint32_t queued = 0;
    orv_aja_output_buffered(out_, &queued, nullptr);
    EXPECT_EQ(queued, 3u) << "the refused pictures never reached the card";
    ASSERT_EQ(orv_aja_output_start(out_), 0);
    orv_aja_sim_step(3);
    ASSERT_TRUE(completions_.wait_for(2));
    ASSERT_TRUE(completions_.wait_for(3));
    EXPECT_THAT(completions_.tokens(),
                ElementsAre(Pair(0, ORV_COMPLETION_COMPLETED), Pair(1, ORV_COMPLETION_COMPLETED),
                            Pair(4, ORV_COMPLETION_COMPLETED)));
    const OrvSimFrame f = frame(0);
    ASSERT_EQ(f.anc_count, 2u);
    EXPECT_EQ(f.anc[0].line, 9u) << "line 0 is placed on line 9";
    EXPECT_EQ(f.anc[0].did, 0x61);
    EXPECT_EQ(std::vector<uint8_t>(f.anc[0].payload, f.anc[0].payload + f.anc[0].payload_len), cdp);
    EXPECT_EQ(f.anc[1].line, 568u) << "encoded into field 2, which starts at line 561";
    EXPECT_EQ(std::vector<uint8_t>(f.anc[1].payload, f.anc[1].payload + f.anc[1].payload_len), afd);
    EXPECT_EQ(frame(1).anc_count, 0u);
    EXPECT_EQ(state().field2_line, 561u);
}

// The interlaced formats have a second field at a line given by their raster, and so does 1080PsF,
// which sends a progressive picture in two segments. Plain progressive gives 0, meaning no second
// field. One staged picture is enough to read the value; playout is not needed.
TEST_F(AjaSim, TheEncoderIsToldWhereField2Starts)
{
    struct Case {
        uint32_t format;
        uint32_t field2_line;
    };
    for (const Case c : {Case{k1080i50, 561}, Case{8 /* 525i */, 264}, Case{9 /* 625i */, 311},
                         Case{k1080p2997, 0}, Case{11 /* 1080PsF */, 561}}) {
        SCOPED_TRACE(c.format);
        orv_aja_sim_reset();
        orv_aja_sim_set_clock(0, 1.0);
        ASSERT_NE(open(c.format, ORV_OUTPUT_FLAG_ANC), nullptr) << err_;
        ASSERT_EQ(orv_aja_output_stage(out_, nullptr, 0, 0, nullptr, 0, nullptr), 0);
        EXPECT_EQ(state().field2_line, c.field2_line);
        orv_aja_output_close(out_);
        out_ = nullptr;
    }
}

// The caller's stride may be shorter or longer than the card's row of 3456 bytes. With 3356 the
// last 100 bytes of each row are zero; with 3520 the extra 64 bytes are skipped.
TEST_F(AjaSim, RowsAreCopiedUpToTheRowAndTheRestIsZero)
{
    ASSERT_NE(open(k720p5994, 0), nullptr) << err_;
    const int32_t row_bytes = orv_aja_output_row_bytes(out_);
    ASSERT_EQ(row_bytes, 3456); // ceil(1280 / 48) groups of 128 bytes
    const int32_t strides[] = {row_bytes - 100, row_bytes + 64};
    std::vector<uint8_t> rows(size_t(row_bytes + 64) * 720);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Values run from 1 to 251, so a zero can only come from the fill. The period does not
        // divide either stride, so a row taken from the neighbouring line would not match.
        rows[i] = uint8_t(1 + i % 251);
    }
    ASSERT_EQ(orv_aja_output_stage(out_, nullptr, 0, 0, nullptr, 0, nullptr), 0);
    for (const int32_t stride : strides) {
        // Both pictures carry token 1; they are told apart by playing order below.
        ASSERT_EQ(orv_aja_output_stage(out_, rows.data(), stride, 1, nullptr, 0, nullptr), 0);
    }
    ASSERT_EQ(orv_aja_output_start(out_), 0);
    orv_aja_sim_step(3);
    ASSERT_EQ(orv_aja_sim_frame_count(), 3);
    const OrvSimFrame blank = frame(0);
    ASSERT_NE(blank.video, nullptr);
    EXPECT_TRUE(std::all_of(blank.video, blank.video + size_t(row_bytes) * 720, [](uint8_t b) {
        return b == 0;
    })) << "no rows: zero bytes, not v210 black";
    for (int i = 0; i < 2; ++i) {
        const OrvSimFrame f = frame(1 + i);
        const size_t copied = size_t(std::min(strides[i], row_bytes));
        // First, middle and last line, so that an error adding up from row to row shows. The
        // card's rows are row_bytes apart and the source rows a stride apart. With the longer
        // stride the tail is empty and its check passes trivially.
        for (size_t line : {size_t{0}, size_t{359}, size_t{719}}) {
            const uint8_t* row = f.video + line * size_t(row_bytes);
            const uint8_t* source = rows.data() + line * size_t(strides[i]);
            EXPECT_EQ(std::memcmp(row, source, copied), 0) << "line " << line;
            EXPECT_TRUE(std::all_of(row + copied, row + row_bytes, [](uint8_t b) { return b == 0; }));
        }
    }
}

// The position is in pictures: those played plus the time since the last poll, held at 0.999 of a
// picture. After two pictures, 80 ms are about 2.4 pictures of 33.37 ms, so without the limit the
// result would be near 4.4 instead of 2.999.
TEST_F(AjaSim, StreamTimeStaysBelowTheNextWholeFrame)
{
    ASSERT_NE(open(k1080p2997, 0), nullptr) << err_;
    double position = -1;
    EXPECT_EQ(orv_aja_output_stream_time(out_, &position), -1) << "not running";
    for (uint64_t token = 0; token < 3; ++token) {
        ASSERT_EQ(orv_aja_output_stage(out_, nullptr, 0, token, nullptr, 0, nullptr), 0);
    }
    ASSERT_EQ(orv_aja_output_start(out_), 0);
    orv_aja_sim_step(2);
    ASSERT_TRUE(completions_.wait_for(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(80)); // over two frames since the last poll
    ASSERT_EQ(orv_aja_output_stream_time(out_, &position), 0);
    EXPECT_GE(position, 2.0);
    EXPECT_LT(position, 3.0);
    EXPECT_NEAR(position, 2.999, 1e-9);
}

// Both pictures are played and the position has run up to its limit when the card goes dry.
// Starting again from the whole picture would give about 2.15 after 5 ms, well below the value
// read before.
TEST_F(AjaSim, StreamTimeNeverGoesBackWhenTheCardRunsDry)
{
    ASSERT_NE(open(k1080p2997, 0), nullptr) << err_;
    for (uint64_t token = 0; token < 2; ++token) {
        ASSERT_EQ(orv_aja_output_stage(out_, nullptr, 0, token, nullptr, 0, nullptr), 0);
    }
    ASSERT_EQ(orv_aja_output_start(out_), 0);
    orv_aja_sim_step(2);
    ASSERT_TRUE(completions_.wait_for(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    double before = -1;
    ASSERT_EQ(orv_aja_output_stream_time(out_, &before), 0);
    // Ticks with nothing staged: the card repeats its picture and takes no
    // frame, and the clock must not fall back to the whole frame.
    // The step returns once the card's status was read; a few milliseconds
    // more let the poll finish, well short of a frame.
    orv_aja_sim_step(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double after = -1;
    ASSERT_EQ(orv_aja_output_stream_time(out_, &after), 0);
    EXPECT_GE(after, before);
    EXPECT_LT(after, 3.0);
}

TEST_F(AjaSim, DeviceRecordsTruncateTextsAndListsReportTheirTotal)
{
    orv_aja_sim_set_device_name(0, std::string(200, 'n').c_str());
    AjaDeviceInfo info;
    // Filled with a byte other than zero, so a missing terminator or an unwritten field would
    // show. The name field keeps 63 of the 200 characters and then the terminator.
    std::memset(&info, 0x7f, sizeof info);
    ASSERT_EQ(orv_aja_device_info(0, &info), 0);
    EXPECT_EQ(std::string(info.display_name), std::string(63, 'n'));
    EXPECT_EQ(info.index, 0);
    EXPECT_EQ(info.max_audio_channels, 16);
    EXPECT_EQ(info.has_custom_anc_inserter, 1);
    EXPECT_EQ(info.serial_text[0], 'S');
    AjaDeviceInfo second;
    ASSERT_EQ(orv_aja_device_info(1, &second), 0);
    EXPECT_EQ(second.serial_number, 0u);
    EXPECT_STREQ(second.serial_text, "") << "a serial that cannot be read is empty";
    // The simulation has two cards, so index 2 is the first that does not exist.
    EXPECT_EQ(orv_aja_device_info(2, &second), -1);

    // A null list with room for none asks only for the total. The same total comes back when the
    // list is too short, which lets a caller size its array first.
    const int32_t total = orv_aja_formats(0, nullptr, 0);
    ASSERT_GT(total, 2);
    // One record more than the call is allowed to fill; the third keeps its 0x7f bytes and serves
    // as a guard.
    std::vector<AjaFormatInfo> formats(3);
    std::memset(formats.data(), 0x7f, formats.size() * sizeof(AjaFormatInfo));
    EXPECT_EQ(orv_aja_formats(0, formats.data(), 2), total);
    EXPECT_EQ(formats[0].format_id, int32_t(k1080i50));
    EXPECT_EQ(formats[0].progressive_picture, 0);
    EXPECT_EQ(formats[1].rate_numerator, 30000u);
    EXPECT_EQ(formats[1].rate_denominator, 1001u);
    EXPECT_EQ(formats[2].format_id, 0x7f7f7f7f) << "nothing written beyond max";
    EXPECT_EQ(orv_aja_formats(9, nullptr, 0), -1);
}

} // namespace

namespace {

// A playout loop against the card's own clock, as the engine runs it: the
// card plays every picture once, in order, while completions arrive on the
// output's thread.
TEST_F(AjaSim, RealTimeClockPlaysEveryPictureOnceInOrder)
{
    // From the start call on, the card takes pictures while the loop is still staging them, so
    // this test meets the timing that the hand-driven ones leave out.
    orv_aja_sim_set_clock(1, 4.0);
    ASSERT_NE(open(k1080p2997, ORV_OUTPUT_FLAG_RP188, 2), nullptr) << err_;
    std::vector<int32_t> silence(1602 * 2, 0);
    double last = -1;
    for (uint64_t token = 0; token < 30; ++token) {
        const TimecodeArg tc{1, 0, uint8_t(token / 30), uint8_t(token % 30), 0};
        ASSERT_EQ(orv_aja_output_stage(out_, nullptr, 0, token, nullptr, 0, &tc), 0);
        ASSERT_EQ(orv_aja_output_audio(out_, silence.data(), 1601), 1601);
        // Playout starts with four pictures and their sound already queued, which gives the loop a
        // lead over the card.
        if (token == 3) {
            ASSERT_EQ(orv_aja_output_start(out_), 0);
        }
        double position = 0;
        // Before the start the call fails and the position is skipped; afterwards it may stand
        // still but not go back.
        if (orv_aja_output_stream_time(out_, &position) == 0) {
            EXPECT_GE(position, last);
            last = position;
        }
    }
    ASSERT_TRUE(completions_.wait_for(30));
    const std::vector<std::pair<uint64_t, uint32_t>> done = completions_.tokens();
    for (uint64_t i = 0; i < done.size(); ++i) {
        EXPECT_EQ(done[i].first, i);
        // Late pictures are accepted, since a busy machine can delay the loop. The comparison
        // relies on the numeric order of the status codes.
        EXPECT_LE(done[i].second, ORV_COMPLETION_DISPLAYED_LATE);
    }
    orv_aja_output_close(out_);
    out_ = nullptr;
    ASSERT_EQ(orv_aja_sim_frame_count(), 30);
    // Token 29 was staged with second 0 and frame 29, so the last recorded picture is also the
    // last one staged.
    EXPECT_STREQ(frame(29).timecode_text, "01:00:00:29");
}

} // namespace
