// The Embed window's decisions: labels and texts of the form and the
// progress, the output's extension, the checks that turn Embed into a
// request, and a whole embed through the App that FFmpeg reads back.

#include <algorithm>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_support.h"
#include "lum-platform/process.h"
#include "orv-app/ui/embed/embed_window.h"
#include "orv-captions/sidecar/loader.h"
#include "orv-ui/headless.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
namespace embedding = captions::embedding;
using namespace caption_embed;

// Follows a caption embed from the texts of its window to the finished file. The first tests call
// the text and path functions directly with made-up values. Those that need a real file have
// ffmpeg make a short clip, open it in an App and, where captions are needed, add an SCC file and
// wait for its loader. From there prepare_request either refuses with a message or gives the
// request that spawn_embed runs, and the App picks up the job's end while it draws frames. The
// results are compared with what ffmpeg and ffprobe read from the files.
TEST(EmbedTexts, TimingOfTheUsersOffset)
{
    // Starts are counted in frames: 90000 at 25 fps is 3600 seconds, so this media starts at
    // 01:00:00:00.
    const StartTimecode pal{90000, lum::FrameRate::Fps25, false};
    const StartTimecode ntsc_df{0, lum::FrameRate::Fps29_97, true};
    struct Case {
        std::optional<StartTimecode> start;
        std::optional<int64_t> offset;
        int64_t base;
        std::string text;
    };
    // The offset shown is base minus offset: 90000 - 90250 is -250 frames, 10 seconds back at 25
    // fps. A missing offset reads as none whatever the base is. In drop-frame, frame 1800 is
    // 00:01:00;02, because the labels ;00 and ;01 are skipped at that minute. Without a start
    // timecode there is only a dash.
    const Case cases[] = {
        {pal, 90250, 90000, "As reviewed, offset -00:00:10:00"},
        {pal, 90000, 90000, "As reviewed (no offset)"},
        {pal, std::nullopt, 0, "As reviewed (no offset)"},
        {pal, 0, 250, "As reviewed, offset 00:00:10:00"},
        {pal, 0, 25 * 3600 * 25, "As reviewed, offset 01:00:00:00"}, // hours taken modulo 24
        {ntsc_df, 0, 1800, "As reviewed, offset 00:01:00;02"},
        {std::nullopt, 0, 250, "\u2014"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timing_text(c.start, c.offset, c.base), c.text) << c.text;
}

TEST(EmbedTexts, OutputExtensionFollowsTheMedia)
{
    const fs::path media = "/media/Clip.MOV";
    // The media's extension is added as it is written there, capitals included. A name that
    // already ends in it, in any case, stays as it is, and another extension is kept and added to,
    // not replaced.
    EXPECT_EQ(with_media_extension("/out/copy", media, false), "/out/copy.MOV");
    EXPECT_EQ(with_media_extension("/out/copy.mov", media, false), "/out/copy.mov");
    EXPECT_EQ(with_media_extension("/out/copy.mp4", media, false), "/out/copy.mp4.MOV");
    // With the last argument true the output is a folder, which gets no extension, and its dialog
    // below has no filters.
    EXPECT_EQ(with_media_extension("/out/folder", "/media/master.m3u8", true), "/out/folder");

    // Without an earlier output the dialog proposes the media's name with _cc before the
    // extension.
    const ui::SaveFileDialog mov = output_dialog(std::nullopt, media, false);
    EXPECT_EQ(mov.file_name, "Clip_cc.MOV");
    ASSERT_EQ(mov.filters.size(), 1u);
    EXPECT_EQ(mov.filters[0].name, "MOV");
    EXPECT_EQ(mov.filters[0].extensions, std::vector<std::string>{"MOV"});
    EXPECT_TRUE(output_dialog(fs::path("/out/x_cc"), "/media/master.m3u8", true).filters.empty());
}

TEST(EmbedTexts, ProgressAndLeftOutItems)
{
    // The first argument picks the stage's text. The share is rounded to whole per cent, 0.427 to
    // 43, and held at 100 when it goes above 1.
    EXPECT_EQ(progress_text(1, 0.427f), "Writing\u2026  43%");
    EXPECT_EQ(progress_text(2, 1.0f), "Verifying\u2026  100%");
    EXPECT_EQ(progress_text(0, 1.5f), "Preparing captions\u2026  100%");

    embedding::EmbedReport report;
    // Nothing left out gives no text at all; as soon as one of the two counts is set, both are
    // named, even the one that is 0.
    EXPECT_FALSE(left_out_text(report));
    report.before_start = 3;
    EXPECT_EQ(
        left_out_text(report),
        "3 caption frame(s) before the media's first frame and 0 item(s) after its last were left out.");
}

TEST(EmbedTexts, MediaWithoutAStartTimecodeSaysWhy)
{
    struct Case {
        media::Rational rate;
        std::string text;
    };
    // The text shows the rate as a decimal number without trailing zeros: 25/2 is 12.5 and
    // 15000/1001 is 14.985. A zero on either side of the fraction means that the rate is unknown,
    // so it must be caught before the division.
    const Case cases[] = {
        {{15, 1}, "608/708 captions have no carriage at 15 fps"},
        {{25, 2}, "608/708 captions have no carriage at 12.5 fps"},
        {{15000, 1001}, "608/708 captions have no carriage at 14.985 fps"},
        {{0, 1}, "The media's frame rate isn't known"},
        {{25, 0}, "The media's frame rate isn't known"},
    };
    for (const Case& c : cases) {
        media::VideoInfo video;
        video.frame_rate = c.rate;
        EXPECT_EQ(no_start_reason(video), c.text);
    }
}

TEST(EmbedTexts, OpenInPlayerTakesAnOutputFoldersMasterPlaylist)
{
    const fs::path dir = orv::test::temp_dir() / "embed-open";
    // The folder may still hold files of an earlier run, which would change what is found in it.
    fs::remove_all(dir);
    fs::create_directories(dir / "with");
    fs::create_directories(dir / "without");
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before player_path looks at them.
    std::ofstream(dir / "with" / "media.m3u8") << "#EXTM3U\n#EXTINF:1,\na.ts\n";
    std::ofstream(dir / "with" / "master.M3U8") << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmedia.m3u8\n";
    // Of the two playlists in the folder the one that lists a stream is expected, and its
    // extension in capitals must not hide it. A folder without one, or a path to a file, comes
    // back unchanged.
    EXPECT_EQ(player_path(dir / "with"), dir / "with" / "master.M3U8");
    EXPECT_EQ(player_path(dir / "without"), dir / "without");
    EXPECT_EQ(player_path(dir / "with" / "media.m3u8"), dir / "with" / "media.m3u8");
}

/// The SCC text of a pop-on caption shown from `timecode` on.
std::string scc_with(std::string_view timecode, std::string_view text)
{
    // The header, an empty line, then the timecode and a tab, after which the byte pairs follow on
    // the same line.
    std::string line = fmt::format("Scenarist_SCC V1.0\n\n{}\t", timecode);
    bool first = true;
    for (const auto& pair : test::pop_on_pairs(text)) {
        // Each byte gets its odd parity bit and is written as two hex digits. Pairs are separated
        // by one space, with none before the first, which follows the tab.
        line += fmt::format("{}{:02x}{:02x}", first ? "" : " ", test::odd_parity(pair[0]),
                            test::odd_parity(pair[1]));
        first = false;
    }
    return line + "\n\n";
}

/// The caption packets that FFmpeg's own A/53 reader finds in the video of
/// `media` (the "subcc" output of its movie source).
size_t ffmpeg_caption_packets(const fs::path& media)
{
    // Selecting the subtitle stream leaves the picture's packets out, and the csv form prints one
    // line for each packet, so counting line ends counts packets.
    const auto probed = orv::test::run_tool(
        "ffprobe", {"-v", "error", "-f", "lavfi", "-i", fmt::format("movie={}[out0+subcc]", media.string()),
                    "-select_streams", "s", "-show_entries", "packet=pts", "-of", "csv=p=0"});
    EXPECT_EQ(probed.exit_code, 0) << probed.err;
    return size_t(std::count(probed.out.begin(), probed.out.end(), '\n'));
}

// The Existing row speaks of captions only when the file carries caption
// data: an H.264 file without any says so, although the loader describes
// the carriage it would have used.
TEST(EmbedExistingNote, SpeaksOfCaptionsOnlyWhereFfmpegFindsThem)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    const fs::path dir = orv::test::temp_dir() / "embed-existing";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<fs::path> files;
    // Two files without captions are made here, so the loop below has work even when no sample is
    // found.
    for (const char* name : {"plain.mp4", "plain.ts"}) {
        files.push_back(dir / name);
        ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v",
                                      "libx264", "-pix_fmt", "yuv420p", files.back().string()}));
    }
    // Samples that are not there are passed over and do not fail the test.
    for (const char* name :
         {"mp4/no-captions.mp4", "ts/mpeg2-no-captions.ts", "ts/h264-608-708.ts", "mp4/made-h264-sei.mp4"})
        if (const auto found = orv::test::sample(name))
            files.push_back(*found);

    for (const fs::path& media : files) {
        SCOPED_TRACE(media.filename().string());
        test::FakeShell shell;
        test::PulledOutput output;
        std::unique_ptr<App> app = test::make_app(shell, output, nullptr, media);
        ASSERT_TRUE(app->session) << app->media_error.value_or("");
        const Session& session = *app->session;
        // Any end of the job will do, a failed one included; the note is only read once the job no
        // longer runs.
        ASSERT_TRUE(test::wait_until(
            [&] { return session.timeline.status().kind != captions::JobStatus::Kind::Running; }));

        const std::string note = existing_captions_note(session);
        // What to expect comes from ffprobe's count for each file, not from a list kept here, so a
        // new sample needs no expected value of its own.
        if (ffmpeg_caption_packets(media) > 0)
            EXPECT_TRUE(note.starts_with("This file carries captions (")) << note;
        else
            EXPECT_EQ(note, "This file has no 608/708 captions.");
    }
}

