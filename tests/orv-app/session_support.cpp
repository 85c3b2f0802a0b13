/*
 * Makes test clips with ffmpeg whose pixel colours spell the frame number, and reads that number
 * back from decoded pictures. The waits hold the session's injected clock still and let real time
 * pass, so that decoder and job threads can deliver. A separate group builds and searches CEA-608
 * byte pairs without parity; `odd_parity` adds it. A global test environment sets up the media
 * library before the first test and waits for detached threads after the last.
 */
#include "session_support.h"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "lum-platform/thread.h"
#include "orv-captions/cues.h"
#include "orv-media/error.h"
#include "support/oracle.h"

namespace orv::app::test {

namespace {

/// Blue of every counter picture, so that another picture is told apart.
constexpr uint8_t kCounterBlue = 77;

// CEA-608 control codes of data channel 1 (CC1): resume caption loading,
// erase non-displayed memory, end of caption; the preamble of row 15.
constexpr std::array<uint8_t, 2> kResumeCaptionLoading{0x14, 0x20};
// Held without parity: with it, 14 2E reads 94 AE, as in the SCC text of the tests.
constexpr std::array<uint8_t, 2> kEraseNonDisplayed{0x14, 0x2E};
constexpr std::array<uint8_t, 2> kEndOfCaption{0x14, 0x2F};
constexpr std::array<uint8_t, 2> kPreambleRow15{0x14, 0x70};

/// The process-wide set-up the program does at its start, and where caption
/// files other than SCC, MCC and STL are read: set before any thread runs.
class SessionEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        media::init();
        const auto program = orv::test::bin_dir() / "quilltool";
        // Without this program the variable keeps whatever value it had; with it, an inherited
        // value is replaced.
        if (std::filesystem::exists(program))
            ::setenv("ORV_QUILLTOOL", program.c_str(), 1);
    }

    /// Dropped sessions have told their jobs to stop; the process must not
    /// end while one is still inside FFmpeg or MediaInfo, as the program's
    /// own exit waits for them too.
    void TearDown() override
    {
        EXPECT_TRUE(lum::platform::wait_for_detached_threads(std::chrono::seconds(20)))
            << "a job thread was still running when the tests ended";
    }
};

// The initializer registers the environment before `main` runs the tests. GoogleTest owns and
// deletes the object, so the pointer is not used again.
[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new SessionEnvironment);

} // namespace

bool run_ffmpeg(const std::vector<std::string>& args)
{
    // `-nostdin` keeps ffmpeg from reading the terminal, and `-y` lets it overwrite a clip without
    // asking.
    std::vector<std::string> all = {"-y", "-nostdin", "-loglevel", "error"};
    all.insert(all.end(), args.begin(), args.end());
    const auto result = orv::test::run_tool("ffmpeg", all);
    // A non-fatal check: the test goes on, so callers must act on the returned false.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.exit_code == 0;
}

std::filesystem::path make_counter_clip(const std::filesystem::path& dir, const ClipOptions& options)
{
    // With marked fields the expression is 77+1*mod(Y,2): even rows 77, odd rows 78. The first
    // pixel lies in row 0, so `frame_number` still accepts the picture.
    const std::string blue =
        options.marked_fields ? fmt::format("{}+{}*mod(Y,2)", kCounterBlue, kBottomFieldBlue - kCounterBlue)
                              : fmt::format("{}", kCounterBlue);
    // Frame 300 gets red 300 mod 256 = 44 and green 1, which reads back as 44 + 256 = 300.
    const std::string picture =
        fmt::format("color=c=black:s=32x24:r={},format=rgb24,geq=r='mod(N,256)':g='trunc(N/256)':b='{}'",
                    options.rate, blue);
    std::vector<std::string> args = {"-f", "lavfi", "-i", picture};
    if (options.audio)
        args.insert(args.end(), {"-f", "lavfi", "-i", options.audio_source});
    args.insert(args.end(), {"-frames:v", std::to_string(options.frames), "-c:v", "png"});
    if (options.audio) {
        // An explicit map turns off ffmpeg's own stream choice, so the video has to be mapped too.
        args.insert(args.end(), {"-map", "0:v"});
        for (int i = 0; i < options.audio_streams; ++i)
            args.insert(args.end(), {"-map", "1:a"});
        // The default tone has no end of its own; `-shortest` stops it with the video.
        args.insert(args.end(), {"-c:a", "pcm_s16le", "-shortest"});
    }
    if (options.timecode)
        args.insert(args.end(), {"-timecode", *options.timecode});
    if (options.field_order)
        args.insert(args.end(), {"-field_order", *options.field_order});
    const auto path = dir / options.name;
    args.push_back(path.string());
    return run_ffmpeg(args) ? path : std::filesystem::path();
}

