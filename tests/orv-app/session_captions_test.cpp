// The media's own 608 captions on screen: a transport stream of FFmpeg's
// own H.264 pictures carrying A/53 caption data written here from CEA-608,
// checked against FFmpeg's caption decoder, the frames of the
// end-of-caption commands, and playing up to a frame against seeking there.
// Subtitles without cc_data take the cue road: DVB TTML, and OP-47 teletext
// embedded from an EBU STL sample, on screen, in the cue list and in the
// Captions tab.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "lum-cli/embed.h"
#include "lum-cli/output.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "orv-app/ui/inspector/inspector.h"
#include "orv-app/ui/inspector/tabs.h"
#include "orv-ui/headless.h"
#include "session_support.h"
#include "support/caption_sequence.h"
#include "support/caption_texts.h"
#include "support/coded_video.h"
#include "support/oracle.h"
#include "support/samples.h"
#include "support/ts_builder.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;

// Frame count of the clip and length of the programme. programme() writes without a bounds check,
// so a caption's last byte pair has to fall below this; the last one starts at 1000 and has 200
// frames of room.
constexpr size_t kFrames = 1200;

/// One pop-on caption of the programme: its text and the frame on which its
/// first byte pair is sent.
struct Caption {
    std::string_view text;
    // Counted in display order, not in the order in which the pictures are coded.
    size_t first_frame;
};

/// The second one is on screen across the checkpoint after frame 899.
constexpr Caption kCaptions[] = {{"FIRST CAPTION", 100}, {"ACROSS THE CHECKPOINT", 860}, {"AFTER IT", 1000}};

/// The programme: the captions' byte pairs one per frame on field 1.
std::vector<orv::test::captions::Triplets> programme()
{
    // One entry per displayed frame. Frames without a caption pair stay empty and are still handed
    // to padded() when the stream is built.
    std::vector<orv::test::captions::Triplets> frames(kFrames);
    for (const Caption& caption : kCaptions) {
        size_t frame = caption.first_frame;
        // The pairs land on consecutive frames from first_frame on, so captions placed too close
        // together would put two pairs into one frame. Each byte gets odd parity in its top bit:
        // "H" is 0x48 with two bits set and goes out as 0xC8.
        for (const auto& pair : test::pop_on_pairs(caption.text))
            frames[frame++].push_back(lum::make_triplet(lum::CcType::Cea608Field1, test::odd_parity(pair[0]),
                                                        test::odd_parity(pair[1])));
    }
    return frames;
}

/// The frame of each caption's end-of-caption command, from which it shows.
size_t shown_from(const Caption& caption)
{
    // As one pair goes out per frame, a pair's index is also its frame offset. If the command were
    // pair 12 of the caption sent from frame 100, the caption would show from frame 112.
    return caption.first_frame + test::end_of_caption_pair(test::pop_on_pairs(caption.text));
}