// Gives each test an App with a three-second clip open in a folder of its own. Nothing moves on by
// itself in the window: a test calls frame() whenever the App has to notice something, such as a
// finished job.
class EmbedThroughTheApp : public testing::Test {
protected:
    void SetUp() override
    {
        if (!lum::platform::find_program("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
        dir_ = orv::test::temp_dir() / "embed-app";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Three seconds of H.264 at 29.97 from 00:00:00;00.
        media_ = dir_ / "clip.mp4";
        // The semicolon in the timecode marks it as drop-frame, which the request for this clip is
        // later expected to carry over.
        ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30000/1001:duration=3",
                                      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-timecode", "00:00:00;00",
                                      media_.string()}));
        app_ = test::make_app(shell_, output_, nullptr, media_);
        ASSERT_TRUE(app_->session) << app_->media_error.value_or("");
    }

    void frame()
    {
        window_.run_frame([&](ui::Context& ctx) { app_->update(ctx); });
    }

    /// Adds a caption file and waits for its loader to end.
    void add_captions(const fs::path& path)
    {
        app_->session->add_caption_file(path);
        // A reference into the session's list of tracks, good for as long as no other track is
        // added; nothing is during the wait.
        const auto& loader = app_->session->tracks.back().loader;
        // Waits for loading to end, not to succeed: the test with a broken file relies on coming
        // back from here too.
        ASSERT_TRUE(test::wait_until([&] {
            return !std::holds_alternative<captions::sidecar::SidecarState::Loading>(
                captions::sidecar::poll_loader(loader).value);
        }));
    }

    fs::path dir_;
    fs::path media_;
    // The App is made from these two, so they come before it: members are destroyed in reverse
    // order, and it must be gone first.
    test::FakeShell shell_;
    test::PulledOutput output_;
    // Before the App, which keeps a texture of this window until it goes.
    ui::HeadlessContext window_;
    std::unique_ptr<App> app_;
};