std::optional<uint64_t> frame_number(const media::DecodedFrame& picture)
{
    // The size check comes first, so an empty picture is refused before its bytes are read.
    if (picture.rgba.size() < 4 || picture.rgba[2] != kCounterBlue)
        return std::nullopt;
    return uint64_t(picture.rgba[0]) + 256 * uint64_t(picture.rgba[1]);
}

bool present_until(Session& session, Instant now, const std::function<bool()>& done,
                   std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Presents at least once before the deadline counts, and `done` is asked before giving up.
        session.present(now);
        if (done())
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool settle_on(Session& session, Instant now, uint64_t frame)
{
    // The generation matters when seeking to the frame already on screen: its old picture has the
    // right index but does not answer the new seek.
    return present_until(session, now, [&] {
        return session.shown && session.shown->index == frame &&
               session.shown->generation == session.player.generation();
    });
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

lum::Result<Session, std::string> open_file(const std::filesystem::path& path, PulledOutput& output)
{
    return Session::open(path, path, MediaSource(path), std::nullopt, &output);
}

std::optional<size_t> thread_count()
{
    std::error_code error;
    // The error code overload turns a missing `/proc` into an empty result instead of an
    // exception.
    std::filesystem::directory_iterator tasks("/proc/self/task", error);
    if (error)
        return std::nullopt;
    size_t count = 0;
    for (const auto& entry : tasks) {
        (void)entry;
        ++count;
    }
    return count;
}

uint8_t odd_parity(uint8_t byte)
{
    // Dropping bit 7 first makes the result the same for a byte that already has parity. 0x14 has
    // two bits set and becomes 0x94; 0x20 has one and stays.
    byte &= 0x7F;
    return __builtin_popcount(byte) % 2 == 0 ? uint8_t(byte | 0x80) : byte;
}

std::vector<std::array<uint8_t, 2>> pop_on_pairs(std::string_view text)
{
    std::vector<std::array<uint8_t, 2>> pairs;
    auto twice = [&](std::array<uint8_t, 2> code) {
        pairs.push_back(code);
        pairs.push_back(code);
    };
    twice(kResumeCaptionLoading);
    twice(kEraseNonDisplayed);
    twice(kPreambleRow15);
    // An odd last character is paired with 0: "Hi!" gives {H, i} and {!, 0}, ten pairs in all with
    // the doubled codes.
    for (size_t i = 0; i < text.size(); i += 2)
        pairs.push_back({uint8_t(text[i]), i + 1 < text.size() ? uint8_t(text[i + 1]) : uint8_t(0)});
    twice(kEndOfCaption);
    return pairs;
}

size_t end_of_caption_pair(std::span<const std::array<uint8_t, 2>> pairs)
{
    // Compares bytes without parity, so search before adding it. For "Hi!" the answer is 8.
    for (size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i] == kEndOfCaption)
            return i;
    ADD_FAILURE() << "no end of caption";
    return 0;
}

std::string screen_text(const CaptionScreen& screen)
{
    if (const auto* grid = std::get_if<caption_screen::Screen608>(&screen))
        return captions::join_rows(captions::screen_rows_608(grid->grid));
    // Other kinds of screen give the same empty string as a blank 608 screen.
    return {};
}

} // namespace orv::app::test
