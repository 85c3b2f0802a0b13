// The engine over the simulated cards: what reaches the card for play,
// show and hold, a second file in the same mode, option changes while
// playing, underrun, a card that fails in the middle of playout, and the
// end of the engine. The card's clock is stepped by hand.

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <functional>
#include <thread>

#include "orv-media/video.h"
#include "orv-output/orv_sim.h"
#include "orv-sdi/engine.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace orv::sdi {
namespace {

using namespace std::chrono_literals;

/// A simulated card of one kind and its controls.
struct Card {
    DeviceKind kind;
    void (*step)(uint32_t);
    int32_t (*frame_count)();
    int32_t (*frame)(int32_t, OrvSimFrame*);
    void (*fail)(uint32_t, uint32_t, uint32_t);
    int32_t (*device_state)(int32_t, OrvSimDeviceState*);
};

const Card kAja{DeviceKind::Aja,   orv_aja_sim_step, orv_aja_sim_frame_count,
                orv_aja_sim_frame, orv_aja_sim_fail, orv_aja_sim_device_state};
const Card kDeckLink{DeviceKind::DeckLink, orv_dl_sim_step, orv_dl_sim_frame_count,
                     orv_dl_sim_frame,     orv_dl_sim_fail, orv_dl_sim_device_state};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

std::vector<OrvSimFrame> recorded(const Card& card)
{
    std::vector<OrvSimFrame> frames;
    for (int32_t i = 0; i < card.frame_count(); ++i) {
        OrvSimFrame frame{};
        if (card.frame(i, &frame) == 0)
            frames.push_back(frame);
    }
    return frames;
}

/// 90 frames of a moving 1280×720 picture at 59.94 with a 44.1 kHz stereo
/// tone, and the same at 25 frames per second in 1920×1080.
struct Clips {
    std::filesystem::path p59;
    std::filesystem::path p25;
};

const Clips& clips()
{
    static const Clips made = [] {
        Clips c;
        const auto dir = test::temp_dir() / "sdi-engine";
        std::filesystem::create_directories(dir);
        c.p59 = dir / "p59.mov";
        c.p25 = dir / "p25.mov";
        const auto make = [](const std::filesystem::path& out, const char* video) {
            return test::run_tool(
                "ffmpeg", {"-v",        "error",     "-nostdin", "-y",
                           "-f",        "lavfi",     "-i",       video,
                           "-f",        "lavfi",     "-i",       "sine=frequency=1000:sample_rate=44100",
                           "-t",        "1.5",       "-c:v",     "mpeg2video",
                           "-q:v",      "2",         "-g",       "12",
                           "-c:a",      "pcm_s16le", "-ac",      "2",
                           out.string()});
        };
        EXPECT_EQ(make(c.p59, "testsrc2=size=1280x720:rate=60000/1001").exit_code, 0);
        EXPECT_EQ(make(c.p25, "testsrc2=size=1920x1080:rate=25").exit_code, 0);
        return c;
    }();
    return made;
}

PlayoutConfig config_for(const std::filesystem::path& media)
{
    PlayoutConfig config;
    auto video = media::open_video(media);
    EXPECT_TRUE(video);
    if (video)
        config.stream = video->info;
    config.media_path = media;
    config.audio_channels = 2;
    return config;
}

SdiDevice device_of(DeviceKind kind)
{
    for (SdiDevice& device : list_devices()) {
        if (device.kind == kind)
            return device;
    }
    ADD_FAILURE() << "no simulated card";
    return {};
}

SdiOptions default_options()
{
    SdiOptions options;
    options.captions = 1;
    options.timecode = 1;
    return options;
}

uint64_t stamp(uint64_t frame)
{
    return anchor_stamp(std::chrono::steady_clock::now(), frame);
}

class ThreadedEngine : public testing::TestWithParam<Card> {
protected:
    void SetUp() override
    {
        orv_aja_sim_reset();
        orv_dl_sim_reset();
        orv_aja_sim_set_clock(0, 1.0);
        orv_dl_sim_set_clock(0, 1.0);
        ORV_REQUIRE_PROGRAM("ffmpeg"); // the clips are made with it
        ASSERT_FALSE(clips().p59.empty());
    }
    void TearDown() override
    {
        engine_.reset();
        orv_aja_sim_reset();
        orv_dl_sim_reset();
    }

    const Card& card() const { return GetParam(); }

    SdiEngine& spawn(SdiOptions options = default_options())
    {
        auto engine = SdiEngine::spawn(device_of(card().kind).id, options);
        EXPECT_TRUE(engine) << (engine ? "" : to_string(engine.error()));
        engine_.emplace(std::move(*engine));
        return *engine_;
    }