// The clip is encoded once for the suite, while each test opens a session of its own on it, so
// choices and seeks made by one test do not reach the next.
class ThreadedSessionCaptions : public testing::Test {
protected:
    // Runs once before the first test. Where it returns early, media_ stays empty, and SetUp()
    // turns that into a skip instead of a failure.
    static void SetUpTestSuite()
    {
        if (!lum::platform::find_program("ffmpeg"))
            return;
        constexpr uint16_t kVideoPid = 0x101;
        const lum::FrameRate rate = lum::FrameRate::Fps29_97;
        const fs::path dir = orv::test::temp_dir();
        const auto clip = orv::test::video::encode_clip(orv::test::video::Codec::H264, rate, kFrames, dir);
        if (!clip)
            return;
        const auto frames = programme();
        // Frame numbers to 90 kHz ticks. Multiplying before dividing keeps the result exact: at
        // 30000/1001 a frame lasts 3003 ticks, so frame 2 starts at 6006.
        auto ticks = [&](uint64_t n) { return n * 90000 * rate.den() / rate.num(); };
        orv::test::ts::Muxer mux;
        mux.tables({{0x1B, kVideoPid, {}}});
        // The pictures come in coding order, which differs from display order once pictures are
        // predicted from later ones.
        for (size_t d = 0; d < clip->pictures.size(); ++d) {
            // The captions are looked up by display position because a decoder puts caption data
            // back into display order with its pictures. Indexing by d would scramble the byte
            // pairs around reordered pictures.
            const size_t shown = clip->presentation[d];
            const auto picture =
                orv::test::video::with_captions(orv::test::video::Codec::H264, clip->pictures[d],
                                                orv::test::captions::padded(frames[shown], rate));
            // The presentation time is moved one frame later so that it does not fall before the
            // decoding time. A picture coded at 2 but shown at 1 gets 90000 + 6006 for both;
            // without the extra frame it would be due before it is decoded.
            mux.pes(kVideoPid,
                    orv::test::ts::pes(0xE0, 90000 + ticks(shown + 1), picture, true, 90000 + ticks(d)));
        }
        const auto bytes = mux.take();
        // Set last, and only once the file is written, so a failed write skips the tests as well.
        if (lum::platform::write_file_atomic(dir / "captions.ts", lum::ByteView(bytes)))
            media_ = dir / "captions.ts";
    }

    void SetUp() override
    {
        if (!media_)
            GTEST_SKIP() << "ffmpeg is not installed or could not make the clip";
        auto opened = test::open_file(*media_, output);
        ASSERT_TRUE(opened) << opened.error();
        session.emplace(std::move(*opened));
        // The captions are read in the background, and a screen asked for earlier could lack some
        // of them. A failed load counts as finished too, hence the separate check for done below.
        ASSERT_TRUE(test::wait_until([&] { return session->timeline.status().finished(); }));
        ASSERT_EQ(session->timeline.status(), captions::JobStatus::done());
    }

    /// The screen of `frame` as the captions of a paused session show it.
    CaptionScreen screen_at(uint64_t frame)
    {
        // While a picture is shown, the captions go by that picture and not by the target.
        // Clearing it makes the frame set below the one that counts; otherwise an earlier seek
        // could decide the result.
        session->shown.reset();
        session->target = frame;
        return session->update_captions();
    }

    // Shared by the suite's tests; empty means that there is no clip to test with.
    static inline std::optional<fs::path> media_;
    // Declared before the session that is opened with it, so it is destroyed after the session.
    test::PulledOutput output;
    std::optional<Session> session;
};

// Checks both sides of each switch: the frame before the command still has the old text, and the
// command's own frame already has the new one.
TEST_F(ThreadedSessionCaptions, ACaptionShowsFromTheFrameOfItsEndOfCaption)
{
    std::vector<std::string> texts;
    for (const Caption& caption : kCaptions)
        texts.emplace_back(caption.text);
    // Checks the clip before the session's decoder. If another decoder reads different texts, the
    // stream built above is wrong and the results below would mean nothing.
    EXPECT_EQ(orv::test::ffmpeg_608_texts(*media_), texts) << "FFmpeg reads other captions from the clip";

    // Empty for the first caption, as nothing is on screen before it. Later it holds the previous
    // caption, which stays up while the next one is being sent out of sight.
    std::string before;
    for (const Caption& caption : kCaptions) {
        const size_t from = shown_from(caption);
        EXPECT_EQ(test::screen_text(screen_at(from - 1)), before) << caption.text;
        EXPECT_EQ(test::screen_text(screen_at(from)), caption.text);
        before = caption.text;
    }
    // Nothing in this test sets a choice: the calls to update_captions() above picked the first
    // channel of the media itself.
    EXPECT_EQ(session->caption_choice, (CaptionChoice{CaptionChoice::Cea608, 0, 0}));

    // The cue rows of the channel start on the same frames.
    const ChoiceCues cues = session->cues_for_choice({CaptionChoice::Cea608, 0, 0});
    ASSERT_TRUE(std::holds_alternative<CueRows>(cues));
    const auto& rows = *std::get<CueRows>(cues);
    ASSERT_EQ(rows.size(), std::size(kCaptions));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].start, int64_t(shown_from(kCaptions[i])));
        EXPECT_EQ(rows[i].text, kCaptions[i].text);
    }
    // This compares the shared pointers, not the rows, so an equal list built a second time would
    // fail.
    EXPECT_EQ(std::get<CueRows>(session->cues_for_choice({CaptionChoice::Cea608, 0, 0})),
              std::get<CueRows>(cues))
        << "asked again, the cached list";
}

