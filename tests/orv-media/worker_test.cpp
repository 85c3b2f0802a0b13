// The decoder worker on its own thread: the queue fills ahead, seeks start
// generations whose pictures never mix with older ones, bursts of seeks
// cost one, and the end of the file is told apart from a decoding error.
// Every suite here is named Threaded* so that the ThreadSanitizer build can
// pick them.

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "lum-platform/files.h"
#include "orv-media/display.h"
#include "orv-media/video.h"
#include "orv-media/video_fixtures.h"
#include "orv-media/worker.h"

namespace {

using namespace orv::media;
using namespace orv::media::worker;
using orv::test::video::make_media;
using orv::test::video::moving_source;
using Clock = std::chrono::steady_clock;

/// Polls the queue until `ready` holds for it; false after `seconds`.
template <typename Ready>
bool wait_for(Player& player, Ready ready, double seconds = 30)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        if (ready(*player.queue().lock()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

/// Takes pictures out of the queue, as the user interface does while it
/// plays, until the worker marks the end; the indexes taken, in order.
std::vector<uint64_t> play_to_the_end(Player& player)
{
    std::vector<uint64_t> taken;
    const bool ended = wait_for(player, [&](FrameQueue& q) {
        for (const QueuedFrame& entry : q.entries)
            taken.push_back(entry.index);
        q.entries.clear();
        return q.eof;
    });
    EXPECT_TRUE(ended);
    return taken;
}

/// The RGBA of every picture by the direct path (decode, deinterlace, convert).
std::vector<PixelBytes> direct_rgba(const std::filesystem::path& path, DeinterlaceMode mode)
{
    std::vector<PixelBytes> frames;
    auto video = open_video(path);
    EXPECT_TRUE(video);
    if (!video)
        return frames;
    deint::Deinterlacer deinterlacer(video->info.time_base, mode);
    convert::DisplayConverter converter;
    auto take = [&](const std::vector<av::Frame>& pictures) {
        for (const av::Frame& picture : pictures)
            frames.push_back(convert::to_display(converter, *picture).value().rgba);
    };
    for (;;) {
        auto frame = decode_next_video(*video).value();
        if (!frame)
            break;
        frame->picture->pts = frame->pts;
        take(*deinterlacer.process(std::move(frame->picture)));
    }
    take(*deinterlacer.filter(nullptr));
    return frames;
}

class ThreadedPlayer : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!lum::platform::find_program("ffmpeg"))
            return;
        auto args = moving_source("320x240", "25", 4);
        args.insert(args.end(), {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "2M"});
        media_ = new std::filesystem::path(make_media("long-gop.ts", args));
        frames_ = new std::vector<PixelBytes>(direct_rgba(*media_, DeinterlaceMode::Auto));
    }
    static void TearDownTestSuite()
    {
        delete media_;
        delete frames_;
    }
    void SetUp() override
    {
        ORV_REQUIRE_PROGRAM("ffmpeg");
        ASSERT_FALSE(media_->empty());
        ASSERT_EQ(frames_->size(), 100u);
    }

    static std::filesystem::path* media_;
    static std::vector<PixelBytes>* frames_;
};

std::filesystem::path* ThreadedPlayer::media_ = nullptr;
std::vector<PixelBytes>* ThreadedPlayer::frames_ = nullptr;