TEST_F(EmbedThroughTheApp, TheStartChecksSayWhatIsMissing)
{
    app_->handle_action(action::OpenEmbed{});
    ASSERT_TRUE(app_->embed_window.open);
    // 0 stands for no caption file chosen; added files count from 1. The output is proposed beside
    // the media.
    EXPECT_EQ(app_->embed_window.track, 0u);
    EXPECT_EQ(app_->embed_window.output, dir_ / "clip_cc.mp4");
    auto checked = check_media(*app_->session);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_TRUE(checked->caption_track && checked->a53_sei && !checked->hls_folder);

    // The media itself passed its check, so the refusal here comes from the missing caption file
    // alone.
    auto refused = prepare_request(*app_->session, app_->embed_window, app_->prefs);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Load a caption file first");

    // A file that failed to load is not embeddable, and asking to embed it
    // says it is still loading.
    const fs::path broken = dir_ / "broken.scc";
    std::ofstream(broken) << "not a caption file";
    add_captions(broken);
    EXPECT_TRUE(embeddable_tracks(*app_->session).empty());
    // Set by hand, since with no embeddable track the window would not choose this one.
    app_->embed_window.track = 1;
    refused = prepare_request(*app_->session, app_->embed_window, app_->prefs);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The caption file is still loading");

    // Each frame brings the window's track back to an embeddable one.
    frame();
    EXPECT_EQ(app_->embed_window.track, 0u);
}