TEST_F(ThreadedSessionCaptions, SeekingBackAcrossACheckpointShowsWhatPlayingUpToItShowed)
{
    // The reference: one screen per frame, taken in ascending order, so that index and frame
    // number agree.
    std::vector<caption_screen::Screen608> played;
    for (uint64_t frame = 0; frame < kFrames; ++frame) {
        const CaptionScreen screen = screen_at(frame);
        ASSERT_TRUE(std::holds_alternative<caption_screen::Screen608>(screen));
        played.push_back(std::get<caption_screen::Screen608>(screen));
    }
    // Makes sure that the caption really is up past the checkpoint; with a blank screen there, the
    // seeks below would prove little.
    ASSERT_EQ(test::screen_text(played[905]), "ACROSS THE CHECKPOINT");

    // Through the decoder's pictures: far ahead, then back over frame 899.
    const Instant now = Clock::now();
    // The order matters. Frame 899 is reached once from 900's side and once from 500, and 900 and
    // 901 follow seeks from different directions, so a screen that depended on where the seek came
    // from would show up.
    for (const uint64_t frame : {1150u, 905u, 899u, 900u, 880u, 1199u, 901u, 500u, 899u}) {
        session->seek(frame, now);
        // The seek only asks for the picture. Until it has arrived, the captions may still belong
        // to the picture shown before.
        ASSERT_TRUE(test::settle_on(*session, now, frame)) << frame;
        // Unlike screen_at(), this leaves the shown picture in place, so the captions are taken
        // for what the decoder delivered.
        const CaptionScreen screen = session->update_captions();
        ASSERT_TRUE(std::holds_alternative<caption_screen::Screen608>(screen));
        // Only the grids are compared; a difference in another member of the screen would not fail
        // here.
        EXPECT_TRUE(std::get<caption_screen::Screen608>(screen).grid == played[frame].grid)
            << "frame " << frame;
    }
}