TEST_F(ThreadedPlayer, FillsAheadFromTheFirstFrameThenWaits)
{
    auto player = spawn_decoder(*media_);
    ASSERT_TRUE(player) << to_string(player.error());
    EXPECT_EQ(player->info().frame_rate, (Rational{25, 1}));
    ASSERT_TRUE(wait_for(*player, [](const FrameQueue& q) { return q.entries.size() >= kQueueDepth; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    auto queue = player->queue().lock();
    EXPECT_LE(queue->entries.size(), kQueueDepth + 1) << "the worker waits while the queue is full";
    for (size_t i = 0; i < queue->entries.size(); ++i) {
        const QueuedFrame& entry = queue->entries[i];
        EXPECT_EQ(entry.index, i);
        EXPECT_EQ(entry.generation, 0u);
        EXPECT_EQ(entry.frame->width, 320u);
        EXPECT_EQ(entry.frame->height, 240u);
        EXPECT_EQ(entry.frame->rgba, (*frames_)[i]) << "frame " << i;
    }
    EXPECT_FALSE(queue->eof);
    EXPECT_FALSE(queue->error.has_value());
}

TEST_F(ThreadedPlayer, ABurstOfSeeksEndsOnTheNewestWithNothingOlder)
{
    auto player = spawn_decoder(*media_);
    ASSERT_TRUE(player);
    std::mt19937 random(3);
    for (int burst = 0; burst < 20; ++burst) {
        for (int i = 0; i < 25; ++i)
            player->seek(random() % 100);
        const uint64_t target = random() % 90;
        player->seek(target);
        const uint64_t generation = player->generation();
        ASSERT_TRUE(wait_for(*player, [&](const FrameQueue& q) {
            for (const QueuedFrame& entry : q.entries)
                EXPECT_EQ(entry.generation, generation) << "an older generation's picture in the queue";
            return q.entries.size() >= 3 || q.eof;
        }));
        auto queue = player->queue().lock();
        ASSERT_GE(queue->entries.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(queue->entries[i].index, target + i);
            EXPECT_EQ(queue->entries[i].frame->rgba, (*frames_)[target + i]) << "frame " << target + i;
        }
        // The user interface takes pictures as it plays.
        if (burst % 2)
            queue->entries.clear();
    }
}

TEST_F(ThreadedPlayer, SeekingPastTheEndQueuesTheLastPictureThenTheEnd)
{
    auto player = spawn_decoder(*media_);
    ASSERT_TRUE(player);
    player->seek(5000);
    ASSERT_TRUE(wait_for(*player, [](const FrameQueue& q) { return q.eof; }));
    auto queue = player->queue().lock();
    EXPECT_EQ(queue->generation, player->generation());
    EXPECT_FALSE(queue->failed);
    ASSERT_EQ(queue->entries.size(), 1u);
    EXPECT_EQ(queue->entries.back().index, 99u);
    EXPECT_EQ(queue->entries.back().frame->rgba, frames_->back());
}

TEST_F(ThreadedPlayer, DroppingThePlayerEndsTheWorkerAtAnyMoment)
{
    for (int i = 0; i < 10; ++i) {
        auto player = spawn_decoder(*media_);
        ASSERT_TRUE(player);
        std::this_thread::sleep_for(std::chrono::milliseconds(i * 3));
        if (i % 2)
            player->seek(50);
    }
    auto missing = spawn_decoder(orv::test::temp_dir() / "absent.ts");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().ffmpeg_code(), AVERROR(ENOENT));
}

TEST_F(ThreadedPlayer, ADeinterlaceChangeAppliesFromTheSeekedFrame)
{
    auto args = moving_source("320x240", "50", 1);
    args.insert(args.end(), {"-vf", "tinterlace=interleave_top,setfield=tff", "-flags", "+ildct+ilme", "-c:v",
                             "mpeg2video", "-b:v", "4M"});
    const auto interlaced = make_media("interlaced.ts", args);
    ASSERT_FALSE(interlaced.empty());
    const auto woven = direct_rgba(interlaced, DeinterlaceMode::Off);
    const auto smooth = direct_rgba(interlaced, DeinterlaceMode::Auto);
    ASSERT_EQ(woven.size(), 25u);
    ASSERT_NE(woven[5], smooth[5]);

    auto player = spawn_decoder(interlaced);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->deinterlace_mode(), DeinterlaceMode::Auto);
    player->set_deinterlace(DeinterlaceMode::Off, 5);
    EXPECT_EQ(player->deinterlace_mode(), DeinterlaceMode::Off);
    ASSERT_TRUE(wait_for(*player, [](const FrameQueue& q) { return q.entries.size() >= 2; }));
    {
        auto queue = player->queue().lock();
        EXPECT_EQ(queue->entries[0].index, 5u);
        EXPECT_EQ(queue->entries[0].frame->rgba, woven[5]);
        EXPECT_EQ(queue->entries[1].frame->rgba, woven[6]);
    }
    // bwdif reads the neighbouring pictures: the first one after a seek has
    // no predecessor, the next ones are those of an unbroken run.
    player->set_deinterlace(DeinterlaceMode::Auto, 5);
    ASSERT_TRUE(wait_for(*player, [](const FrameQueue& q) { return q.entries.size() >= 3; }));
    auto queue = player->queue().lock();
    EXPECT_EQ(queue->entries[0].index, 5u);
    EXPECT_NE(queue->entries[0].frame->rgba, woven[5]);
    EXPECT_EQ(queue->entries[1].frame->rgba, smooth[6]);
    EXPECT_EQ(queue->entries[2].frame->rgba, smooth[7]);
}

/// A PNG-in-MOV file whose picture `bad` cannot be decoded: its PNG
/// signature is overwritten, the container left intact.
std::filesystem::path file_with_bad_picture(int frames, int bad)
{
    auto args = moving_source("64x48", "25", frames / 25.0);
    args.insert(args.end(), {"-c:v", "png"});
    const auto path = make_media("pictures.mov", args);
    if (path.empty())
        return {};
    auto bytes = lum::platform::read_file(path).value();
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    int seen = 0;
    for (size_t i = 0; i + sizeof signature <= bytes.size(); ++i) {
        if (std::equal(std::begin(signature), std::end(signature), bytes.begin() + ptrdiff_t(i)) &&
            seen++ == bad) {
            std::fill_n(bytes.begin() + ptrdiff_t(i), sizeof signature, uint8_t(0));
            break;
        }
    }
    EXPECT_EQ(seen, bad + 1);
    const auto damaged = path.parent_path() / "bad-picture.mov";
    EXPECT_TRUE(lum::platform::write_file_atomic(damaged, bytes));
    return damaged;
}

TEST_F(ThreadedPlayer, ADecodingErrorIsNotTheEndOfTheFile)
{
    const auto path = file_with_bad_picture(30, 10);
    ASSERT_FALSE(path.empty());
    auto player = spawn_decoder(path);
    ASSERT_TRUE(player) << to_string(player.error());
    auto taken = play_to_the_end(*player);
    {
        auto queue = player->queue().lock();
        EXPECT_TRUE(queue->failed);
        ASSERT_TRUE(queue->error.has_value());
        EXPECT_EQ(queue->error->rfind("FFmpeg: ", 0), 0u) << *queue->error;
    }
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.front(), 0u);
    EXPECT_LT(taken.back(), 10u);

    // A later seek resumes; the text stays; the true end is not a failure.
    player->seek(20);
    taken = play_to_the_end(*player);
    auto queue = player->queue().lock();
    EXPECT_FALSE(queue->failed);
    EXPECT_TRUE(queue->error.has_value());
    EXPECT_EQ(taken, (std::vector<uint64_t>{20, 21, 22, 23, 24, 25, 26, 27, 28, 29}));
}

