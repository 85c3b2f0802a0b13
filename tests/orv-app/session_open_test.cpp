// Opening a session: what it starts, what a failure leaves, the caption
// files found beside the media, and that dropping it ends every worker.

#include <gtest/gtest.h>

#include <future>

#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "session_support.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
using test::PulledOutput;

/// A one-caption SCC file.
constexpr std::string_view kScc = "Scenarist_SCC V1.0\n\n"
                                  "00:00:01:00\t9420 9420 94ae 94ae 9470 9470 c8e9 942f 942f\n";

TEST(ThreadedSessionLifetime, DroppingTheSessionEndsEveryWorker)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = orv::test::temp_dir();
    const fs::path media = test::make_counter_clip(dir, {.frames = 50, .audio = true, .name = "show.mov"});
    ASSERT_FALSE(media.empty());
    ASSERT_TRUE(lum::platform::write_file_atomic(dir / "show.scc", kScc));
    if (!test::thread_count())
        GTEST_SKIP() << "no thread list on this system";

    // A sanitizer's runtime starts a thread of its own with the first thread
    // the process makes: let it exist before counting.
    std::thread([] {}).join();
    // Threads that earlier tests left finishing are waited out first.
    size_t before = *test::thread_count();
    test::wait_until([&] {
        const size_t now = *test::thread_count();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const bool steady = *test::thread_count() == now;
        before = now;
        return steady;
    });
    {
        PulledOutput output;
        auto session = test::open_file(media, output);
        ASSERT_TRUE(session) << session.error();
        EXPECT_TRUE(session->audio.has_value());
        EXPECT_FALSE(session->audio_error);
        EXPECT_TRUE(session->live_meter.has_value());
        EXPECT_FALSE(session->audio_choices.empty());
        ASSERT_EQ(session->tracks.size(), 1u);
        // The decoder, the audio decoder and the frame threads of FFmpeg at least.
        EXPECT_GE(*test::thread_count(), before + 2);
        EXPECT_EQ(session->target, 0u);
        EXPECT_EQ(session->speed, 1.0);
        EXPECT_TRUE(session->scrub_audio);
        EXPECT_EQ(session->caption_choice, (CaptionChoice{CaptionChoice::Cea608, 0, 0}));
        EXPECT_FALSE(session->preferred_choice);

        // Moving a session keeps one owner of each worker.
        Session moved = std::move(*session);
        EXPECT_TRUE(test::settle_on(moved, Clock::now(), 0));
    }
    EXPECT_TRUE(test::wait_until([&] { return *test::thread_count() <= before; }))
        << *test::thread_count() << " threads remain of " << before;
}

TEST(ThreadedSessionOpen, FailuresAndFilesWithoutSound)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = orv::test::temp_dir();
    PulledOutput output;

    auto missing = test::open_file(dir / "missing.mov", output);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("FFmpeg: ")) << missing.error();

    ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", (dir / "tone.wav").string()}));
    auto sound_only = test::open_file(dir / "tone.wav", output);
    ASSERT_FALSE(sound_only);
    EXPECT_EQ(sound_only.error(), "no video stream");

    const fs::path silent = test::make_counter_clip(dir, {.frames = 10});
    auto opened = test::open_file(silent, output);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_FALSE(opened->audio);
    EXPECT_FALSE(opened->live_meter);
    EXPECT_FALSE(opened->audio_error);
    EXPECT_TRUE(opened->audio_choices.empty());
    EXPECT_EQ(opened->last_frame, 9u);
    EXPECT_TRUE(opened->tracks.empty());
}

TEST(ThreadedSessionOpen, ADecoderOpenedBeforehandOnAnotherThread)
{
    // The launch path: the decoder is opened on another thread while the
    // window is made, and the session takes it over; the sound opens
    // meanwhile on a thread of its own.
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = orv::test::temp_dir();
    const fs::path media = test::make_counter_clip(dir, {.frames = 20, .audio = true, .name = "early.mov"});
    ASSERT_FALSE(media.empty());
    using Decoder = lum::Result<media::worker::Player, media::MediaError>;
    auto open_with = [&](PulledOutput& output, std::future<Decoder> decoder) {
        return Session::open(media, media, MediaSource(media), std::nullopt, &output, std::move(decoder));
    };

    // A decoder that failed: its error, and the sound opened meanwhile is
    // closed again.
    std::thread([] {}).join(); // a sanitizer's own thread starts with the first one
    if (const auto threads = test::thread_count()) {
        PulledOutput output;
        auto failed =
            open_with(output, std::async(std::launch::async, media::worker::spawn_decoder, dir / "gone.mov"));
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().starts_with("FFmpeg: ")) << failed.error();
        EXPECT_TRUE(test::wait_until([&] { return *test::thread_count() <= *threads; }))
            << *test::thread_count() << " threads, " << *threads << " before";
    }

    for (const bool early : {true, false}) {
        SCOPED_TRACE(early ? "opened beforehand" : "an empty future");
        PulledOutput output;
        auto opened =
            open_with(output, early ? std::async(std::launch::async, media::worker::spawn_decoder, media)
                                    : std::future<Decoder>());
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_TRUE(opened->audio);
        EXPECT_FALSE(opened->audio_error);
        EXPECT_EQ(opened->last_frame, 19u);
        opened->seek(7, Clock::now());
        ASSERT_TRUE(test::settle_on(*opened, Clock::now(), 7));
        EXPECT_EQ(test::frame_number(*opened->shown->picture), 7u);
    }
}

TEST(ThreadedSessionOpen, CaptionFilesBesideTheMediaAreTracksInOrder)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = orv::test::temp_dir();
    const fs::path media = test::make_counter_clip(dir, {.frames = 5, .name = "show.mov"});
    ASSERT_TRUE(lum::platform::write_file_atomic(dir / "show.scc", kScc));
    ASSERT_TRUE(lum::platform::write_file_atomic(dir / "show.en.scc", kScc));
    ASSERT_TRUE(lum::platform::write_file_atomic(dir / "other.scc", kScc));
    PulledOutput output;
    auto session = test::open_file(media, output);
    ASSERT_TRUE(session) << session.error();
    ASSERT_EQ(session->tracks.size(), 2u);
    EXPECT_EQ(session->tracks[0].loader.path, dir / "show.en.scc");
    EXPECT_EQ(session->tracks[1].loader.path, dir / "show.scc");

    // The same file by another spelling of its path is not added again.
    session->add_caption_file(dir.string() + "//show.scc");
    session->add_caption_file(dir / "." / "show.en.scc");
    EXPECT_EQ(session->tracks.size(), 2u);
    session->add_caption_file(dir / "other.scc");
    ASSERT_EQ(session->tracks.size(), 3u);
    EXPECT_FALSE(session->tracks[2].offset);
    EXPECT_TRUE(session->tracks[2].alignment_note.empty());
}

} // namespace
} // namespace orv::app
