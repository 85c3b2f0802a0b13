// The playback clock with an injected clock over a real decoder: the wall
// clock, the audio clock, decoder seeks one at a time with their give-up,
// both ends of fast and reverse play, the end of the file, a decoding error,
// and which field is due in field view.

#include <gtest/gtest.h>

#include "lum-platform/files.h"
#include "session_support.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ThreadedSessionClock : public testing::Test {
protected:
    void SetUp() override
    {
        if (!lum::platform::find_program("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
    }

    /// Opens `media` and waits for frame 0.
    Session& open(const fs::path& media)
    {
        auto opened = test::open_file(media, output);
        EXPECT_TRUE(opened) << opened.error();
        if (!opened)
            throw std::runtime_error(opened.error());
        session.emplace(std::move(*opened));
        EXPECT_TRUE(test::settle_on(*session, t0, 0));
        return *session;
    }

    /// A counter clip of 300 frames at 25 fps unless said otherwise.
    Session& open_clip(const test::ClipOptions& options = {.frames = 300})
    {
        return open(test::make_counter_clip(orv::test::temp_dir(), options));
    }

    void expect_showing(uint64_t frame, Instant now)
    {
        ASSERT_TRUE(test::settle_on(*session, now, frame)) << "never showed " << frame;
        EXPECT_EQ(test::frame_number(*session->shown->picture), frame);
    }

    std::optional<uint64_t> shown_number() const
    {
        return session->shown ? test::frame_number(*session->shown->picture) : std::nullopt;
    }

    test::PulledOutput output;
    std::optional<Session> session;
    const Instant t0 = Clock::now();
};

TEST_F(ThreadedSessionClock, AtSpeedTwoThePictureFollowsTheAudioClock)
{
    Session& s = open_clip({.frames = 300, .audio = true});
    ASSERT_TRUE(s.audio);
    ASSERT_TRUE(s.set_speed(2.0, t0));
    // Until the sound starts the anchor frame stays, for up to a second.
    s.present(t0 + 900ms);
    EXPECT_EQ(s.target, 0u);

    ASSERT_TRUE(test::wait_until([&] {
        output.pull(1024);
        return s.audio->clock().value_or(0) > 0.5;
    }));
    const double before = media::seconds_to_frame(s.video(), *s.audio->clock());
    s.present(t0 + 100s); // the wall clock would ask for frame 5000
    const double after = media::seconds_to_frame(s.video(), *s.audio->clock());
    EXPECT_GE(s.target, uint64_t(before));
    EXPECT_LE(s.target, uint64_t(after));
    EXPECT_TRUE(s.playing());
    const uint64_t target = s.target;
    EXPECT_TRUE(test::present_until(s, t0 + 100s, [&] { return s.shown && s.shown->index == s.target; }));
    EXPECT_EQ(shown_number(), s.shown->index);
    EXPECT_GE(s.shown->index, target);
}

TEST_F(ThreadedSessionClock, FastPlaySeeksOneAtATimeAndGivesUpAfterHalfASecond)
{
    Session& s = open_clip();
    ASSERT_TRUE(s.set_speed(2.5, t0));
    const uint64_t generation = s.player.generation();

    s.advance_clock(t0 + 1s); // 62.5 frames on
    ASSERT_TRUE(s.pending_seek);
    EXPECT_EQ(s.pending_seek->frame, 62u);
    EXPECT_EQ(s.target, 62u);
    EXPECT_EQ(s.player.generation(), generation + 1);

    s.advance_clock(t0 + 1200ms);
    s.advance_clock(t0 + 1201ms);
    EXPECT_EQ(s.requested_seek, 75u) << "the newest request waits";
    EXPECT_EQ(s.player.generation(), generation + 1);
    s.service_seeks(t0 + 1500ms); // exactly half a second: still waiting
    EXPECT_EQ(s.pending_seek->frame, 62u);
    s.service_seeks(t0 + 1501ms);
    ASSERT_TRUE(s.pending_seek) << "given up, and the request sent";
    EXPECT_EQ(s.pending_seek->frame, 75u);
    EXPECT_FALSE(s.requested_seek);
    EXPECT_EQ(s.player.generation(), generation + 2);

    ASSERT_TRUE(test::wait_until([&] {
        s.pop_frames();
        return s.shown && s.shown->index == 75 && s.shown->generation == s.player.generation();
    }));
    EXPECT_EQ(shown_number(), 75u);
    s.service_seeks(t0 + 1501ms);
    EXPECT_FALSE(s.pending_seek) << "answered by its picture";

    // Far beyond the end the clock asks for the last frame, where play stops.
    EXPECT_TRUE(test::present_until(s, t0 + 20s, [&] { return !s.playing(); }));
    EXPECT_EQ(s.target, 299u);
    EXPECT_EQ(shown_number(), 299u);
    EXPECT_EQ(s.speed, 1.0);
}

TEST_F(ThreadedSessionClock, SixteenTimesStopsAtAnUnknownEndOnlyOnceItIsSeen)
{
    Session& s = open_clip();
    s.last_frame.reset();
    ASSERT_TRUE(s.set_speed(16.0, t0));
    s.present(t0 + 500ms);
    EXPECT_EQ(s.pending_seek->frame, 200u);
    expect_showing(200, t0 + 500ms);
    EXPECT_TRUE(s.playing());
    EXPECT_FALSE(s.last_frame);

    EXPECT_TRUE(test::present_until(s, t0 + 2s, [&] { return !s.playing(); }));
    EXPECT_EQ(s.last_frame, 299u) << "learnt at the end of the file";
    EXPECT_EQ(s.target, 299u);
    EXPECT_EQ(shown_number(), 299u);
}

TEST_F(ThreadedSessionClock, ReversePlayPausesOnFrameZero)
{
    Session& s = open_clip();
    s.seek(10, t0);
    expect_showing(10, t0);
    ASSERT_TRUE(s.set_speed(-1.0, t0));
    s.present(t0 + 200ms);
    EXPECT_EQ(s.target, 5u);
    expect_showing(5, t0 + 200ms);
    EXPECT_TRUE(s.playing());
    EXPECT_TRUE(test::present_until(s, t0 + 2s, [&] { return !s.playing(); }));
    EXPECT_EQ(s.target, 0u);
    EXPECT_EQ(shown_number(), 0u);
    EXPECT_EQ(s.speed, 1.0);
}

TEST_F(ThreadedSessionClock, PlayingPastTheEndStopsOnTheLastPicture)
{
    Session& s = open_clip({.frames = 50});
    s.last_frame.reset();
    s.seek(40, t0);
    expect_showing(40, t0);
    ASSERT_TRUE(s.set_speed(1.0, t0));
    EXPECT_TRUE(test::present_until(s, t0 + 5s, [&] { return !s.playing(); }));
    EXPECT_EQ(s.last_frame, 49u);
    EXPECT_EQ(s.target, 49u);
    EXPECT_EQ(shown_number(), 49u);
}

/// `media` with the PNG signature of picture `bad` overwritten, so that
/// picture fails to decode while the container stays intact.
fs::path damage_picture(const fs::path& media, int bad)
{
    auto bytes = lum::platform::read_file(media).value();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    size_t at = std::string_view::npos;
    for (int picture = 0; picture <= bad; ++picture)
        at = text.find(signature, at == std::string_view::npos ? 0 : at + 1);
    EXPECT_NE(at, std::string_view::npos);
    std::fill_n(bytes.begin() + ptrdiff_t(at), signature.size(), uint8_t(0));
    const fs::path damaged = media.parent_path() / "damaged.mov";
    EXPECT_TRUE(lum::platform::write_file_atomic(damaged, bytes));
    return damaged;
}

TEST_F(ThreadedSessionClock, ADecodingErrorStopsPlayButKeepsTheRestReachable)
{
    const fs::path clean = test::make_counter_clip(orv::test::temp_dir(), {.frames = 50});
    Session& s = open(damage_picture(clean, 20));
    ASSERT_EQ(s.last_frame, 49u);
    ASSERT_TRUE(s.set_speed(1.0, t0));
    EXPECT_TRUE(test::present_until(s, t0 + 3s, [&] { return !s.playing(); }));
    // Stopped on the last good picture (FFmpeg's frame threads may hold back
    // a few of those before the damaged one).
    EXPECT_LE(s.target, 19u);
    EXPECT_GE(s.target, 10u);
    EXPECT_EQ(shown_number(), s.target);
    EXPECT_EQ(s.last_frame, 49u) << "the file goes on after the damaged picture";
    s.seek(30, t0 + 3s);
    expect_showing(30, t0 + 3s);
    s.seek(1000, t0 + 3s);
    EXPECT_EQ(s.target, 49u);
    expect_showing(49, t0 + 3s);
}

TEST_F(ThreadedSessionClock, FieldViewShowsTheSecondFieldFromHalfAFrame)
{
    struct Case {
        std::string flag;
        std::string field_order;
        std::chrono::milliseconds after;
        bool second_field;
        DisplayPart part;
    };
    const Case cases[] = {
        {"tt", "top field first", 20ms, true, DisplayPart::BottomField},
        {"tt", "top field first", 16ms, false, DisplayPart::TopField},
        {"bb", "bottom field first", 20ms, true, DisplayPart::TopField},
        {"bb", "bottom field first", 16ms, false, DisplayPart::BottomField},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag + " after " + std::to_string(c.after.count()) + " ms");
        Session& s = open_clip({.frames = 30, .field_order = c.flag, .name = c.flag + ".mov"});
        EXPECT_EQ(s.video().field_order, c.field_order);
        s.set_field_view(FieldView::Fields);
        s.seek(10, t0);
        expect_showing(10, t0);
        ASSERT_TRUE(s.set_speed(1.0, t0));
        s.present(t0 + c.after); // frame position 10.5 or 10.4
        EXPECT_EQ(s.target, 10u);
        EXPECT_EQ(s.second_field, c.second_field);
        EXPECT_EQ(s.display_part(), c.part);
        s.set_field_view(FieldView::Top);
        EXPECT_EQ(s.display_part(), DisplayPart::TopField);
        s.set_field_view(FieldView::Frame);
        EXPECT_EQ(s.display_part(), DisplayPart::Whole);
    }
}

