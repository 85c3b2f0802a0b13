// orv_decklink on its simulated device: warm-up, timecode, scheduling and
// completions, stop, failed opens, pictures, texts and the input side.
#include "orv-output/orv_sim.h"
#include "orv-output/sim_fixture.h"
#include "orv_decklink/orv_decklink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using orv::test::Completions;
using orv::test::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Packs four characters into one number with the first in the top byte, so "hp59" becomes
// 0x68703539. The reference to an array of five takes exactly four characters plus the terminator;
// a literal of another length does not compile.
constexpr uint32_t code(const char (&c)[5])
{
    // Going through uint8_t first keeps a negative char from being sign-extended over the bytes
    // beside it.
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}
// Letter case and padding are part of a code: the 29 frame mode starts with a capital H, the 59
// frame one with a small h, and "pal " needs its trailing space to fill four characters.
constexpr uint32_t kHi59 = code("Hi59");
constexpr uint32_t kHi50 = code("Hi50");
constexpr uint32_t kHp29 = code("Hp29");
constexpr uint32_t kHp59 = code("hp59");
constexpr uint32_t kPal = code("pal ");

// The simulated device is process-wide state, not an object the fixture owns, so it is reset both
// before and after a test. With the clock set here, device time moves when a test calls
// orv_dl_sim_step; the real-time test at the end sets another clock.
class DeckLinkSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        orv_dl_sim_reset();
        orv_dl_sim_set_clock(0, 1.0);
    }
    // Runs even when an ASSERT leaves a test early, which is why tests may return with the output
    // still open or playing. The close comes before the reset so that the output is released on
    // the device state it was opened on.
    void TearDown() override
    {
        orv_dl_output_close(out_);
        orv_dl_sim_reset();
    }

    // Keeps the handle in out_ for TearDown. A second call without close() in between overwrites
    // the first handle, so tests that need two outputs call orv_dl_output_open themselves. With
    // channels at 0 the output has no audio, and orv_dl_output_schedule_audio returns -1.
    orv_dl_output* open(uint32_t mode, int32_t flags, int32_t channels = 0, int32_t index = 0)
    {
        // Clears the message of an earlier open, so a loop over cases cannot match stale text.
        std::memset(err_, 0, sizeof err_);
        out_ = orv_dl_output_open(index, mode, flags, channels, Completions::on_frame, &completions_, err_,
                                  sizeof err_);
        return out_;
    }
    void close()
    {
        orv_dl_output_close(out_);
        // Without this, TearDown would close the same handle a second time.
        out_ = nullptr;
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a
    // failure the caller gets a zeroed or partly filled state.
    OrvSimDeviceState state(int32_t index = 0)
    {
        OrvSimDeviceState s{};
        EXPECT_EQ(orv_dl_sim_device_state(index, &s), 0);
        return s;
    }

    // The copy is shallow: video still points at the recorded picture, which belongs to the
    // simulation, so read it before the next reset.
    OrvSimFrame frame(int32_t i)
    {
        OrvSimFrame f{};
        EXPECT_EQ(orv_dl_sim_frame(i, &f), 0) << "no recorded frame " << i;
        return f;
    }

    // Unsets the variable around each test, so a value in the developer's shell cannot change the
    // warm-up. Tests that want another value put their own ScopedEnv on top.
    ScopedEnv warmup_{"ORV_DL_WARMUP_FRAMES", std::nullopt};
    // Registered as the callback's user pointer, so it has to outlive the output. It does, because
    // TearDown closes the output before the members are destroyed.
    Completions completions_;
    orv_dl_output* out_ = nullptr;
    char err_[256];
};