TEST_F(ThreadedSessionCaptions, PlayingShowsEachCaptionWithThePictureOfItsFrame)
{
    // Played at speed 1 on the injected clock, every picture shown around a
    // caption's first frame comes with that frame's caption screen: none a
    // frame late (the previous text on the caption's first picture) and
    // none early (the caption over the picture before, also while the clock
    // has moved on and the next picture is not out yet).
    constexpr uint64_t kAround = 4;
    // Expected screens for four frames either side of each caption's start, nine per caption. They
    // are collected before any playback, because screen_at() clears the shown picture and moves
    // the target.
    std::map<uint64_t, caption_screen::Screen608> expected;
    for (const Caption& caption : kCaptions)
        for (uint64_t frame = shown_from(caption) - kAround; frame <= shown_from(caption) + kAround; ++frame)
            expected[frame] = std::get<caption_screen::Screen608>(screen_at(frame));
    for (const Caption& caption : kCaptions) {
        // The two sides of the switch have to differ, or a screen that is one frame off would pass
        // the comparisons below.
        ASSERT_EQ(test::screen_text(expected[shown_from(caption)]), caption.text);
        ASSERT_NE(test::screen_text(expected[shown_from(caption) - 1]), caption.text);
    }

    const double frame_seconds = 1001.0 / 30000.0;
    for (const Caption& caption : kCaptions) {
        SCOPED_TRACE(caption.text);
        const uint64_t from = shown_from(caption) - kAround;
        const Instant t0 = Clock::now();
        session->seek(from, t0);
        // Playback starts only once the first picture is out, so that frame `from` belongs to time
        // t0 and the steps below can count from there.
        ASSERT_TRUE(test::settle_on(*session, t0, from));
        ASSERT_TRUE(session->set_speed(1.0, t0));
        // Nine steps, with the caption due at k = 4. Sampling in mid-frame leaves half a frame of
        // margin against rounding: at k = 4 the time is t0 + 150.15 ms, which is 4.5 frames and so
        // still frame from + 4.
        for (uint64_t k = 0; k <= 2 * kAround; ++k) {
            // Half-way through frame `from + k`.
            const Instant now = t0 + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>((double(k) + 0.5) * frame_seconds));
            // The clock moves on before the picture does: the captions stay
            // with the picture on screen.
            session->advance_clock(now);
            // The clock alone has moved the target; no new picture has been presented for it yet.
            ASSERT_EQ(session->target, from + k);
            // At k = 0 the target is the picture the seek settled on, so there is no older picture
            // to compare with.
            if (k > 0) {
                // The gap this test is about: the target is one frame ahead of the picture on
                // screen. At k = 4 the target is the caption's first frame while the picture
                // before it is still showing.
                ASSERT_EQ(session->shown->index, from + k - 1);
                const CaptionScreen early = session->update_captions();
                EXPECT_TRUE(std::get<caption_screen::Screen608>(early).grid == expected.at(from + k - 1).grid)
                    << "frame " << from + k - 1 << " shows the caption of the next frame";
            }
            // Presents with the same `now`, so the picture catches up with the target while the
            // clock stands still; the check after it confirms that the target did not move.
            ASSERT_TRUE(test::present_until(
                *session, now, [&] { return session->shown && session->shown->index == session->target; }));
            ASSERT_EQ(session->target, from + k);
            const CaptionScreen screen = session->update_captions();
            ASSERT_TRUE(std::holds_alternative<caption_screen::Screen608>(screen));
            EXPECT_TRUE(std::get<caption_screen::Screen608>(screen).grid == expected.at(from + k).grid)
                << "frame " << from + k << " shows \"" << test::screen_text(screen) << "\"";
        }
        // The last step is four frames past the switch, so the caption has to be up still.
        EXPECT_EQ(test::screen_text(session->update_captions()), caption.text);
        // Stops playback before the next caption's seek, which starts from a new t0.
        session->pause();
    }
}

// The loop has to come before choice_set_by_user is set, since from then on update_captions()
// leaves the choice alone.
TEST_F(ThreadedSessionCaptions, FirstChoiceFollowsThePreferenceWhileTheOperatorHasNotPicked)
{
    struct Case {
        // Two levels of optional: an empty outer one means no preference at all, and an empty
        // inner one is the preference for no captions.
        std::optional<std::optional<CaptionChoice>> preferred;
        std::optional<CaptionChoice> chosen;
    };
    const CaptionChoice cc1{CaptionChoice::Cea608, 0, 0};
    const Case cases[] = {
        {std::nullopt, cc1},
        {std::optional<CaptionChoice>(), std::nullopt},    // Off
        {CaptionChoice{CaptionChoice::Cea708, 4, 0}, cc1}, // not carried: the first present
        {CaptionChoice{CaptionChoice::Cea608, 2, 0}, cc1},
        {CaptionChoice{CaptionChoice::Cea608, 0, 0}, cc1},
    };
    for (const Case& c : cases) {
        session->preferred_choice = c.preferred;
        // Starts from a channel that no case expects, so a case passes only if update_captions()
        // has replaced it.
        session->caption_choice = CaptionChoice{CaptionChoice::Cea608, 3, 0};
        session->update_captions();
        EXPECT_EQ(session->caption_choice, c.chosen);
        EXPECT_TRUE(session->preferred_choice == c.preferred) << "the preference stays for the next file";
    }
    // From here the choice counts as the operator's. It stays in place although the clip carries
    // no such service, and the screen is of the 708 kind instead of falling back to CC1.
    session->choice_set_by_user = true;
    session->caption_choice = CaptionChoice{CaptionChoice::Cea708, 2, 0};
    EXPECT_TRUE(std::holds_alternative<caption_screen::Windows708>(session->update_captions()));
    EXPECT_EQ(session->caption_choice, (CaptionChoice{CaptionChoice::Cea708, 2, 0}));
    ASSERT_TRUE(session->wide_708);
    EXPECT_EQ(*session->wide_708, (std::array<bool, 6>{}));
}