/// The frame number and the blue of the first pixel of the field of the
/// shown picture that the field view displays.
struct ShownField {
    std::optional<uint64_t> frame;
    uint8_t blue = 0;
    friend bool operator==(const ShownField&, const ShownField&) = default;
};

ShownField shown_field(const Session& s)
{
    const media::DecodedFrame& picture = *s.shown->picture;
    const DisplayPart part = s.display_part();
    if (part == DisplayPart::Whole)
        return {test::frame_number(picture), picture.rgba.at(2)};
    const session::FieldImage field = session::field_image(picture, uint8_t(part));
    if (field.rgba.size() < 4)
        return {};
    return {uint64_t(field.rgba[0]) + 256 * uint64_t(field.rgba[1]), field.rgba[2]};
}

TEST_F(ThreadedSessionClock, FieldViewDisplaysTheDueFieldOfTheDuePicture)
{
    // Top-field-first pictures whose odd rows (the bottom field) are marked:
    // played, stepped and in the single-field modes, the field displayed is
    // the one due, taken from undeinterlaced rows.
    constexpr uint8_t top = 77, bottom = test::kBottomFieldBlue;
    Session& s = open_clip({.frames = 30, .field_order = "tt", .marked_fields = true, .name = "fields.mov"});
    s.set_field_view(FieldView::Fields);
    s.seek(10, t0);
    expect_showing(10, t0);
    EXPECT_EQ(shown_field(s), (ShownField{10, top}));

    ASSERT_TRUE(s.set_speed(1.0, t0));
    const struct {
        std::chrono::milliseconds after; // 40 ms a frame
        ShownField field;
    } played[] = {{20ms, {10, bottom}}, {40ms, {11, top}}, {60ms, {11, bottom}}, {80ms, {12, top}}};
    for (const auto& p : played) {
        s.present(t0 + p.after);
        expect_showing(p.field.frame.value(), t0 + p.after);
        EXPECT_EQ(shown_field(s), p.field) << p.after.count() << " ms";
    }

    s.pause();
    s.step(1);
    expect_showing(12, t0);
    EXPECT_EQ(shown_field(s), (ShownField{12, bottom}));
    s.step(1);
    expect_showing(13, t0);
    EXPECT_EQ(shown_field(s), (ShownField{13, top}));
    s.step(-1); // back to the bottom field of 12, through a seek
    expect_showing(12, t0);
    EXPECT_EQ(shown_field(s), (ShownField{12, bottom}));

    s.set_field_view(FieldView::Top);
    expect_showing(12, t0);
    EXPECT_EQ(shown_field(s), (ShownField{12, top}));
    s.set_field_view(FieldView::Bottom);
    EXPECT_EQ(shown_field(s), (ShownField{12, bottom}));
}

} // namespace
} // namespace orv::app
