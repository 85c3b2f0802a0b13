// Caption files aligned to the media: timecode-based files to the media's
// start timecode, media-time files to its first frame, files of cue times by
// where their first cue lies; the start timecode awaited when it comes from
// the media's caption source; and a caption of an SCC file on its frame.

#include <gtest/gtest.h>

#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "orv-captions/sidecar/converter.h"
#include "session_support.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;

/// "Hi" at 01:00:02:00 (non-drop): RCL, ENM, the row 15 preamble, the
/// text, then EOC as the eighth pair.
constexpr std::string_view kScc = "Scenarist_SCC V1.0\n\n"
                                  "01:00:02:00\t9420 9420 94ae 94ae 9470 9470 c8e9 942f 942f\n";
constexpr std::string_view kSrt = "1\n00:00:02,000 --> 00:00:03,000\nHello\n\n";

std::string ttml(std::string_view begin)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<tt xmlns=\"http://www.w3.org/ns/ttml\" xml:lang=\"en\"><body><div>\n<p begin=\"") +
           std::string(begin) + "\" end=\"3602s\">Timed text</p>\n</div></body></tt>\n";
}

class ThreadedSessionAlignment : public testing::Test {
protected:
    void SetUp() override
    {
        if (!lum::platform::find_program("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
        dir = orv::test::temp_dir();
    }

    Session& open(const test::ClipOptions& options)
    {
        const fs::path media = test::make_counter_clip(dir, options);
        auto opened = test::open_file(media, output);
        if (!opened)
            throw std::runtime_error(opened.error());
        session.emplace(std::move(*opened));
        return *session;
    }

    fs::path write(const std::string& name, std::string_view text)
    {
        EXPECT_TRUE(lum::platform::write_file_atomic(dir / name, text));
        return dir / name;
    }

    /// Waits until every caption file's loader has finished.
    bool loaded(const Session& s)
    {
        return test::wait_until([&] {
            return std::ranges::none_of(s.tracks, [](const CaptionFileTrack& track) {
                return std::holds_alternative<captions::sidecar::SidecarState::Loading>(
                    captions::sidecar::poll_loader(track.loader).value);
            });
        });
    }

    fs::path dir;
    test::PulledOutput output;
    std::optional<Session> session;
};

TEST_F(ThreadedSessionAlignment, EachKindOfFileByItsTimeBasis)
{
    Session& s = open({.frames = 100, .timecode = "01:00:00:00"});
    ASSERT_EQ(s.start_timecode(), (StartTimecode{90000, 2, false}));
    struct Case {
        fs::path file;
        bool needs_converter;
        int64_t offset;
        std::string_view note;
    };
    const Case cases[] = {
        {write("a.scc", kScc), false, 90000, kAlignedAsTimecodeTrack},
        {write("b.srt", kSrt), true, 0, kAlignedAsMediaTime},
        {write("c.ttml", ttml("3600.5s")), true, 90000, kAlignedCueTimesAsTimecode},
        {write("d.ttml", ttml("2s")), true, 0, kAlignedCueTimesAsMediaTime},
    };
    for (const Case& c : cases)
        s.add_caption_file(c.file);
    ASSERT_TRUE(loaded(s));
    s.align_caption_files();
    const bool converter = captions::converter::locate().has_value();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const CaptionFileTrack& track = s.tracks[i];
        if (c.needs_converter && !converter)
            continue;
        SCOPED_TRACE(c.file.filename().string());
        ASSERT_EQ(track.offset, c.offset);
        EXPECT_EQ(track.alignment_offset, c.offset);
        EXPECT_EQ(track.alignment_note, c.note);
    }
    ASSERT_TRUE(s.tracks[0].wide_708);
    EXPECT_FALSE(s.tracks[1].wide_708) << "cues have no 708 layout";
}

TEST_F(ThreadedSessionAlignment, AnSccCaptionShowsOnTheMediaFrameOfItsTime)
{
    // The caption's end of caption is 7 frames (at 30 nominal) after
    // 01:00:02:00: 2.233 s into a programme that starts at 01:00:00:00, which
    // is frame 55.8 at 25 fps. It shows from frame 56.
    Session& s = open({.frames = 100, .timecode = "01:00:00:00", .name = "show.mov"});
    s.add_caption_file(write("show.scc", kScc));
    ASSERT_TRUE(loaded(s));
    ASSERT_TRUE(test::wait_until([&] { return s.timeline.status().finished(); }));
    auto at = [&](uint64_t frame) {
        s.target = frame;
        return test::screen_text(s.update_captions());
    };
    EXPECT_EQ(at(55), "");
    EXPECT_EQ(s.caption_choice, (CaptionChoice{CaptionChoice::Cea608, 0, 1}))
        << "without captions of its own the media shows the file's";
    EXPECT_EQ(at(56), "Hi");
    EXPECT_EQ(at(99), "Hi");
    EXPECT_EQ(at(10), "") << "back before the caption";

    const ChoiceCues cues = s.cues_for_choice({CaptionChoice::Cea608, 0, 1});
    ASSERT_TRUE(std::holds_alternative<CueRows>(cues));
    ASSERT_EQ(std::get<CueRows>(cues)->size(), 1u);
    EXPECT_EQ(std::get<CueRows>(cues)->front().start, 56);
    EXPECT_EQ(std::get<CueRows>(cues)->front().text, "Hi");
}

TEST_F(ThreadedSessionAlignment, ATimecodeFileWaitsForTheStartTheCaptionSourceGives)
{
    // No timecode tag: the start comes from the media's caption source, which
    // the loader publishes when it has opened it. The loader's cells are
    // held here so that the file loads first.
    Session& s = open({.frames = 100});
    captions::timeline::CaptionLoaderHandle cells;
    s.timeline = TimelineJob(s.media_path, cells);
    s.add_caption_file(write("a.scc", kScc));
    s.add_caption_file(write("b.srt", kSrt));
    ASSERT_TRUE(loaded(s));

    s.align_caption_files();
    EXPECT_FALSE(s.tracks[0].offset) << "aligned before the media's start was known";
    if (captions::converter::locate()) {
        EXPECT_EQ(s.tracks[1].offset, 0) << "media time does not depend on the start";
    }

    captions::CaptionSourceInfo source;
    source.rate = lum::FrameRate::Fps25;
    source.start = {false, 1, 0, 0, 0};
    cells.info->store(std::make_shared<const captions::CaptionSourceInfo>(source));
    s.align_caption_files();
    EXPECT_EQ(s.tracks[0].offset, 90000);
    EXPECT_EQ(s.tracks[0].alignment_note, kAlignedAsTimecodeTrack);
}

TEST_F(ThreadedSessionAlignment, ALoaderThatEndsWithoutASourceSettlesTheStartAtZero)
{
    Session& s = open({.frames = 100});
    captions::timeline::CaptionLoaderHandle cells;
    s.timeline = TimelineJob(s.media_path, cells);
    s.add_caption_file(write("a.scc", kScc));
    ASSERT_TRUE(loaded(s));
    s.update_captions();
    EXPECT_FALSE(s.tracks[0].offset);
    cells.status->store(captions::JobStatus::no_captions("No 608/708 captions in this file"));
    s.update_captions();
    EXPECT_EQ(s.tracks[0].offset, 0);
    EXPECT_EQ(s.start_timecode(), (StartTimecode{0, 2, false}));
}

} // namespace
} // namespace orv::app