/// Two overlapping subtitles of a DVB TTML stream: "first" from 1 s to 4 s
/// and "second" from 2 s to 3 s after the first picture.
constexpr std::string_view kTtml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                   "<tt xmlns=\"http://www.w3.org/ns/ttml\" xml:lang=\"en\"><body><div>"
                                   "<p begin=\"00:00:01.000\" end=\"00:00:04.000\">first</p>"
                                   "<p begin=\"00:00:02.000\" end=\"00:00:03.000\">second</p>"
                                   "</div></body></tt>";

// The clip is 150 frames at 25 fps, six seconds, which leaves room after the last subtitle ends at
// four.
TEST(ThreadedSessionDvbTtml, TheLatestOfOverlappingSubtitlesShows)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    constexpr uint16_t kVideoPid = 0x101;
    constexpr uint16_t kSubtitlePid = 0x105;
    const lum::FrameRate rate = lum::FrameRate::Fps25;
    const fs::path dir = orv::test::temp_dir();
    const auto clip = orv::test::video::encode_clip(orv::test::video::Codec::H264, rate, 150, dir);
    ASSERT_TRUE(clip);
    auto ticks = [&](uint64_t n) { return n * 90000 * rate.den() / rate.num(); };
    // The presentation time of the picture shown first, with the same one-frame shift as the video
    // below: 90000 + 3600. Giving it to the subtitle packet makes the document's times count from
    // that picture.
    const uint64_t first_pts = 90000 + ticks(1);
    orv::test::ts::Muxer mux;
    mux.tables({{0x1B, kVideoPid, {}}, {0x06, kSubtitlePid, orv::test::ts::ttml_descriptor("eng", {0x02})}});
    for (size_t d = 0; d < clip->pictures.size(); ++d) {
        mux.pes(kVideoPid, orv::test::ts::pes(0xE0, 90000 + ticks(clip->presentation[d] + 1),
                                              clip->pictures[d], true, 90000 + ticks(d)));
        // One packet after the first coded picture carries the whole document, so both subtitles
        // arrive together and later pictures bring none.
        if (d == 0)
            mux.pes(kSubtitlePid, orv::test::ts::pes(0xBD, first_pts,
                                                     orv::test::ts::ttml_data_field(
                                                         {{1, orv::test::ts::text_bytes(kTtml)}})));
    }
    const auto bytes = mux.take();
    ASSERT_TRUE(lum::platform::write_file_atomic(dir / "subtitles.ts", lum::ByteView(bytes)));

    test::PulledOutput output;
    auto opened = test::open_file(dir / "subtitles.ts", output);
    ASSERT_TRUE(opened) << opened.error();
    Session& s = *opened;
    // Two loads run independently here, the timeline's and that of the TTML subtitles. Waiting for
    // just one could leave the subtitles missing when the first screen is asked for.
    ASSERT_TRUE(test::wait_until([&] {
        return s.timeline.status().finished() && !std::holds_alternative<captions::dvb_ttml::TtmlLoading>(
                                                     captions::dvb_ttml::poll_loader(s.dvb_ttml));
    }));
    // Collects the first run of each cue's first line. A screen of another kind gives an empty
    // list, the same as no active cue.
    auto texts_at = [&](uint64_t frame) {
        s.target = frame;
        std::vector<std::string> texts;
        const CaptionScreen screen = s.update_captions();
        if (const auto* cues = std::get_if<caption_screen::Cues>(&screen))
            for (const captions::Cue& cue : cues->cues)
                texts.push_back(cue.lines.at(0).at(0).text);
        return texts;
    };
    // Frame 12 is 0.48 s, before the first subtitle. The call also makes the session pick its
    // caption choice, which the next check reads.
    EXPECT_TRUE(texts_at(12).empty());
    const CaptionChoice stream0{CaptionChoice::DvbTtml, 0, 0};
    EXPECT_EQ(s.caption_choice, stream0) << "without 608 or 708 captions the subtitles are chosen";
    EXPECT_EQ(s.caption_label(stream0), "A · English (DVB TTML)");
    EXPECT_EQ(texts_at(30), std::vector<std::string>{"first"});
    EXPECT_EQ(texts_at(62), std::vector<std::string>{"second"}) << "both are active: the later start wins";
    // Frame 87 is 3.48 s: "second" ended at 3 s and "first", which runs until 4 s, comes back.
    EXPECT_EQ(texts_at(87), std::vector<std::string>{"first"});
    // Frame 100 is exactly 4 s, so the end time itself no longer shows the subtitle.
    EXPECT_TRUE(texts_at(100).empty());

    const ChoiceCues cues = s.cues_for_choice(stream0);
    ASSERT_TRUE(std::holds_alternative<CueRows>(cues));
    // The list keeps both overlapping subtitles although the screen shows one at a time. Its
    // frames are seconds times 25: 1 s is 25, 2 s is 50 and 3 s is 75.
    ASSERT_EQ(std::get<CueRows>(cues)->size(), 2u);
    EXPECT_EQ(std::get<CueRows>(cues)->at(0).start, 25);
    EXPECT_EQ(std::get<CueRows>(cues)->at(1).start, 50);
    EXPECT_EQ(std::get<CueRows>(cues)->at(1).end, 75);
    // Stream indices start at 0, so 1 lies past the single stream and is answered with a message
    // instead of an empty list.
    EXPECT_EQ(std::get<CuesMessage>(s.cues_for_choice({CaptionChoice::DvbTtml, 1, 0})).text,
              "No such subtitle stream");
}