    /// Steps the card one frame at a time, leaving the playout thread time to refill.
    void step(uint32_t frames)
    {
        for (uint32_t k = 0; k < frames; ++k) {
            std::this_thread::sleep_for(15ms);
            card().step(1);
        }
    }

    /// The status once the engine has started a file and its output runs
    /// (it shows the black still of a start, or more).
    SdiStatus started()
    {
        SdiStatus status;
        // The AJA warm-up plays black frames: the clock must move meanwhile.
        EXPECT_TRUE(eventually([&] {
            step(1);
            status = engine_->status();
            return status.mode.has_value() && (status.still_valid || status.on_air || status.error);
        }));
        return status;
    }

    /// Steps the card until the segment `id` is on air.
    SdiStatus on_air(uint64_t id)
    {
        SdiStatus status;
        EXPECT_TRUE(eventually([&] {
            step(1);
            status = engine_->status();
            return status.on_air && status.segment_id == id;
        })) << status.error.value_or("no error");
        return status;
    }

    std::optional<SdiEngine> engine_;
};

TEST(SdiEngineSpawn, RefusesAnUnknownDevice)
{
    auto engine = SdiEngine::spawn(6699, {});
    ASSERT_FALSE(engine);
    EXPECT_EQ(to_string(engine.error()), "no SDI device 0x1a2b");
}

TEST(SdiEngineSpawn, RefusesACardThatCannotPlayOutByItsLabel)
{
    orv_dl_sim_reset();
    orv_dl_sim_set_playback(1, 0);
    std::optional<SdiDevice> capture_only;
    for (const SdiDevice& device : list_devices())
        if (device.kind == DeviceKind::DeckLink && device.name == "Simulated SDI output 2")
            capture_only = device;
    ASSERT_TRUE(capture_only);
    EXPECT_FALSE(capture_only->supports_playback);
    auto engine = SdiEngine::spawn(capture_only->id, {});
    orv_dl_sim_reset();
    ASSERT_FALSE(engine);
    // The card is there: it is named as the SDI output names it, not as missing.
    EXPECT_EQ(to_string(engine.error()), "Blackmagic Simulated SDI output 2 can't play out");
}

TEST_P(ThreadedEngine, ShowAfterAFailedForwardDecodeShowsTheAskedPicture)
{
    SdiEngine& engine = spawn();
    engine.start(config_for(clips().p59));
    started();
    auto still_of = [&](uint64_t frame) -> std::optional<uint64_t> {
        engine.send(command::Show{frame});
        SdiStatus status;
        const bool shown = eventually([&] {
            step(1);
            status = engine.status();
            return status.still_valid && status.still_frame == frame;
        });
        if (!shown)
            return std::nullopt;
        step(2);
        return recorded(card()).back().video_hash;
    };
    // The clip's last picture is 89: a Show of 95 decodes forward from 85
    // into the end of the file and fails.
    ASSERT_TRUE(still_of(85));
    engine.send(command::Show{95});
    // Nothing reports the failure; the engine takes its next command once
    // it has acted on this one (a later Show would replace a waiting one).
    step(20);
    const auto after_failure = still_of(87);
    ASSERT_TRUE(after_failure) << "no still of frame 87 after the failed Show";
    // The same frame reached by a seek from far away.
    ASSERT_TRUE(still_of(10));
    const auto sought = still_of(87);
    ASSERT_TRUE(sought);
    EXPECT_EQ(*after_failure, *sought) << "frame 87 shows another picture after the failed Show";
}

TEST_P(ThreadedEngine, FirstStatusHasOnlyTheDeviceLabel)
{
    const SdiStatus status = spawn().status();
    EXPECT_EQ(status.device_label, card().kind == DeviceKind::Aja ? "AJA Simulated SDI card 1"
                                                                  : "Blackmagic Simulated SDI output 1");
    EXPECT_FALSE(status.on_air || status.position_valid || status.still_valid || status.captions_carried);
    EXPECT_TRUE(status.mode_label.empty());
    EXPECT_FALSE(status.mode || status.error);
}

TEST_P(ThreadedEngine, PlaysFromTheAnchorAndHoldsTheLastPicture)
{
    SdiEngine& engine = spawn();
    engine.start(config_for(clips().p59));
    const SdiStatus status = started();
    EXPECT_EQ(status.mode_label, "720p59.94 \u2192 720p59.94");
    EXPECT_EQ(status.audio_channels, 2);
    EXPECT_FALSE(status.error) << *status.error;

    const uint64_t id = stamp(10);
    engine.send(command::Play{10, id});
    SdiStatus playing;
    ASSERT_TRUE(eventually([&] {
        step(1);
        playing = engine.status();
        return playing.on_air && playing.segment_id == id;
    })) << playing.error.value_or("");
    EXPECT_TRUE(playing.position_valid);
    EXPECT_GE(playing.position, 10.0);
    step(8);
    const double later = engine.status().position;
    EXPECT_GT(later, playing.position);

    // Every picture after the first on-air one has a token one above the last.
    const auto frames = recorded(card());
    ASSERT_GT(frames.size(), 8u);
    for (size_t k = 1; k < frames.size(); ++k)
        EXPECT_EQ(frames[k].token, frames[k - 1].token + 1);

    engine.send(command::Hold{});
    step(10);
    SdiStatus held;
    ASSERT_TRUE(eventually([&] {
        held = engine.status();
        return !held.on_air && held.still_valid;
    }));
    EXPECT_GE(double(held.still_frame), later);
    const size_t before = recorded(card()).size();
    step(4);
    const auto after = recorded(card());
    ASSERT_GT(after.size(), before + 2);
    for (size_t k = before; k < after.size(); ++k)
        EXPECT_EQ(after[k].video_hash, after[before - 1].video_hash) << "a held picture stays on air";
}

TEST_P(ThreadedEngine, ShowsAStillOfTheAskedFrame)
{
    SdiEngine& engine = spawn();
    engine.start(config_for(clips().p59));
    started();
    engine.send(command::Show{20});
    SdiStatus status;
    ASSERT_TRUE(eventually([&] {
        step(1);
        status = engine.status();
        return status.still_valid && status.still_frame == 20;
    }));
    EXPECT_FALSE(status.on_air);
    // The still is the frame a played segment shows for source frame 20.
    const uint64_t still_hash = recorded(card()).back().video_hash;
    const uint64_t id = stamp(20);
    engine.send(command::Play{20, id});
    ASSERT_TRUE(eventually([&] {
        step(1);
        const SdiStatus s = engine.status();
        return s.on_air && s.segment_id == id;
    }));
    const auto frames = recorded(card());
    EXPECT_TRUE(
        std::ranges::count_if(frames, [&](const OrvSimFrame& f) { return f.video_hash == still_hash; }) >= 2)
        << "the played frame 20 is the still's picture";
}

TEST_P(ThreadedEngine, ASecondFileInTheSameModeKeepsTheOutput)
{
    SdiEngine& engine = spawn();
    engine.start(config_for(clips().p59));
    started();
    step(3);
    const size_t first_file = recorded(card()).size();
    ASSERT_GT(first_file, 0u);
    const auto second = clips().p59.parent_path() / "second.mov";
    std::filesystem::copy_file(clips().p59, second, std::filesystem::copy_options::overwrite_existing);
    engine.start(config_for(second));
    const uint64_t id = stamp(0);
    engine.send(command::Play{0, id});
    on_air(id);
    step(4);
    const auto frames = recorded(card());
    EXPECT_GT(frames.size(), first_file + 4);
    const SdiStatus status = engine.status();
    ASSERT_GT(frames.size(), 10u) << status.error.value_or("") << status.mode_label << status.on_air;
    for (size_t k = 1; k < frames.size(); ++k)
        EXPECT_EQ(frames[k].token, frames[k - 1].token + 1) << "the output was not reopened";
    OrvSimDeviceState state{};
    ASSERT_EQ(card().device_state(0, &state), 0);
    EXPECT_EQ(state.opened, 1u);
    EXPECT_FALSE(engine.status().error);
}

TEST_P(ThreadedEngine, OptionChangesWhilePlaying)
{
    SdiEngine& engine = spawn();
    engine.start(config_for(clips().p59));
    started();
    const uint64_t id = stamp(0);
    engine.send(command::Play{0, id});
    on_air(id);
    // Burn-in alone does not restart the segment; captions resume it where it was.
    SdiOptions options = default_options();
    options.burn_safe_area = 1;
    engine.set_options(options);
    const SdiStatus before = on_air(id);
    options.captions = 0;
    engine.set_options(options);
    step(6);
    // The engine publishes what the card played on its next turn.
    EXPECT_TRUE(eventually([&] { return engine.status().position > before.position; }))
        << "the segment continues instead of starting again";
    const SdiStatus after = engine.status();
    EXPECT_TRUE(after.on_air);
    EXPECT_EQ(after.segment_id, id);
    EXPECT_FALSE(after.captions_carried);

    // A new fixed mode reopens the output in that mode.
    options.mode_kind = 1;
    options.mode_code = fourcc("Hi59");
    engine.set_options(options);
    ASSERT_TRUE(eventually([&] { return engine.status().mode && engine.status().mode->height == 1080; }));
    EXPECT_EQ(engine.status().mode_label, "720p59.94 \u2192 1080i59.94 (scaled, frame rate converted)");
    EXPECT_TRUE(eventually([&] {
        step(1);
        const auto frames = recorded(card());
        return !frames.empty() && frames.back().height == 1080;
    })) << "the output runs in the new mode";
    EXPECT_EQ(on_air(id).segment_id, id) << "playback resumed in the new mode";
}

TEST_P(ThreadedEngine, FallingBehindSkipsFramesAndPlaysOn)
{
    // A card clock far ahead of real time: more than the thread can prepare,
    // yet slow enough for some prepared frames to land in time. Under
    // ThreadSanitizer preparing a frame takes many times longer.
#if defined(__SANITIZE_THREAD__)
    constexpr double kClockSpeed = 2.0;
#else
    constexpr double kClockSpeed = 100.0;
#endif
    const auto set_clock = card().kind == DeviceKind::Aja ? orv_aja_sim_set_clock : orv_dl_sim_set_clock;
    set_clock(1, kClockSpeed);
    SdiEngine& engine = spawn();
    engine.start(config_for(clips().p25));
    ASSERT_TRUE(eventually([&] { return engine.status().mode.has_value(); }));
    engine.send(command::Play{0, stamp(0)});
    if (card().kind == DeviceKind::DeckLink) {
        // The DeckLink clock runs on without pictures; AJA's counts only the frames it played.
        EXPECT_TRUE(eventually([&] { return engine.status().skipped_frames > 0; }));
    }
    const size_t before = recorded(card()).size();
    // Generous: a sanitized build on a busy machine prepares frames slowly.
    EXPECT_TRUE(eventually([&] { return recorded(card()).size() > before + 20; }, 30s)) << "playout goes on";
    EXPECT_FALSE(engine.status().error);
}

TEST_P(ThreadedEngine, ACardThatFailsMidPlayIsOpenedAgainByTheNextStart)
{
    SdiEngine& engine = spawn();
    const uint32_t op = card().kind == DeviceKind::Aja ? ORV_SIM_OP_AJA_TRANSFER : ORV_SIM_OP_DL_SCHEDULE;
    engine.start(config_for(clips().p59));
    started();
    card().fail(op, 12, 1);
    engine.send(command::Play{0, stamp(0)});
    SdiStatus failed;
    ASSERT_TRUE(eventually([&] {
        step(1);
        failed = engine.status();
        return failed.error.has_value();
    }));
    // The simulated AJA transfer fails for a picture or its audio, whichever comes first.
    if (card().kind == DeviceKind::Aja)
        EXPECT_TRUE(failed.error->starts_with("AJA: Simulated SDI card 1: ") &&
                    failed.error->find("transfer failed") != std::string::npos)
            << *failed.error;
    else
        EXPECT_EQ(*failed.error, "DeckLink: ScheduleVideoFrame failed (-3)");
    EXPECT_FALSE(eventually([&] { return engine.status().on_air; }, 100ms));

    engine.start(config_for(clips().p59));
    const uint64_t id = stamp(5);
    engine.send(command::Play{5, id});
    EXPECT_FALSE(on_air(id).error);
}

TEST_P(ThreadedEngine, DroppingTheEngineClosesTheOutputBeforeItReturns)
{
    SdiEngine& engine = spawn();
    SdiEngine clone = engine;
    engine.start(config_for(clips().p59));
    started();
    OrvSimDeviceState state{};
    card().device_state(0, &state);
    EXPECT_EQ(state.opened, 1u);
    engine_.reset();
    step(2);
    EXPECT_TRUE(clone.status().mode) << "a clone keeps the engine alive";
    {
        SdiEngine last = std::move(clone);
    }
    card().device_state(0, &state);
    EXPECT_EQ(state.opened, 0u);
}

// Named so that the ThreadSanitizer run, which selects "Threaded*", takes them.
INSTANTIATE_TEST_SUITE_P(Threaded, ThreadedEngine, testing::Values(kAja, kDeckLink),
                         [](const testing::TestParamInfo<Card>& p) {
                             return p.param.kind == DeviceKind::Aja ? "Aja" : "DeckLink";
                         });

} // namespace
} // namespace orv::sdi