TEST_F(DeckLinkSim, AModeChangeShowsBlackAndWaitsTwoSecondsOrTheOverride)
{
    // A null env stands for an unset variable. black is the number of warm-up frames put on the
    // device, which stays at 1 however many frame times the wait lasts.
    struct Case {
        const char* env;
        uint32_t current;
        uint32_t mode;
        uint64_t black;
        uint64_t wait_us; // at least
    };
    // Text that is not a number acts like "0", not like an unset variable: the "abc" row changes
    // mode and still expects no wait. The forced row rounds 5 x 1001/60000 s = 83416.67 us down,
    // so it stays a true lower bound.
    const Case cases[] = {
        {nullptr, kHi59, kPal, 1, 2'000'000}, // 50 frames of 1/25 s
        {nullptr, kPal, kHi59, 1, 2'002'000}, // ceil(2 x 30000/1001) = 60 frames of 1001/30000 s
        {nullptr, kPal, kPal, 0, 0},          // already current: no wait
        {"5", kHp59, kHp59, 1, 83'416},       // forced: 5 x 1001/60000 s
        {"0", kHi59, kPal, 0, 0},
        {"abc", kHi59, kPal, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env == nullptr ? "unset" : c.env);
        // Starts the counts from zero for this row; the clock and the current mode are set after
        // the reset, not before it.
        orv_dl_sim_reset();
        orv_dl_sim_set_clock(0, 1.0);
        orv_dl_sim_set_current_mode(0, c.current);
        // Has to be in place before open(), which does the warm-up. It ends with the iteration, so
        // the next row starts from the unset variable again.
        ScopedEnv env("ORV_DL_WARMUP_FRAMES",
                      c.env == nullptr ? std::nullopt : std::optional<std::string>(c.env));
        const auto before = std::chrono::steady_clock::now();
        ASSERT_NE(open(c.mode, 0), nullptr) << err_;
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before);
        const OrvSimDeviceState s = state();
        EXPECT_EQ(s.warmup_frames, c.black);
        EXPECT_EQ(s.current_format, c.mode);
        if (c.black > 0) {
            EXPECT_GE(s.waited_us, c.wait_us) << "between the black frame and installing the callback";
            // The half second of slack allows for a machine that oversleeps, yet still catches a
            // two-second wait that is done twice.
            EXPECT_LT(s.waited_us, c.wait_us + 500'000);
        } else {
            // With no black frame there is no device wait to look at, so the wall time of open()
            // itself shows that nothing slept.
            EXPECT_LT(took.count(), 500'000);
        }
        // The next row opens the same device, which refuses a second output while this one is in
        // use.
        close();
    }
}

TEST_F(DeckLinkSim, TimecodeSlotsFollowTheScan)
{
    // slots is in the order of OrvSimFrame::timecode: 0 is VITC1, 1 is VITC2 and 2 is LTC.
    struct Case {
        uint32_t mode;
        uint8_t frames;
        // present, carried frame, field mark for VITC1, VITC2, LTC
        std::array<std::tuple<bool, uint8_t, bool>, 3> slots;
        const char* text;
    };
    // In the 59 frame mode two pictures share one carried number: 40 and 41 both carry 40 / 2 = 41
    // / 2 = 20, the even one in VITC1 and the odd one in VITC2 with the field mark. Interlaced 50
    // fills both VITC slots from one picture, and progressive 29 leaves VITC2 empty. LTC is
    // present in all four rows, and the text keeps the undivided number.
    const Case cases[] = {
        {kHp59, 40, {{{true, 20, false}, {false, 0, false}, {true, 20, false}}}, "01:00:00:40"},
        {kHp59, 41, {{{false, 0, false}, {true, 20, true}, {true, 20, true}}}, "01:00:00:41"},
        {kHi50, 12, {{{true, 12, false}, {true, 12, true}, {true, 12, false}}}, "01:00:00:12"},
        {kHp29, 29, {{{true, 29, false}, {false, 0, false}, {true, 29, false}}}, "01:00:00;29"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        orv_dl_sim_reset();
        orv_dl_sim_set_clock(0, 1.0);
        ScopedEnv env("ORV_DL_WARMUP_FRAMES", "0");
        ASSERT_NE(open(c.mode, ORV_OUTPUT_FLAG_RP188), nullptr) << err_;
        // Two flags go in for the 29 frame mode, but just the drop-frame bit is expected back in
        // the slots. The second flag neither halves the 29 nor marks a field.
        const uint32_t drop = c.mode == kHp29 ? ORV_TIMECODE_DROP_FRAME | ORV_TIMECODE_SECOND_FLAG : 0;
        const TimecodeArg tc{1, 0, 0, c.frames, drop};
        // A null picture is enough here, since the timecode travels with the frame whatever it
        // shows.
        ASSERT_EQ(orv_dl_output_schedule(out_, nullptr, 0, 0, 0, nullptr, 0, &tc), 0);
        ASSERT_EQ(orv_dl_output_start(out_, 0), 0);
        orv_dl_sim_step(1);
        ASSERT_EQ(orv_dl_sim_frame_count(), 1);
        const OrvSimFrame f = frame(0);
        for (size_t s = 0; s < 3; ++s) {
            SCOPED_TRACE(s);
            const auto [present, carried, mark] = c.slots[s];
            // An ASSERT, because the fields compared next mean something only if presence is as
            // expected.
            ASSERT_EQ(f.timecode[s].present != 0, present);
            if (present) {
                EXPECT_EQ(f.timecode[s].frames, carried);
                EXPECT_EQ(f.timecode[s].field_mark != 0, mark);
                EXPECT_EQ(f.timecode[s].drop_frame, drop & ORV_TIMECODE_DROP_FRAME);
                EXPECT_EQ(f.timecode[s].hours, 1);
            }
        }
        EXPECT_STREQ(f.timecode_text, c.text);
        close();
    }
}

TEST_F(DeckLinkSim, CompletionsArriveForScheduledFramesOnlyAndInDisplayOrder)
{
    ScopedEnv env("ORV_DL_WARMUP_FRAMES", "0");
    ASSERT_NE(open(kHi59, ORV_OUTPUT_FLAG_ANC), nullptr) << err_;
    // Tokens start at 100 while frame indexes start at 0, so a report that mixed up the two would
    // be noticed.
    for (uint64_t i = 0; i < 4; ++i) {
        ASSERT_EQ(orv_dl_output_schedule(out_, nullptr, 0, i, 100 + i, nullptr, 0, nullptr), 0);
    }
    // From here three schedule calls are refused in different ways: -3 when the driver rejects the
    // frame, -2 when no frame can be created, and -2 for a packet that claims four bytes but has a
    // null payload. Their tokens 104 to 106 must not be reported later.
    orv_dl_sim_fail(ORV_SIM_OP_DL_SCHEDULE, 0, 1);
    EXPECT_EQ(orv_dl_output_schedule(out_, nullptr, 0, 4, 104, nullptr, 0, nullptr), -3);
    orv_dl_sim_fail(ORV_SIM_OP_DL_CREATE_FRAME, 0, 1);
    EXPECT_EQ(orv_dl_output_schedule(out_, nullptr, 0, 4, 105, nullptr, 0, nullptr), -2);
    const AncItem no_words{.did = 0x61, .sdid = 0x01, .line = 9, .payload = nullptr, .payload_len = 4};
    EXPECT_EQ(orv_dl_output_schedule(out_, nullptr, 0, 4, 106, &no_words, 1, nullptr), -2);
    EXPECT_EQ(orv_dl_output_schedule_audio(out_, nullptr, 10, 0), -1) << "audio is off";
    ASSERT_EQ(orv_dl_output_start(out_, 0), 0);
    // Two steps more than there are pictures. Stream time runs on regardless and reads 6.0,
    // counted in frames, while the two empty frame times count as dropped.
    orv_dl_sim_step(6);
    EXPECT_THAT(completions_.tokens(),
                ElementsAre(Pair(100, ORV_COMPLETION_COMPLETED), Pair(101, ORV_COMPLETION_COMPLETED),
                            Pair(102, ORV_COMPLETION_COMPLETED), Pair(103, ORV_COMPLETION_COMPLETED)));
    double position = 0;
    ASSERT_EQ(orv_dl_output_stream_time(out_, &position), 0);
    EXPECT_DOUBLE_EQ(position, 6.0);
    ASSERT_EQ(orv_dl_sim_frame_count(), 4);
    EXPECT_EQ(frame(3).frame_index, 3u);
    EXPECT_EQ(orv_dl_sim_dropped(), 2u) << "two frame times without a picture";
    const std::vector<uint8_t> expect_black{0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04};
    const OrvSimFrame f = frame(0);
    EXPECT_EQ(std::vector<uint8_t>(f.video, f.video + 8), expect_black) << "no rows: v210 black";
    // A row of this mode is 5120 bytes, so this is the end of the first row: the eight-byte
    // pattern fills the row right up to its last byte.
    EXPECT_EQ(std::vector<uint8_t>(f.video + 5112, f.video + 5120),
              std::vector<uint8_t>(expect_black.begin(), expect_black.end()));
}

// Fills three frame times, plays one and stops, so that both pictures and audio are left over for
// the stop to deal with.
TEST_F(DeckLinkSim, StopFlushesWhatIsStillScheduledAndFlushesAudio)
{
    ScopedEnv env("ORV_DL_WARMUP_FRAMES", "0");
    ASSERT_NE(open(kHi59, 0, 2), nullptr) << err_;
    // Room for the longest slice: 1602 sample frames of two channels.
    std::vector<int32_t> slice(1602 * 2, 7);
    ASSERT_EQ(orv_dl_output_begin_preroll(out_), 0);
    for (uint64_t i = 0; i < 3; ++i) {
        ASSERT_EQ(orv_dl_output_schedule(out_, nullptr, 0, i, i, nullptr, 0, nullptr), 0);
        // The slices are 1601, 1602 and 1601 long but start 1602 apart, which leaves a gap of one
        // sample after the first.
        ASSERT_EQ(orv_dl_output_schedule_audio(out_, slice.data(), 1601 + uint32_t(i % 2), int64_t(i) * 1602),
                  1601 + int64_t(i % 2));
    }
    ASSERT_EQ(orv_dl_output_end_preroll(out_), 0);
    EXPECT_EQ(orv_dl_output_schedule_audio(out_, nullptr, 10, 0), -2) << "no samples";
    uint32_t frames = 0;
    uint32_t samples = 0;
    ASSERT_EQ(orv_dl_output_buffered(out_, &frames, &samples), 0);
    EXPECT_EQ(frames, 3u);
    // Buffered audio reaches to the end of the last slice, gap included: 2 x 1602 + 1601 = 4805,
    // although 4804 samples were handed over.
    EXPECT_EQ(samples, 2 * 1602u + 1601u);
    ASSERT_EQ(orv_dl_output_start(out_, 0), 0);
    orv_dl_sim_step(1);
    ASSERT_EQ(orv_dl_output_stop(out_), 0);
    // Flushed frames are reported as well, so every token handed in comes back once and the caller
    // can release what belongs to it.
    EXPECT_THAT(completions_.tokens(),
                ElementsAre(Pair(0, ORV_COMPLETION_COMPLETED), Pair(1, ORV_COMPLETION_FLUSHED),
                            Pair(2, ORV_COMPLETION_FLUSHED)));
    uint64_t kept = 0;
    orv_dl_sim_audio(&kept, nullptr);
    // One frame time is 48000 x 1001/30000 = 1601.6 samples, of which 1601 whole ones have been
    // played.
    EXPECT_EQ(kept, 1601u) << "audio beyond the stream time is flushed"; // one frame at 1001/30000 s
    ASSERT_EQ(orv_dl_output_start(out_, 10), 0) << "start may follow stop";
}

TEST_F(DeckLinkSim, ARefusedStopStillFlushesTheBufferedAudio)
{
    ScopedEnv env("ORV_DL_WARMUP_FRAMES", "0");
    ASSERT_NE(open(kHi59, 0, 2), nullptr) << err_;
    std::vector<int32_t> slice(1602 * 2, 7);
    for (uint64_t i = 0; i < 3; ++i) {
        ASSERT_EQ(orv_dl_output_schedule(out_, nullptr, 0, i, i, nullptr, 0, nullptr), 0);
        // Here the slices follow each other without a gap, so 4803 samples are buffered before the
        // start.
        ASSERT_EQ(orv_dl_output_schedule_audio(out_, slice.data(), 1601, int64_t(i) * 1601), 1601);
    }
    ASSERT_EQ(orv_dl_output_start(out_, 0), 0);
    orv_dl_sim_step(1);
    // Makes the driver refuse the stop. The error must still reach the caller as -2, but the 3202
    // samples not yet played may not stay behind in the device.
    orv_dl_sim_fail(ORV_SIM_OP_DL_STOP, 0, 1);
    EXPECT_EQ(orv_dl_output_stop(out_), -2);
    uint64_t kept = 0;
    orv_dl_sim_audio(&kept, nullptr);
    EXPECT_EQ(kept, 1601u) << "only the audio already played stays";
}

TEST_F(DeckLinkSim, FailedOpensReleaseEverythingTheyTook)
{
    // The defaults describe an open that works, so each row names just what makes it fail. A
    // fail_op of 0 injects nothing.
    struct Case {
        const char* message;
        int32_t index = 0;
        uint32_t mode = kHi59;
        int32_t channels = 0;
        uint32_t fail_op = 0;
    };
    // The simulation has two devices, so index 3 does not exist. The last two rows show that an
    // unsupported channel count is refused on either device: 6 on the first, 16 on the second.
    const Case cases[] = {
        {.message = "DeckLink device not found", .index = 3},
        {.message = "display mode not available on this device", .mode = code("zzzz")},
        {.message = "EnableVideoOutput failed (0x80000009); is another app using the device?",
         .fail_op = ORV_SIM_OP_DL_ENABLE_VIDEO},
        {.message = "EnableAudioOutput failed (unsupported channel count?)", .channels = 6},
        {.message = "EnableAudioOutput failed (unsupported channel count?)", .index = 1, .channels = 16},
    };
    ScopedEnv env("ORV_DL_WARMUP_FRAMES", "0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Also removes the failure injected by an earlier row. The last row injects none, so the
        // open after the loop can succeed.
        orv_dl_sim_reset();
        if (c.fail_op != 0) {
            orv_dl_sim_fail(c.fail_op, 0, 0);
        }
        EXPECT_EQ(open(c.mode, ORV_OUTPUT_FLAG_ANC, c.channels, c.index), nullptr);
        EXPECT_STREQ(err_, c.message);
        // Both devices are checked, not just the one that was asked for, so an open that touched
        // the wrong index would show up too.
        for (int32_t index = 0; index < 2; ++index) {
            const OrvSimDeviceState s = state(index);
            EXPECT_EQ(s.video_enabled, 0u);
            EXPECT_EQ(s.audio_enabled, 0u);
            EXPECT_EQ(s.callback_set, 0u);
        }
    }
    // A second open of a device in use is refused by the driver.
    ASSERT_NE(open(kHi59, 0), nullptr) << err_;
    // Calls the library directly: open() would replace out_ with null, and the first output could
    // no longer be closed.
    char err[256] = {};
    EXPECT_EQ(orv_dl_output_open(0, kHi59, 0, 0, nullptr, nullptr, err, sizeof err), nullptr);
    EXPECT_THAT(err, ::testing::StartsWith("EnableVideoOutput failed (0x"));
    close();
    const OrvSimDeviceState s = state();
    // The fields are unsigned, so a sum of zero means that each of them is zero.
    EXPECT_EQ(s.video_enabled + s.callback_set + s.playing, 0u) << "close releases the device";
}

TEST_F(DeckLinkSim, RowsAreCutToTheRowAndShortRowsLeaveTheTailAsAllocated)
{
    ScopedEnv env("ORV_DL_WARMUP_FRAMES", "0");
    ASSERT_NE(open(kHp59, ORV_OUTPUT_FLAG_ANC), nullptr) << err_;
    const int32_t row_bytes = orv_dl_output_row_bytes(out_);
    // v210 packs 48 pixels into 128 bytes, and 1280 pixels need 27 such groups, the last one
    // partly used: 27 x 128 = 3456.
    ASSERT_EQ(row_bytes, 3456);
    // Sized for the longer of the two strides used below; the shorter one reads less of it.
    std::vector<uint8_t> rows(size_t(row_bytes + 64) * 720, 0x11);
    const uint8_t payload[] = {1, 2, 3};
    const AncItem item{.did = 0x61, .sdid = 0x01, .line = 0, .payload = payload, .payload_len = 3};
    // A stride 100 bytes short of the row: 3356 bytes per row are copied and the last 100 are not
    // written. The next call has 64 bytes too many per row, which must not spill into the
    // following row.
    ASSERT_EQ(orv_dl_output_schedule(out_, rows.data(), row_bytes - 100, 0, 0, &item, 1, nullptr), 0);
    ASSERT_EQ(orv_dl_output_schedule(out_, rows.data(), row_bytes + 64, 1, 1, nullptr, 0, nullptr), 0);
    ASSERT_EQ(orv_dl_output_start(out_, 0), 0);
    orv_dl_sim_step(2);
    ASSERT_EQ(orv_dl_sim_frame_count(), 2);
    const OrvSimFrame shorter = frame(0);
    const OrvSimFrame longer = frame(1);
    // The first and the last row are enough to show that the copy covers the full height and steps
    // by the frame's own row length.
    for (size_t line : {size_t{0}, size_t{719}}) {
        const uint8_t* a = shorter.video + line * size_t(row_bytes);
        EXPECT_TRUE(std::all_of(a, a + row_bytes - 100, [](uint8_t b) { return b == 0x11; }));
        EXPECT_TRUE(std::all_of(a + row_bytes - 100, a + row_bytes, [](uint8_t b) { return b == 0xAB; }))
            << "the simulated driver allocates frames filled with 0xAB";
        const uint8_t* b = longer.video + line * size_t(row_bytes);
        EXPECT_TRUE(std::all_of(b, b + row_bytes, [](uint8_t v) { return v == 0x11; }));
    }
    ASSERT_EQ(shorter.anc_count, 1u);
    EXPECT_EQ(shorter.anc[0].line, 0u) << "line 0 passes through";
    EXPECT_EQ(shorter.anc[0].payload_len, 3u);
    EXPECT_EQ(shorter.anc[0].payload[2], 3);
}

TEST_F(DeckLinkSim, NamesThatDoNotFitAreLeftEmpty)
{
    // The name field holds 128 bytes with its terminator, so 127 characters just fit. With 128 the
    // name comes back empty instead of cut short.
    orv_dl_sim_set_device_name(0, std::string(127, 'a').c_str());
    orv_dl_sim_set_device_name(1, std::string(128, 'b').c_str());
    DlDeviceInfo infos[2];
    ASSERT_EQ(orv_dl_enumerate(infos, 2), 2);
    EXPECT_EQ(std::strlen(infos[0].display_name), 127u);
    EXPECT_STREQ(infos[1].display_name, "");
    EXPECT_EQ(infos[1].persistent_id, -1);
    EXPECT_EQ(infos[1].topological_id, -1);
    // The second simulated device cannot capture, which is why opening an input on index 1 fails
    // in FailedInputOpensReleaseTheDevice.
    EXPECT_EQ(infos[1].supports_capture, 0);
    EXPECT_EQ(infos[0].supports_capture, 1);
    EXPECT_EQ(infos[0].output_connections & 1, 1);
    // The array has one element, so the call may fill one entry at most while still returning how
    // many devices there are.
    DlDeviceInfo one[1];
    EXPECT_EQ(orv_dl_enumerate(one, 1), 2) << "the total, beyond max";
    DlModeInfo modes[4];
    // A null array with a maximum of 0 asks for the count alone. The same total has to come back
    // when just four entries fit.
    const int32_t total = orv_dl_modes(0, 1, nullptr, 0);
    ASSERT_GT(total, 4);
    EXPECT_EQ(orv_dl_modes(0, 1, modes, 4), total);
    EXPECT_EQ(modes[0].code, code("ntsc"));
    EXPECT_EQ(modes[0].field_dominance, ORV_DL_FIELD_LOWER_FIRST);
    EXPECT_EQ(modes[0].v210_supported, 1);
    // An unknown device has no modes: the result is 0, not a negative error.
    EXPECT_EQ(orv_dl_modes(7, 1, modes, 4), 0);
}

// The input side: what a frame callback sees.
struct Received {
    // Shallow copies: the pointers inside belong to the callback's caller. Tests compare them but
    // do not read through them; the contents are copied into the vectors below.
    std::vector<DlInputFrame> frames;
    std::vector<std::vector<AncItem>> anc;
    // Outer index is the frame, then the packet, then the byte. The AncItem copies in anc still
    // point at the caller's memory, so payload bytes are checked here.
    std::vector<std::vector<std::vector<uint8_t>>> payloads;
    std::vector<std::vector<int32_t>> audio;
    std::vector<uint32_t> mode_changes;

    // Adds one entry to each of the four vectors per call, so index i means the same frame in all
    // of them. A frame without packets or audio gives empty entries, since null plus a count of 0
    // is a valid empty range.
    static void on_frame(void* user, const DlInputFrame* f)
    {
        auto* self = static_cast<Received*>(user);
        self->frames.push_back(*f);
        self->anc.emplace_back(f->anc, f->anc + f->anc_count);
        auto& p = self->payloads.emplace_back();
        for (uint32_t i = 0; i < f->anc_count; ++i) {
            p.emplace_back(f->anc[i].payload, f->anc[i].payload + f->anc[i].payload_len);
        }
        // Samples are interleaved, so 1601 frames of two channels copy 3202 values. The cast to
        // size_t widens the product before it is multiplied.
        self->audio.emplace_back(f->audio, f->audio + size_t(f->audio_frames) * f->audio_channels);
    }
    static void on_mode(void* user, uint32_t mode)
    {
        static_cast<Received*>(user)->mode_changes.push_back(mode);
    }
};

TEST_F(DeckLinkSim, InputHandsEveryFrameOverWithItsTimecodePacketsAndAudio)
{
    Received got;
    char err[256] = {};
    // The 0 after the mode turns format detection off, and the 2 asks for two audio channels.
    orv_dl_input* in =
        orv_dl_input_open(0, kHi59, 0, 2, Received::on_frame, Received::on_mode, &got, err, 256);
    ASSERT_NE(in, nullptr) << err;
    const std::vector<uint8_t> picture(5120 * 1080, 0x42);
    const uint8_t cdp[] = {0x96, 0x69, 0x05};
    const AncItem packet{.did = 0x61, .sdid = 0x01, .line = 9, .payload = cdp, .payload_len = 3};
    const std::vector<int32_t> samples(1601 * 2, -5);
    OrvSimInputFrame full{};
    full.has_video = 1;
    full.video = picture.data();
    full.has_timecode = 1;
    full.timecode = TimecodeArg{10, 20, 30, 14, 1};
    full.anc = &packet;
    full.anc_count = 1;
    // Two further packets that the library cannot read; they must not raise the count of one that
    // the callback sees.
    full.unreadable_anc = 2;
    full.audio = samples.data();
    full.audio_frames = 1601;
    // Has a video frame but neither picture data, packets nor audio, to show which fields survive
    // the loss of signal.
    OrvSimInputFrame no_signal{};
    no_signal.has_video = 1;
    no_signal.no_signal = 1;
    OrvSimInputFrame audio_only{};
    audio_only.audio = samples.data();
    audio_only.audio_frames = 1601;
    EXPECT_EQ(orv_dl_sim_input_frame(0, &full), 0) << "read access ended after the callback";
    EXPECT_EQ(orv_dl_sim_input_frame(0, &no_signal), 0);
    EXPECT_EQ(orv_dl_sim_input_frame(0, &audio_only), 0);
    // No waiting is needed: the simulated input calls back before orv_dl_sim_input_frame returns.
    ASSERT_EQ(got.frames.size(), 3u);

    // Taking references is fine from here on, because no more frames are added to the vector.
    const DlInputFrame& a = got.frames[0];
    EXPECT_EQ(a.mode, kHi59);
    EXPECT_EQ(a.no_signal, 0u);
    EXPECT_EQ(a.width, 1920);
    EXPECT_EQ(a.height, 1080);
    EXPECT_EQ(a.row_bytes, 5120);
    EXPECT_EQ(a.time_scale, 30000);
    EXPECT_EQ(a.duration, 1001);
    // The same address, not equal contents: the picture is handed through without a copy, so a
    // callback that wants to keep it has to copy it.
    EXPECT_EQ(a.video, picture.data());
    EXPECT_EQ(a.has_timecode, 1u);
    EXPECT_EQ(a.hours, 10);
    EXPECT_EQ(a.frames, 14);
    ASSERT_EQ(got.anc[0].size(), 1u) << "packets that cannot be read in 8 bits are left out";
    EXPECT_EQ(got.anc[0][0].did, 0x61);
    EXPECT_EQ(got.payloads[0][0], std::vector<uint8_t>(cdp, cdp + 3));
    EXPECT_EQ(a.audio_channels, 2u);
    EXPECT_EQ(got.audio[0], samples);

    const DlInputFrame& b = got.frames[1];
    EXPECT_EQ(b.no_signal, 1u);
    // The first frame starts at 0 and lasts 1001 units, so the second one starts at 1001.
    EXPECT_EQ(b.stream_time, 1001) << "the driver's fields still come through";
    EXPECT_EQ(b.width, 1920);
    EXPECT_EQ(b.anc, nullptr);
    EXPECT_EQ(b.audio, nullptr);

    const DlInputFrame& c = got.frames[2];
    // A call that brings just audio still reaches the callback, so a receiver has to expect a zero
    // size and a null picture.
    EXPECT_EQ(c.width, 0);
    EXPECT_EQ(c.video, nullptr);
    EXPECT_EQ(c.anc, nullptr);
    EXPECT_EQ(c.audio_frames, 1601u);
    EXPECT_EQ(got.audio[2], samples);

    EXPECT_EQ(orv_dl_sim_input_format_change(0, 1, kHi50), 0);
    EXPECT_TRUE(got.mode_changes.empty()) << "detection is off";
    orv_dl_input_close(in);
    OrvSimDeviceState s = state();
    EXPECT_EQ(s.video_enabled + s.audio_enabled + s.callback_set + s.playing, 0u);
}

TEST_F(DeckLinkSim, InputFollowsFormatChangesWhenDetectionIsOn)
{
    Received got;
    char err[256] = {};
    // The 1 after the mode turns format detection on; no audio is asked for.
    orv_dl_input* in =
        orv_dl_input_open(0, kHi59, 1, 0, Received::on_frame, Received::on_mode, &got, err, 256);
    ASSERT_NE(in, nullptr) << err;
    // Announces a new mode but without marking the display mode as changed, so it must not be
    // reported. The call after it sets that mark.
    EXPECT_EQ(orv_dl_sim_input_format_change(0, 0, kHi50), 0);
    EXPECT_EQ(orv_dl_sim_input_format_change(0, 1, kHi50), 0);
    EXPECT_THAT(got.mode_changes, ElementsAre(kHi50)) << "only a display-mode change counts";
    OrvSimInputFrame f{};
    f.has_video = 1;
    ASSERT_EQ(orv_dl_sim_input_frame(0, &f), 0);
    ASSERT_EQ(got.frames.size(), 1u);
    // Frames follow the new mode on the same handle, without closing and opening the input again:
    // 25000 replaces the time scale of 30000.
    EXPECT_EQ(got.frames[0].mode, kHi50);
    EXPECT_EQ(got.frames[0].time_scale, 25000);
    orv_dl_input_close(in);
}

TEST_F(DeckLinkSim, FailedInputOpensReleaseTheDevice)
{
    // mode comes last and has a default, so just the row with the unknown mode has to give it.
    struct Case {
        const char* message;
        int32_t index;
        int32_t channels;
        uint32_t fail_op;
        uint32_t mode = kHi59;
    };
    // Both rows that inject a failure also ask for two audio channels, so the check on the
    // released device covers audio as well as video.
    const Case cases[] = {
        {"DeckLink device not found", 9, 0, 0},
        {"device has no input", 1, 0, 0},
        {"display mode not available on this device", 0, 0, 0, code("zzzz")},
        {"EnableVideoInput failed (0x80000009); is another app using the device?", 0, 2,
         ORV_SIM_OP_DL_ENABLE_VIDEO},
        {"EnableAudioInput failed (use 2, 8 or 16 channels)", 0, 6, 0},
        {"StartStreams failed", 0, 2, ORV_SIM_OP_DL_START_STREAMS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        orv_dl_sim_reset();
        if (c.fail_op != 0) {
            orv_dl_sim_fail(c.fail_op, 0, 0);
        }
        char err[256] = {};
        EXPECT_EQ(orv_dl_input_open(c.index, c.mode, 0, c.channels, nullptr, nullptr, nullptr, err, 256),
                  nullptr);
        EXPECT_STREQ(err, c.message);
        // Looks at device 0 for all rows. For indexes 1 and 9 it shows that a refused open did not
        // touch another device.
        const OrvSimDeviceState s = state(0);
        EXPECT_EQ(s.video_enabled + s.audio_enabled + s.callback_set + s.playing, 0u);
    }
}

} // namespace

namespace {

// Keeping six frames ahead of the device's stream time, as the engine does:
// every frame completes once, in order, on the driver's thread.
TEST_F(DeckLinkSim, RealTimeClockCompletesEveryFrameOnceInOrder)
{
    ScopedEnv env("ORV_DL_WARMUP_FRAMES", "0");
    orv_dl_sim_set_clock(1, 2.0);
    ASSERT_NE(open(kPal, 0, 2), nullptr) << err_;
    // One frame of 1/25 s holds 48000 / 25 = 1920 sample frames, so here picture and audio slices
    // line up without a remainder.
    std::vector<int32_t> slice(1920 * 2, 3);
    uint64_t next = 0;
    // Queues picture n together with its audio, samples n x 1920 up to (n + 1) x 1920. The frame
    // number doubles as the token, which the checks on order below rely on.
    const auto push = [&] {
        ASSERT_EQ(orv_dl_output_schedule(out_, nullptr, 0, next, next, nullptr, 0, nullptr), 0);
        ASSERT_EQ(orv_dl_output_schedule_audio(out_, slice.data(), 1920, int64_t(next) * 1920), 1920);
        ++next;
    };
    ASSERT_EQ(orv_dl_output_begin_preroll(out_), 0);
    while (next < 6) {
        push();
    }
    ASSERT_EQ(orv_dl_output_end_preroll(out_), 0);
    ASSERT_EQ(orv_dl_output_start(out_, 0), 0);
    // Thirty frames of 1/25 s last 1.2 s, so the limit matters only if the device's clock stands
    // still.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (next < 30 && std::chrono::steady_clock::now() < deadline) {
        double position = 0;
        ASSERT_EQ(orv_dl_output_stream_time(out_, &position), 0);
        // Keeps the queue at most six frames ahead. At position 0 the six prerolled frames
        // suffice; at 0.5, frame 6 is below 6.5 and is queued.
        if (double(next) < position + 6) {
            push();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // An ASSERT, because the loop below reads thirty reports by index.
    ASSERT_TRUE(completions_.wait_for(30));
    const std::vector<Completions::Report> done = completions_.reports();
    int32_t completed = 0;
    for (uint64_t i = 0; i < 30; ++i) {
        EXPECT_EQ(done[i].token, i);
        // A loaded machine may fall six frames behind; the device then drops.
        EXPECT_TRUE(done[i].status == ORV_COMPLETION_COMPLETED || done[i].status == ORV_COMPLETION_DROPPED);
        completed += done[i].status == ORV_COMPLETION_COMPLETED ? 1 : 0;
        // Callbacks come from another thread than the test's, so whatever a callback touches needs
        // its own locking.
        EXPECT_NE(done[i].thread, std::this_thread::get_id());
    }
    // Closing first gives a late or repeated report the chance to show up in the count that
    // follows.
    close();
    EXPECT_EQ(completions_.reports().size(), 30u) << "each frame is reported once";
    // Dropped frames are reported but not recorded, so just the completed ones are counted here.
    EXPECT_EQ(orv_dl_sim_frame_count(), completed);
}

} // namespace