TEST(ThreadedSessionTeletext, Op47SubtitlesShowOnTheirFramesInTheCueListAndTheCaptionsTab)
{
    if (!lum::platform::find_program("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    ORV_REQUIRE_SAMPLE(stl, "stl/colours.stl");
    const fs::path dir = orv::test::temp_dir();
    // Four seconds at 25 fps with sound (the embed command wants the
    // MultipleDescriptor that FFmpeg writes for it).
    ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=4", "-f", "lavfi",
                                  "-i", "sine=frequency=440:sample_rate=48000:duration=4", "-map", "0:v", "-map",
                                  "1:a", "-c:a", "pcm_s16le", "-shortest", "-c:v", "mpeg2video", "-f", "mxf",
                                  (dir / "video.mxf").string()}));
    lum::cli::embed::EmbedArgs args;
    args.input = dir / "video.mxf";
    args.captions = stl;
    args.output = dir / "op47.mxf";
    auto progress = lum::cli::output::Progress::silent();
    // Writes the subtitles into a copy of the clip, which is the file opened below; the STL file
    // itself is never given to the session.
    const auto embedded = lum::cli::embed::run_embed(args, progress);
    ASSERT_TRUE(embedded) << embedded.error().text();

    test::PulledOutput output;
    auto opened = test::open_file(dir / "op47.mxf", output);
    ASSERT_TRUE(opened) << opened.error();
    Session& s = *opened;
    ASSERT_TRUE(test::wait_until([&] { return s.timeline.status().finished(); }));
    EXPECT_EQ(s.timeline.status(), captions::JobStatus::done());

    // The STL's one subtitle, from 00:00:00:01 to 00:00:03:00 (ttconv reads
    // 0.040 to 3.000), two lines.
    auto lines_at = [&](uint64_t frame) {
        // Gathers whole lines. The runs of a line are joined first, so the comparison does not
        // depend on how a line is split into runs.
        s.target = frame;
        std::vector<std::string> lines;
        const CaptionScreen screen = s.update_captions();
        if (const auto* cues = std::get_if<caption_screen::Cues>(&screen))
            for (const captions::Cue& cue : cues->cues)
                for (const captions::CueLine& line : cue.lines) {
                    std::string text;
                    for (const captions::CueRun& run : line)
                        text += run.text;
                    lines.push_back(text);
                }
        return lines;
    };
    EXPECT_TRUE(lines_at(0).empty());
    const CaptionChoice teletext{CaptionChoice::Teletext, 0, 0};
    EXPECT_EQ(s.caption_choice, teletext) << "without 608 or 708 captions the subtitles are chosen";
    EXPECT_EQ(s.caption_label(teletext), "A · OP-47 teletext 801");
    EXPECT_TRUE(s.choice_has_captions(teletext));
    EXPECT_EQ(lines_at(1), (std::vector<std::string>{"Blue On Yellow", "Yellow On Blue"}));
    // The end is exclusive: 3.000 s times 25 is frame 75, so 74 is the last frame with the
    // subtitle and 75 is blank.
    EXPECT_EQ(lines_at(74), lines_at(1));
    EXPECT_TRUE(lines_at(75).empty());

    const ChoiceCues cues = s.cues_for_choice(teletext);
    ASSERT_TRUE(std::holds_alternative<CueRows>(cues));
    ASSERT_EQ(std::get<CueRows>(cues)->size(), 1u);
    EXPECT_EQ(std::get<CueRows>(cues)->at(0).start, 1);
    EXPECT_EQ(std::get<CueRows>(cues)->at(0).end, 75);
    // The list puts a cue's lines into one text separated by a newline, where the screen keeps
    // them apart.
    EXPECT_EQ(std::get<CueRows>(cues)->at(0).text, "Blue On Yellow\nYellow On Blue");

    // The Captions tab shows the decoder's counters.
    const auto read = s.timeline.teletext();
    ASSERT_TRUE(read);
    // The clip has 100 frames, so this is two packets per frame on average.
    EXPECT_EQ(read->stats.decoder.packets, 200u);
    ui::HeadlessContext headless({1280, 800});
    // The inspector notes the rows it draws in this entry. It is put in place before the first
    // frame so that the test can read the names afterwards.
    auto& rects = headless.ctx().memory().insert(inspector::kRectsId, inspector::DrawnRects{});
    uint8_t tab = 1;
    uint64_t selected_track = 0;
    std::optional<std::string> offset_text;
    for (int i = 0; i < 3; ++i) {
        // Cleared before each frame, so the check below sees the rows of the last frame alone.
        rects.rects.clear();
        headless.run_frame([&](ui::Context& ctx) {
            ctx.central_panel(std::nullopt, [&](ui::Ui& area) {
                inspector::show(area, s, tab, selected_track, offset_text);
            });
        });
    }
    for (const char* row : {"teletext:Subtitles", "teletext:Subtitle pages", "teletext:Packets",
                            "teletext:Parity errors (shown as spaces)", "teletext:Rows under double height"})
        EXPECT_TRUE(rects.rects.contains(row)) << row;

    // The MediaInfo report runs on a thread of its own that the session
    // does not wait for; the test ends once it has, so that nothing of it
    // is still held when the program ends.
    if (s.mediainfo) {
        EXPECT_TRUE(test::wait_until([&] {
            return !std::holds_alternative<session::MediaInfoRunning>(s.mediainfo->snapshot());
        }));
    }
}