TEST_F(ThreadedPlayer, ADeinterlacerThatRefusesThePictureSaysWhatItRefused)
{
    // FFmpeg's deinterlacer takes no plane of fewer than 4 lines: the 4:2:0
    // chroma of an 8 × 6 picture has 3. FFmpeg's own code says only
    // "Invalid argument"; the text names the step and the picture.
    const auto tiny =
        make_media("tiny.ts", {"-f", "lavfi", "-i", "color=c=gray:s=8x6:r=25:d=1", "-c:v", "mpeg2video"});
    ASSERT_FALSE(tiny.empty());
    auto player = spawn_decoder(tiny);
    ASSERT_TRUE(player) << to_string(player.error());
    EXPECT_EQ(player->deinterlace_mode(), DeinterlaceMode::Auto);
    EXPECT_TRUE(play_to_the_end(*player).empty());
    auto queue = player->queue().lock();
    EXPECT_TRUE(queue->failed);
    ASSERT_TRUE(queue->error.has_value());
    EXPECT_EQ(*queue->error, "Deinterlacing an 8\u00d76 picture: FFmpeg: Invalid argument");
}

TEST_F(ThreadedPlayer, AnErrorForAnOlderSeekDoesNotEndTheNewOne)
{
    // Large noisy PNG pictures, the one at frame 10 damaged near the end of
    // its compressed data: the seek to it spends a while decoding before it
    // fails, and a newer seek made meanwhile must not inherit the failure.
    auto args = moving_source("1280x720", "25", 0.64);
    args.insert(args.end(), {"-vf", "noise=alls=100:allf=t", "-c:v", "png"});
    const auto path = make_media("noise.mov", args);
    ASSERT_FALSE(path.empty());
    auto bytes = lum::platform::read_file(path).value();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    size_t at = 0;
    for (int picture = 0; picture <= 10; ++picture)
        at = text.find(signature, at + 1);
    const size_t end = text.find("IEND", at);
    ASSERT_NE(end, std::string_view::npos);
    for (size_t k = end - 400; k < end - 300; ++k)
        bytes[k] ^= 0x55;
    const auto damaged = path.parent_path() / "noise-bad.mov";
    ASSERT_TRUE(lum::platform::write_file_atomic(damaged, bytes));

    auto player = spawn_decoder(damaged);
    ASSERT_TRUE(player);
    player->seek(10);
    ASSERT_TRUE(wait_for(*player, [](const FrameQueue& q) { return q.eof; }));
    ASSERT_TRUE(player->queue().lock()->failed) << "the damaged picture must fail to decode";
    std::mt19937 random(9);
    for (int round = 0; round < 30; ++round) {
        player->seek(10);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 12000));
        player->seek(12);
        ASSERT_TRUE(wait_for(*player, [](const FrameQueue& q) { return q.eof || q.entries.size() >= 2; }));
        auto queue = player->queue().lock();
        EXPECT_FALSE(queue->failed) << "round " << round;
        ASSERT_FALSE(queue->entries.empty());
        EXPECT_EQ(queue->entries.front().index, 12u);
    }
}

} // namespace
