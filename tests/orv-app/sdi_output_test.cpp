// SDI output from the application over the simulated cards: the cached
// device list, starting, restarting and stopping the engine, handing the
// session to it, following the card's clock, and letting go of the file
// when the media goes.

#include <array>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_support.h"
#include "orv-output/orv_sim.h"
#include "orv-sdi/devices.h"
#include "support/samples.h"

namespace orv::app::test {
namespace {

using namespace std::chrono_literals;

uint64_t device_id(std::string_view name)
{
    for (const sdi::SdiDevice& d : sdi::list_devices())
        if (d.name == name)
            return d.id;
    ADD_FAILURE() << "no simulated device " << name;
    return 0;
}

class SdiOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clips are made with ffmpeg.
        if (!lum::platform::find_program("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
        orv_dl_sim_reset();
        orv_aja_sim_reset();
        orv_dl_sim_set_clock(0, 1.0);
        orv_aja_sim_set_clock(0, 1.0);
        app = make_app(shell, output);
        decklink = device_id("Simulated SDI output 1");
        aja = device_id("Simulated SDI card 1");
    }

    /// Opens a counter clip and waits for its first picture.
    void open_clip(ClipOptions options = {})
    {
        const auto clip = make_counter_clip(orv::test::temp_dir(), options);
        ASSERT_FALSE(clip.empty());
        app->open_media(clip);
        ASSERT_TRUE(app->session) << app->media_error.value_or("");
        ASSERT_TRUE(settle(*app, 0));
    }

    /// The engine's status as the application reads it, stepping the card
    /// one frame at a time, until `done` holds.
    bool step_until(const std::function<bool(const sdi::SdiStatus&)>& done)
    {
        return wait_until(
            [&] {
                orv_dl_sim_step(1);
                if (app->session) {
                    app->session->copy_sdi_status();
                    app->session->present(shell.now());
                }
                return app->sdi_engine && done(app->sdi_engine->status());
            },
            30s);
    }

    FakeShell shell;
    PulledOutput output;
    std::unique_ptr<App> app;
    uint64_t decklink = 0;
    uint64_t aja = 0;
};

TEST_F(SdiOutput, DeviceListIsTakenAgainOnlyAfterTwoSeconds)
{
    EXPECT_EQ(app->sdi_devices().size(), 4u);
    orv_aja_sim_set_device_count(1);
    shell.advance(2s); // exactly 2 s is still fresh
    EXPECT_EQ(app->sdi_devices().size(), 4u);
    shell.advance(1ns);
    EXPECT_EQ(app->sdi_devices().size(), 3u);
}

TEST_F(SdiOutput, StartingStoppingAndFailing)
{
    // Nothing to stop: nothing happens, not even a message.
    app->start_sdi_output(std::nullopt);
    EXPECT_EQ(status_text(*app), "");

    app->start_sdi_output(0x1234);
    EXPECT_EQ(status_text(*app), "SDI output: no SDI device 0x1234");
    EXPECT_FALSE(app->sdi_engine);
    EXPECT_FALSE(app->prefs.sdi_on);

    app->start_sdi_output(decklink);
    EXPECT_EQ(status_text(*app), "SDI output: Blackmagic Simulated SDI output 1");
    ASSERT_TRUE(app->sdi_engine);
    EXPECT_EQ(app->sdi_engine->device_id(), decklink);
    EXPECT_TRUE(app->prefs.sdi_on);
    EXPECT_EQ(app->prefs.sdi_device, int64_t(decklink));

    app->handle_action(action::ToggleSdi{});
    EXPECT_EQ(status_text(*app), "SDI output off");
    EXPECT_FALSE(app->sdi_engine);
    EXPECT_FALSE(app->prefs.sdi_on);
    // Toggling on again takes the remembered device.
    app->handle_action(action::ToggleSdi{});
    ASSERT_TRUE(app->sdi_engine);
    EXPECT_EQ(app->sdi_engine->device_id(), decklink);
}

TEST_F(SdiOutput, RestartOnAnotherDeviceMovesTheSession)
{
    open_clip();
    app->start_sdi_output(decklink);
    ASSERT_TRUE(app->session->sdi);
    ASSERT_TRUE(step_until([](const sdi::SdiStatus& s) { return s.mode.has_value(); }));
    OrvSimDeviceState state{};
    orv_dl_sim_device_state(0, &state);
    EXPECT_EQ(state.opened, 1u);

    app->start_sdi_output(aja);
    EXPECT_EQ(status_text(*app), "SDI output: AJA Simulated SDI card 1");
    ASSERT_TRUE(app->session->sdi);
    EXPECT_EQ(app->session->sdi->engine.device_id(), aja);
    // The old engine is gone with its output.
    orv_dl_sim_device_state(0, &state);
    EXPECT_EQ(state.opened, 0u);
    EXPECT_TRUE(wait_until([&] {
        orv_aja_sim_step(1);
        return app->sdi_engine->status().mode.has_value();
    }));
}

TEST_F(SdiOutput, AttachingKeepsTheTransport)
{
    open_clip();
    Session& s = *app->session;
    s.seek(7, shell.now());
    ASSERT_TRUE(settle(*app, 7));
    app->start_sdi_output(decklink);
    EXPECT_FALSE(s.playing());
    EXPECT_EQ(s.current_frame(), 7u);

    s.seek(10, shell.now());
    ASSERT_TRUE(settle(*app, 10));
    ASSERT_TRUE(s.set_speed(1.0, shell.now()));
    app->start_sdi_output(aja);
    ASSERT_TRUE(s.playing());
    EXPECT_EQ(s.play_anchor->frame, 10u);
    EXPECT_EQ(s.speed, 1.0);
    EXPECT_FALSE(s.sdi->last_sent);
}

TEST_F(SdiOutput, PlayoutConfigCountsTheSourceChannels)
{
    open_clip();
    EXPECT_EQ(app->session->playout_config().audio_channels, 0u);
    open_clip({.audio = true});
    ASSERT_TRUE(app->session->audio);
    EXPECT_EQ(app->session->playout_config().audio_channels, 1u);
}

// Playing at normal speed with SDI on, the picture follows the card: with
// the application's clock standing still it moves as the card steps, and
// with the card standing still it stays while the application's clock runs.
TEST_F(SdiOutput, PlayingFollowsTheCardClock)
{
    open_clip({.frames = 100});
    Session& s = *app->session;
    app->start_sdi_output(decklink);
    ASSERT_TRUE(s.set_speed(1.0, shell.now()));
    const uint64_t stamp = s.run_stamp();
    ASSERT_TRUE(step_until([&](const sdi::SdiStatus& st) { return st.on_air && st.segment_id == stamp; }));
    ASSERT_TRUE(step_until([&](const sdi::SdiStatus& st) { return st.position >= 20; }));
    s.copy_sdi_status();
    s.present(shell.now());
    EXPECT_GE(s.target, 20u);
    EXPECT_EQ(s.target, uint64_t(s.sdi_status.position));

    // Ten seconds of the application's clock: the wall clock would say 250.
    const uint64_t held = s.target;
    shell.advance(10s);
    s.copy_sdi_status();
    s.present(shell.now());
    EXPECT_TRUE(s.playing());
    EXPECT_EQ(s.target, held);
    // The engine was told to play this run, once.
    ASSERT_TRUE(s.sdi->last_sent);
    EXPECT_EQ(s.sdi->last_sent->kind, SdiPlayerCommand::Play);
    EXPECT_EQ(s.sdi->last_sent->stamp, stamp);
}

// Before the engine reports the run, the start frame holds for 3 s; then
// the wall clock takes over (an engine that stopped listening).
TEST_F(SdiOutput, WithoutAReportTheStartFrameHoldsThreeSeconds)
{
    open_clip({.frames = 200});
    Session& s = *app->session;
    app->start_sdi_output(decklink);
    ASSERT_TRUE(s.set_speed(1.0, shell.now()));
    s.sdi_status = sdi::SdiStatus{};
    shell.advance(3s);
    s.advance_clock(shell.now());
    EXPECT_EQ(s.target, 0u);
    shell.advance(1s);
    s.advance_clock(shell.now());
    EXPECT_EQ(s.target, 100u);
}

// At the end of a run the card holds the last frame: playback stops, the
// engine is told to hold (once), and the picture comes to rest on the frame
// the card reports, not wherever the application's clock had got to.
TEST_F(SdiOutput, TheEndOfARunRestsOnTheCardsFrame)
{
    open_clip({.frames = 30});
    Session& s = *app->session;
    app->start_sdi_output(decklink);
    ASSERT_TRUE(s.set_speed(1.0, shell.now()));
    const uint64_t stamp = s.run_stamp();
    ASSERT_TRUE(
        step_until([&](const sdi::SdiStatus& st) { return st.segment_ended && st.segment_id == stamp; }));
    s.copy_sdi_status();
    s.present(shell.now());
    EXPECT_FALSE(s.playing());
    EXPECT_TRUE(s.resume_sdi_follow);
    ASSERT_TRUE(s.sdi->last_sent);
    EXPECT_EQ(s.sdi->last_sent->kind, SdiPlayerCommand::Hold);

    ASSERT_TRUE(step_until([](const sdi::SdiStatus& st) { return !st.on_air && st.still_valid; }));
    s.copy_sdi_status();
    s.present(shell.now());
    EXPECT_FALSE(s.resume_sdi_follow);
    // The card's last frame: the file's, unless the card got ahead of a
    // slow playout thread (under a sanitizer).
    const uint64_t rest = s.sdi_status.still_frame;
    EXPECT_GT(rest, 0u);
    EXPECT_EQ(s.target, rest);
    EXPECT_EQ(s.sdi->last_sent, (SdiPlayerCommand{SdiPlayerCommand::Show, rest, 0}));
}

// What the burn-in is told to draw: the media's own 608 channel or 708
// service (with that service's layout, services past 6 taking the sixth's),
// and nothing for a caption file, cue text, DVB TTML or captions off.
TEST_F(SdiOutput, CaptionSourceFollowsTheChoice)
{
    open_clip();
    Session& s = *app->session;
    using Source = sdi::CaptionSourceChoice;
    struct Case {
        std::optional<CaptionChoice> choice;
        std::optional<std::array<bool, 6>> wide;
        Source expected;
    };
    const std::array<bool, 6> sixth_wide{false, false, false, false, false, true};
    const Case cases[] = {
        {std::nullopt, std::nullopt, {Source::None, 0, 0}},
        {CaptionChoice{CaptionChoice::Cea608, 2, 0}, std::nullopt, {Source::Cea608, 0, 2}},
        {CaptionChoice{CaptionChoice::Cea608, 0, 1}, std::nullopt, {Source::None, 0, 0}},
        {CaptionChoice{CaptionChoice::Cea708, 3, 0}, std::nullopt, {Source::Cea708, 0, 3}},
        {CaptionChoice{CaptionChoice::Cea708, 6, 0}, sixth_wide, {Source::Cea708, 1, 6}},
        {CaptionChoice{CaptionChoice::Cea708, 9, 0}, sixth_wide, {Source::Cea708, 1, 9}},
        {CaptionChoice{CaptionChoice::Cea708, 5, 0}, sixth_wide, {Source::Cea708, 0, 5}},
        {CaptionChoice{CaptionChoice::Cea708, 1, 2}, sixth_wide, {Source::None, 0, 0}},
        {CaptionChoice{CaptionChoice::Text, 0, 1}, std::nullopt, {Source::None, 0, 0}},
        {CaptionChoice{CaptionChoice::DvbTtml, 0, 0}, std::nullopt, {Source::None, 0, 0}},
    };
    for (const Case& c : cases) {
        s.caption_choice = c.choice;
        s.wide_708 = c.wide;
        const Source got = s.sdi_caption_source();
        SCOPED_TRACE(c.choice ? fmt::format("kind {} index {} track {}", c.choice->kind, c.choice->index,
                                            c.choice->track)
                              : std::string("off"));
        EXPECT_EQ(got.kind, c.expected.kind);
        if (got.kind != Source::None) {
            EXPECT_EQ(got.index, c.expected.index);
        }
        if (got.kind == Source::Cea708) {
            EXPECT_EQ(got.layout, c.expected.layout);
        }
    }
}

/// Device frames with sound among `pulls` pulls of 10 ms each from `output`.
size_t frames_heard(const PulledOutput& output, int pulls)
{
    size_t heard = 0;
    for (int i = 0; i < pulls; ++i) {
        const std::vector<float> buffer = output.pull_frames(480);
        for (size_t j = 0; j + 1 < buffer.size(); j += 2)
            heard += buffer[j] != 0.0f || buffer[j + 1] != 0.0f;
        std::this_thread::sleep_for(1ms);
    }
    return heard;
}

// While SDI carries the sound the computer's speakers are silent, though
// the sound keeps playing (its clock runs); detaching brings it back.
TEST_F(SdiOutput, LocalSoundIsSilentWhileAttached)
{
    open_clip({.frames = 250, .audio = true});
    Session& s = *app->session;
    ASSERT_TRUE(s.audio);
    ASSERT_TRUE(s.set_speed(1.0, shell.now()));
    ASSERT_TRUE(wait_until([&] { return frames_heard(output, 1) > 0; }, 10s)) << "the tone plays";

    app->start_sdi_output(decklink);
    ASSERT_TRUE(s.playing());
    ASSERT_TRUE(wait_until(
        [&] {
            frames_heard(output, 1);
            return s.audio->clock().has_value();
        },
        10s))
        << "the sound plays on";
    EXPECT_EQ(frames_heard(output, 30), 0u);

    app->start_sdi_output(std::nullopt);
    EXPECT_TRUE(wait_until([&] { return frames_heard(output, 1) > 0; }, 10s)) << "the tone is heard again";
}

// The engine must stop playing a file the application no longer has open:
// closing the media, and an open that fails, detach the session first.
TEST_F(SdiOutput, LosingTheSessionStopsThePlayout)
{
    for (const bool failed_open : {false, true}) {
        SCOPED_TRACE(failed_open ? "failed open" : "close");
        open_clip();
        app->start_sdi_output(decklink);
        ASSERT_TRUE(step_until([](const sdi::SdiStatus& st) { return st.captions_carried; }));
        if (failed_open) {
            app->open_media(orv::test::temp_dir() / "missing.mov");
            ASSERT_TRUE(app->media_error);
        } else {
            app->handle_action(action::CloseMedia{});
        }
        EXPECT_FALSE(app->session);
        EXPECT_TRUE(step_until([](const sdi::SdiStatus& st) { return !st.captions_carried; }));
        app->start_sdi_output(std::nullopt);
    }
}

// The options reach a running engine at once.
TEST_F(SdiOutput, OptionChangesReachTheRunningEngine)
{
    app->start_sdi_output(decklink);
    ASSERT_TRUE(step_until([](const sdi::SdiStatus& st) { return st.timecode_on; }));
    app->handle_action(action::ToggleSdiTimecode{});
    EXPECT_EQ(status_text(*app), "SDI timecode off");
    EXPECT_TRUE(step_until([](const sdi::SdiStatus& st) { return !st.timecode_on; }));
}

} // namespace
} // namespace orv::app::test