/// An SCC line sending `text` as a pop-on caption.
std::string scc_line(const std::string& timecode, std::string_view text)
{
    std::string line = timecode + "\t";
    for (const auto& pair : test::pop_on_pairs(text))
        line += fmt::format("{:02x}{:02x} ", test::odd_parity(pair[0]), test::odd_parity(pair[1]));
    // Turns the space after the last pair into the line's end; the newline added below then leaves
    // a blank line between captions.
    line.back() = '\n';
    return line + "\n";
}

TEST(ThreadedSessionStoppedLoad, NothingOfAStoppedTrackShowsPastWhereItStopped)
{
    if (!lum::platform::find_program("ffmpeg") || !lum::platform::find_program("ffprobe"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path dir = orv::test::temp_dir();
    {
        // The inner block closes the stream, and so flushes the file, before ffmpeg reads it.
        std::ofstream scc(dir / "captions.scc");
        scc << "Scenarist_SCC V1.0\n\n"
            << scc_line("00:00:01:00", "BEFORE THE DAMAGE") << scc_line("00:00:04:00", "THE DAMAGED ONE")
            << scc_line("00:00:06:00", "AFTER IT");
    }
    ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30000/1001:duration=8",
                                  "-c:v", "mpeg4", (dir / "clip.mov").string()}));
    ASSERT_TRUE(
        test::run_ffmpeg({"-i", (dir / "clip.mov").string(), "-i", (dir / "captions.scc").string(), "-map",
                          "0:v", "-map", "1", "-c", "copy", "-f", "mov", (dir / "captions.mov").string()}));
    // The second caption sample's atom claims more bytes than the sample has.
    const auto packets =
        orv::test::run_tool("ffprobe", {"-v", "error", "-select_streams", "s", "-show_entries", "packet=pos",
                                        "-of", "csv=p=0", (dir / "captions.mov").string()});
    std::istringstream lines(packets.out);
    std::string pos;
    // Reads the first caption packet's position and drops it; the next line holds the second
    // one's, where the damage goes.
    std::getline(lines, pos);
    ASSERT_TRUE(std::getline(lines, pos)) << packets.out;
    {
        // Opened for reading and writing so that the existing content is kept; opening for output
        // alone would empty the file.
        std::fstream file(dir / "captions.mov", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(std::stoll(pos)));
        // Overwrites the atom's big-endian size, the first four bytes of the sample. 0x7fffffff is
        // the 2147483647 that the load's message names at the end.
        file.write("\x7f\xff\xff\xff", 4);
    }

    test::PulledOutput output;
    auto opened = test::open_file(dir / "captions.mov", output);
    ASSERT_TRUE(opened) << opened.error();
    Session& s = *opened;
    ASSERT_TRUE(test::wait_until([&] { return s.timeline.status().finished(); }));
    // A failed load still keeps what it read before the damage, which the screens below rely on.
    ASSERT_EQ(s.timeline.status().kind, captions::JobStatus::Kind::Failed);
    auto screen_at = [&](uint64_t frame) {
        s.shown.reset();
        s.target = frame;
        return s.update_captions();
    };
    // 00:00:04:00 at 29.97 non-drop is frame 120.
    EXPECT_EQ(test::screen_text(screen_at(110)), "BEFORE THE DAMAGE");
    // The notice goes with the frame last asked for: 110 lies before the stop, so there is none.
    EXPECT_EQ(s.captions_unknown_notice(), std::nullopt);
    EXPECT_EQ(test::screen_text(screen_at(120)), "");
    // Frame 200 is past the third caption's 00:00:06:00, yet that caption does not show either:
    // the load ended at the damaged sample and never reached it.
    EXPECT_EQ(test::screen_text(screen_at(200)), "") << "the last caption read stays on the picture";
    const auto notice = s.captions_unknown_notice();
    ASSERT_TRUE(notice);
    // The notice names frame 120, where the load stopped, and not frame 200, which is the current
    // one.
    EXPECT_EQ(*notice, "Captions unknown from " + s.timecode_text(120) + " on: their load stopped there");
    EXPECT_EQ(
        s.timeline.status().message,
        "invalid sample: frame 120: invalid box: 'cdat' at 0 declares 2147483647 bytes but 40 are available");
}

} // namespace
} // namespace orv::app