TEST_F(EmbedThroughTheApp, AnSccGoesIntoTheVideoAsSeiThatFfmpegDecodes)
{
    ORV_REQUIRE_PROGRAM("ffprobe");
    const fs::path scc = dir_ / "clip.scc";
    // The caption begins half a second into the three-second clip, so there are pictures left to
    // carry it.
    std::ofstream(scc) << scc_with("00:00:00;15", "HELLO FROM SCC");
    add_captions(scc);
    ASSERT_EQ(embeddable_tracks(*app_->session), std::vector<uint64_t>{1});
    EXPECT_EQ(track_label(*app_->session, 1), "B \u00b7 clip.scc");

    // The carriage comes from the preferences; it shows up as sei in the request and again in the
    // report's carriage text.
    app_->prefs.embed_carriage = "sei";
    app_->handle_action(action::OpenEmbed{});
    // Opening the window has already picked the only embeddable track, and the frame that follows
    // must leave it in place.
    ASSERT_EQ(app_->embed_window.track, 1u);
    frame();
    auto request = prepare_request(*app_->session, app_->embed_window, app_->prefs);
    ASSERT_TRUE(request) << request.error();
    EXPECT_TRUE(request->sei);
    EXPECT_EQ(request->rate, lum::FrameRate::Fps29_97);
    EXPECT_TRUE(request->drop_frame);
    EXPECT_TRUE(std::holds_alternative<embedding::PayloadSource::Track>(request->captions.value));

    // The request is moved into the job, so its fields have to be checked before this line.
    app_->embed_window.job = embedding::spawn_embed(std::move(*request), app_->embed_window.outputs);
    ASSERT_TRUE(test::wait_until(
        [&] {
            // The App clears the job while it draws, so the wait has to draw as well; otherwise
            // job would stay set until the 60 seconds were over.
            frame();
            return !app_->embed_window.job;
        },
        std::chrono::seconds(60)));
    ASSERT_FALSE(app_->embed_window.last_error) << *app_->embed_window.last_error;
    ASSERT_TRUE(app_->embed_window.report);
    EXPECT_TRUE(app_->embed_window.open);
    EXPECT_EQ(test::status_text(*app_), "Embedded captions in clip_cc.mp4");
    EXPECT_EQ(app_->embed_window.report->carriage, "MOV/MP4 A/53 SEI");

    const fs::path out = dir_ / "clip_cc.mp4";
    // Lets FFmpeg decode the captions from the video to SRT on its standard output, so the text is
    // confirmed by a reader other than the code that wrote it.
    const auto decoded = orv::test::run_tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                                        "movie=" + out.string() + "[out0+subcc]", "-map",
                                                        "0:s", "-f", "srt", "-"});
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    EXPECT_NE(decoded.out.find("HELLO FROM SCC"), std::string::npos) << decoded.out;
    // The pictures are the original's.
    auto frames_of = [](const fs::path& path) {
        return orv::test::run_tool("ffprobe", {"-v", "error", "-count_packets", "-select_streams", "v:0",
                                               "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0",
                                               path.string()})
            .out;
    };
    // This compares the number of video packets: none was lost or added. It does not look at the
    // pixels.
    EXPECT_EQ(frames_of(out), frames_of(media_));
}

TEST_F(EmbedThroughTheApp, CancelLeavesNoOutputAndTheWindowAsItWas)
{
    const fs::path scc = dir_ / "clip.scc";
    std::ofstream(scc) << scc_with("00:00:00;15", "CANCEL ME");
    add_captions(scc);
    app_->handle_action(action::OpenEmbed{});
    auto request = prepare_request(*app_->session, app_->embed_window, app_->prefs);
    ASSERT_TRUE(request) << request.error();
    app_->embed_window.job = embedding::spawn_embed(std::move(*request), app_->embed_window.outputs);
    // Asked for right after the start, so the job may be stopped at any stage, even before it has
    // written a file.
    app_->embed_window.job->request_cancel();
    app_->embed_window.open = false;
    frame();
    // One frame is enough for the App to let go of the job, and the window that was closed
    // meanwhile stays closed.
    EXPECT_FALSE(app_->embed_window.job);
    EXPECT_FALSE(app_->embed_window.open);
    EXPECT_EQ(test::status_text(*app_), "Caption embed cancelled");
    // Whatever the cancelled job had begun is gone once it has stopped.
    EXPECT_TRUE(test::wait_until([&] {
        // The form with an error code does not throw if a look at the disk fails while the job is
        // removing its files. Both the final name and the temporary one have to be gone.
        std::error_code error;
        return !fs::exists(dir_ / "clip_cc.mp4", error) && !fs::exists(dir_ / "clip_cc.mp4.tmp", error);
    }));
}

TEST(EmbedFifteenFps, SaysThat608And708HaveNoCarriageThere)
{
    if (!lum::platform::find_program("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path dir = orv::test::temp_dir() / "embed-15";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path media = dir / "clip.mp4";
    // The clip differs from the fixture's in its rate, 15 fps, and has no start timecode.
    ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=2", "-c:v",
                                  "libx264", "-pix_fmt", "yuv420p", media.string()}));
    test::FakeShell shell;
    test::PulledOutput output;
    ui::HeadlessContext window;
    auto app = test::make_app(shell, output, nullptr, media);
    ASSERT_TRUE(app->session) << app->media_error.value_or("");
    const fs::path scc = dir / "clip.scc";
    std::ofstream(scc) << "Scenarist_SCC V1.0\n\n00:00:00:10\t9420 9420 c1c1 942f 942f\n\n";
    app->session->add_caption_file(scc);
    const auto& loader = app->session->tracks.back().loader;
    // The caption file has to finish loading first, or the refusal could be about that and not
    // about the rate.
    ASSERT_TRUE(test::wait_until([&] {
        return !std::holds_alternative<captions::sidecar::SidecarState::Loading>(
            captions::sidecar::poll_loader(loader).value);
    }));
    app->handle_action(action::OpenEmbed{});
    app->embed_window.track = 1;
    const auto refused = prepare_request(*app->session, app->embed_window, app->prefs);
    ASSERT_FALSE(refused);
    // The same text that no_start_reason gives for a rate of 15/1.
    EXPECT_EQ(refused.error(), "608/708 captions have no carriage at 15 fps");
}

TEST(EmbedLanguage, TwoOrThreeAsciiLettersInLowerCase)
{
    EXPECT_EQ(embed_language(std::string("ENG")), "eng");
    EXPECT_EQ(embed_language(std::string("fr")), "fr");
    // A tag with a region is refused as a whole and not cut down to its first two letters.
    EXPECT_EQ(embed_language(std::string("en-US")), std::nullopt);
    EXPECT_EQ(embed_language(std::string("e")), std::nullopt);
    // Three bytes but only two letters, the first of them outside ASCII: a check of the length
    // alone would let it through.
    EXPECT_EQ(embed_language(std::string("\xc3\xa9n")), std::nullopt);
    EXPECT_EQ(embed_language(std::nullopt), std::nullopt);
}

} // namespace
} // namespace orv::app
