// The application's embed job and its payload: start timecodes, the MCC
// payload of a caption track (read back through the command's own caption
// input, which is what places it on the media), the window's helpers, the
// progress state, cancelling and one job per output.

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "export_converter.h"
#include "lum-base/text.h"
#include "lum-cli/caption_input.h"
#include "lum-cli/embed.h"
#include "lum-core/cdp.h"
#include "lum-formats/mcc.h"
#include "lum-platform/files.h"
#include "orv-captions/embed/job.h"
#include "orv-captions/embed/payload.h"
#include "support/oracle.h"
#include "support/paths.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;
using namespace orv::captions;
using namespace orv::captions::embedding;
using lum::FrameRate;
using lum::Timecode;

// valid_pairs recognises caption data by the first byte, 0xC8, so a test may change the second
// byte freely but not the first.
const lum::CcTriplet kPair = lum::make_triplet(lum::CcType::Cea608Field1, 0xC8, 0xE5);

/// A loaded 608 caption file whose track holds `entries` (frame, count of pairs).
PayloadSource track_source(FrameRate rate, bool drop, std::vector<std::pair<uint64_t, size_t>> entries)
{
    // Entries go into the track in the order given. The timecode passed along is a default one, so
    // the frame number is what tells the tests' entries apart in time.
    sidecar::CcDataContent content;
    content.frame_rate = rate;
    content.drop_frame = drop;
    for (const auto& [frame, count] : entries) {
        std::vector<lum::CcTriplet> triplets(count, kPair);
        // The second byte is 0x80 plus the pair's number, so the first pair ends in 0x81 and the
        // fortieth in 0xA8. The values repeat once an entry holds more than 128 pairs.
        for (size_t i = 0; i < count; ++i)
            triplets[i][2] = uint8_t(0x80 | (i + 1)); // tell them apart
        content.track.push_cc_data(frame, Timecode{}, triplets);
    }
    auto captions = std::make_shared<sidecar::SidecarCaptions>();
    captions->content = std::move(content);
    return PayloadSource{PayloadSource::Track{std::move(captions)}};
}

// The rate is a code, not frames per second: in the calls below 2 stands for 25 fps and 3 for
// 29.97. A caption on track frame f lands f - offset frames after the media's first frame when
// both rates agree. The start frame only decides which timecode that first frame carries. Media
// and output stay unset and must be filled in before a job is run.
EmbedRequest request_for(PayloadSource captions, uint8_t rate, bool drop, uint64_t start_frame,
                         int64_t offset)
{
    EmbedRequest request;
    request.captions = std::move(captions);
    request.rate = rate;
    request.drop_frame = drop;
    request.start_frame = start_frame;
    request.offset = offset;
    return request;
}

// A payload that cannot be parsed records a failure and gives an empty list, so the caller's check
// on the number of lines ends the test before any line is indexed.
std::vector<lum::mcc::MccLine> payload_lines(const fs::path& path)
{
    auto file = lum::mcc::read_mcc(*lum::platform::read_file(path));
    EXPECT_TRUE(file.has_value());
    return file ? file->lines : std::vector<lum::mcc::MccLine>{};
}

// Padding triplets must not count, so a triplet has to be valid, belong to field 1 and start with
// the byte of kPair. The argument has to be a packet that parses and holds caption data, because
// both results are dereferenced unchecked.
size_t valid_pairs(const lum::Bytes& cdp)
{
    auto packet = lum::cdp::parse_cdp(cdp);
    size_t n = 0;
    // The condition as a whole is a bool, so each triplet adds 0 or 1.
    for (const lum::CcTriplet& t : *packet->cc_data)
        n += lum::cc_valid(t) && lum::cc_type(t) == lum::CcType::Cea608Field1 && t[1] == 0xC8;
    return n;
}

TEST(EmbedPayload, StartTimecodeFromAFrameCount)
{
    struct Case {
        uint64_t frames;
        uint8_t rate;
        bool drop;
        std::string expected;
    };
    // Drop frame skips labels, not frames. At 29.97 two labels are skipped in each minute except
    // every tenth, so frame 1800 is ;02 of minute one, and ten minutes hold 18000 - 9 * 2 = 17982
    // frames. At 59.94 four labels are skipped, hence ;04 for frame 3600. At 25 fps a day is 24 *
    // 90000 = 2160000 frames, which is midnight again.
    const Case cases[] = {
        {1800, FrameRate::Fps29_97, true, "00:01:00;02"},  {17982, FrameRate::Fps29_97, true, "00:10:00;00"},
        {1800, FrameRate::Fps30, false, "00:01:00:00"},    {107892, FrameRate::Fps29_97, true, "01:00:00;00"},
        {90000, FrameRate::Fps25, false, "01:00:00:00"},   {3600, FrameRate::Fps59_94, true, "00:01:00;04"},
        {2160000, FrameRate::Fps25, false, "00:00:00:00"}, // a day wraps
    };
    for (const Case& c : cases) {
        EmbedRequest request;
        request.start_frame = c.frames;
        request.rate = c.rate;
        request.drop_frame = c.drop;
        EXPECT_EQ(lum::to_string(request_start_timecode(request)), c.expected) << c.frames;
    }
}

TEST(EmbedPayload, CaptionsLandOnTheMediaFrameThePlayerShowsThemOn)
{
    // The track counts drop frame, the media does not: frame 108000 of the
    // track is label 01:00:03;18, but the player (offset = the media's start
    // frame count) shows it on the media's first frame, 01:00:00:00.
    struct Case {
        FrameRate track_rate;
        bool track_drop;
        uint8_t media_rate;
        bool media_drop;
        uint64_t start_frame;
        int64_t offset;
        uint64_t track_frame;
        uint64_t media_frame;
    };
    // In the last row the rates differ, so time is what is kept: 60 frames at 29.97 fps last about
    // 2.002 s, which is 50.05 frames at 25 fps, so frame 50. In the second row the frames agree
    // although only the media uses drop-frame labels: 107922 - 107892 = 30.
    const Case cases[] = {
        {FrameRate::Fps29_97, true, FrameRate::Fps29_97, false, 108000, 108000, 108000, 0},
        {FrameRate::Fps29_97, false, FrameRate::Fps29_97, true, 107892, 107892, 107892 + 30, 30},
        {FrameRate::Fps29_97, true, FrameRate::Fps29_97, true, 107892, 107892, 107900, 8},
        // Offset 0: the track's frames count from the media's first frame.
        {FrameRate::Fps29_97, true, FrameRate::Fps25, false, 90000, 0, 0, 0},
        {FrameRate::Fps29_97, false, FrameRate::Fps25, false, 90000, 0, 60, 50},
    };
    for (const Case& c : cases) {
        EmbedRequest request = request_for(track_source(c.track_rate, c.track_drop, {{c.track_frame, 1}}),
                                           c.media_rate, c.media_drop, c.start_frame, c.offset);
        // The list removes its files when it is replaced or destroyed, so it is declared inside
        // the loop and outlives the reading of this case's payload.
        TempFiles temp;
        auto payload = build_payload(request, temp);
        ASSERT_TRUE(payload.has_value()) << payload.error();
        lum::cli::embed::EmbedArgs args;
        args.captions = *payload;
        // The payload is read at the media's rate and placed against the media's start timecode,
        // so a mistake in either label arithmetic shows up as a shifted frame below.
        const FrameRate media = *FrameRate::from_code(c.media_rate);
        auto input = lum::cli::embed::open_caption_input(args, media, request_start_timecode(request),
                                                         c.media_frame + 5);
        ASSERT_TRUE(input.has_value()) << input.error().text();
        std::vector<lum::Bytes> frames;
        // The input is asked for five frames beyond the expected one and must supply exactly that
        // many, with caption-free frames around the hit.
        while (auto frame = input->frames.next())
            frames.push_back(*frame);
        ASSERT_EQ(frames.size(), c.media_frame + 5);
        size_t found = 0;
        for (size_t n = 0; n < frames.size(); ++n)
            if (valid_pairs(frames[n]) > 0) {
                EXPECT_EQ(n, c.media_frame) << c.track_frame;
                ++found;
            }
        // Without this count a payload whose captions were lost would pass, since the position
        // check above runs only when a pair is found.
        EXPECT_EQ(found, 1u) << c.track_frame;
    }
}

TEST(EmbedPayload, PacesATrackIntoFramesWithoutLosingTriplets)
{
    // 40 triplets at 29.97 (20 a frame) fill frames 10 and 11; the entry of
    // frame 11 comes after them, on frame 12.
    EmbedRequest request =
        request_for(track_source(FrameRate::Fps29_97, false, {{10, 40}, {11, 3}, {20, 1}}), 3, false, 0, 0);
    TempFiles temp;
    auto payload = build_payload(request, temp);
    ASSERT_TRUE(payload.has_value()) << payload.error();
    const auto lines = payload_lines(*payload);
    ASSERT_EQ(lines.size(), 4u);
    // All 40 + 3 + 1 = 44 pairs must come back. The three pairs of frame 11 wait until the first
    // entry has been written, and frame 20 is far enough on to keep its own place.
    const size_t expected_pairs[] = {20, 20, 3, 1};
    const char* expected_tc[] = {"00:00:00:10", "00:00:00:11", "00:00:00:12", "00:00:00:20"};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(valid_pairs(lines[i].data), expected_pairs[i]) << i;
        EXPECT_EQ(lum::to_string(lines[i].timecode), expected_tc[i]) << i;
        auto packet = lum::cdp::parse_cdp(lines[i].data);
        // Each packet is filled up to the 20 triplets of its rate, even where just one carries
        // captions. The sequence counter follows the lines written, so the packet on frame 20 has
        // counter 3.
        EXPECT_EQ(packet->cc_data->size(), 20u);
        EXPECT_EQ(packet->sequence_counter, i);
    }
    // The temporary payload goes with the job's list.
    const fs::path folder = payload->parent_path();
    // Assigning an empty list drops the old one and its files. The folder path was copied
    // beforehand, and the lines checked above were already in memory.
    temp = TempFiles();
    EXPECT_FALSE(fs::exists(folder));
}

TEST(EmbedPayload, AnOffsetBeforeTheStartDropsFramesAndFailsWhenNothingIsLeft)
{
    // With an offset of 10 the first entry would fall on frame -10 and is dropped without an
    // error, while the entry on frame 30 moves to frame 20.
    EmbedRequest partly =
        request_for(track_source(FrameRate::Fps25, false, {{0, 1}, {30, 1}}), 2, false, 0, 10);
    TempFiles temp;
    auto payload = build_payload(partly, temp);
    ASSERT_TRUE(payload.has_value()) << payload.error();
    const auto lines = payload_lines(*payload);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lum::to_string(lines[0].timecode), "00:00:00:20");

    // Here the entries would land on frames -100 and -95. With nothing left to write, the build
    // reports an error instead of an empty payload.
    EmbedRequest all = request_for(track_source(FrameRate::Fps25, false, {{0, 1}, {5, 1}}), 2, false, 0, 100);
    auto refused = build_payload(all, temp);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "The offset moves every caption before 00:00:00:00");

    // The source claims to be a track but holds cues, so the build has to look at the content and
    // refuse it.
    EmbedRequest cues =
        request_for(PayloadSource{PayloadSource::Track{std::make_shared<sidecar::SidecarCaptions>(
                        sidecar::SidecarCaptions{.content = sidecar::CueContent{}})}},
                    2, false, 0, 0);
    auto not_track = build_payload(cues, temp);
    ASSERT_FALSE(not_track.has_value());
    EXPECT_EQ(not_track.error(), "Not a 608/708 track");
}

TEST(EmbedPayload, ACaptionFileOfCuesGoesThroughTheConversionProgramToMcc)
{
    // The folder holds both the subtitle file and the program that plays the converter, which also
    // records its calls there for the checks at the end.
    const fs::path dir = orv::test::temp_dir();
    const fs::path subtitles = dir / "in.srt";
    ASSERT_TRUE(lum::platform::write_file_atomic(subtitles, std::string_view("1\n")));
    const fs::path program = exporting::test::write_converter(
        dir,
        {exporting::test::write(exporting::test::job_member("target"), "File Format=MacCaption_MCC V2.0\n")});
    ::setenv("ORV_QUILLTOOL", program.c_str(), 1);
    // The media starts at 01:00:00:00 (25 fps); the player shows the cues
    // 10 frames late: the converter adds the difference.
    EmbedRequest request = request_for(PayloadSource{PayloadSource::File{subtitles}}, 2, false, 90000, 10);
    TempFiles temp;
    auto payload = build_payload(request, temp);
    ::unsetenv("ORV_QUILLTOOL");
    // The environment variable is cleared before this point because a failed assertion leaves the
    // function at once and would otherwise keep it set for later tests.
    ASSERT_TRUE(payload.has_value()) << payload.error();
    EXPECT_EQ(payload->extension(), ".mcc");
    EXPECT_TRUE(fs::exists(*payload));
    const auto calls = exporting::test::converter_calls(dir);
    ASSERT_FALSE(calls.empty());
    // The job description is the last argument of the last call, as JSON. Its offset is the start
    // frame less the request's offset: 90000 - 10 = 89990 frames, which is 3599 s and 15 frames at
    // 25 fps.
    const auto job = nlohmann::json::parse(calls.back().back());
    EXPECT_EQ(job["target_profile"], "macCaption");
    EXPECT_EQ(job["target_frameRate"], "25");
    EXPECT_EQ(job["offset_type"], "add");
    EXPECT_EQ(job["offset"], "00:59:59:15");
}

TEST(EmbedPayload, WindowHelpers)
{
    // The suffix goes between stem and extension. With the second argument true the extension is
    // dropped as well. A name whose only dot comes first, such as .hidden, counts as all stem, and
    // a path without a file name falls back to "captioned".
    EXPECT_EQ(default_output_path("/m/Movie.mov", false), fs::path("/m/Movie_cc.mov"));
    EXPECT_EQ(default_output_path("/m/feed.m3u8", true), fs::path("/m/feed_cc"));
    EXPECT_EQ(default_output_path("/m/.hidden", false), fs::path("/m/.hidden_cc"));
    EXPECT_EQ(default_output_path("/m/master", false), fs::path("/m/master_cc"));
    EXPECT_EQ(default_output_path("/m/", false), fs::path("/m/captioned_cc"));
    // Letters outside ASCII survive on Windows too, where a path built from
    // narrow text would read it in the ANSI code page.
    EXPECT_EQ(lum::platform::utf8_path(
                  default_output_path(lum::platform::path_from_utf8("/m/Clip Ü eins.mov"), false)),
              "/m/Clip Ü eins_cc.mov");

    // Codec names are accepted in either case, as H264 here and h264 further down. A container
    // with no special choices still succeeds with default ones; an unknown container is what gives
    // an error.
    const auto mp4 = check_embeddable(lum::ContainerKind::Mp4{"isom"}, "H264");
    ASSERT_TRUE(mp4.has_value());
    EXPECT_EQ(*mp4, (EmbedChoices{true, true, false}));
    EXPECT_EQ(*check_embeddable(lum::ContainerKind::Quicktime{}, "mpeg2video"),
              (EmbedChoices{true, false, false}));
    EXPECT_EQ(*check_embeddable(lum::ContainerKind::Hls{}, "h264"), (EmbedChoices{false, false, true}));
    EXPECT_EQ(*check_embeddable(lum::ContainerKind::MpegTs{188}, "hevc"), EmbedChoices{});
    const auto unknown = check_embeddable(lum::ContainerKind::Unknown{}, "h264");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "Captions can be embedded into MOV, MP4, MXF, MPEG-TS/PS and HLS only");

    const fs::path dir = orv::test::temp_dir();
    // The playlist begins with a UTF-8 byte order mark, which must not hide that it is HLS. A
    // missing file has to give an error rather than an unknown kind.
    std::ofstream(dir / "feed.m3u8") << "\xEF\xBB\xBF#EXTM3U\n#EXT-X-VERSION:3\n";
    EXPECT_EQ(probe_container(dir / "feed.m3u8").value(), lum::ContainerKind::Hls{});
    EXPECT_FALSE(probe_container(dir / "missing.mov").has_value());

    std::ofstream(dir / "a.ts") << "x";
    // Not every system or account may create symbolic links, so the check runs only if the link
    // could be made.
    if (orv::test::make_symlink(dir / "a.ts", dir / "link.ts")) {
        EXPECT_TRUE(same_file(dir / "a.ts", dir / "link.ts"));
    }
    EXPECT_TRUE(same_file(dir / "a.ts", dir / "." / "a.ts"));
    // An output that does not exist yet is the normal case and must compare as different, not
    // fail.
    EXPECT_FALSE(same_file(dir / "a.ts", dir / "new.ts"));
}

TEST(EmbedPayload, AnOp47ReportCarriesTheEmbedsNotes)
{
    lum::cli::embed::Op47StlReport op47;
    lum::cli::embed::EmbedOutcome outcome{op47};
    EXPECT_TRUE(make_report(outcome, "/out/a.mxf").notes.empty());

    // Counts of zero leave no note, as the first report shows. Once both are set, the accent note
    // comes before the one about subtitles outside the video.
    op47.layout.unaccented = 2;
    op47.outside_video = 1;
    outcome.value = op47;
    const EmbedReport report = make_report(outcome, "/out/a.mxf");
    EXPECT_EQ(report.carriage, "MXF OP-47");
    EXPECT_EQ(report.notes, (std::vector<std::string>{
                                "2 character(s) were written without their accent.",
                                "1 subtitle(s) outside the video were left out.",
                            }));
}

// --- The job -------------------------------------------------------------------

EmbedJob blank_job()
{
    // A job with no thread behind it, for driving the job functions directly. Lock, state and
    // cancel flag are shared pointers that start out null, so each needs an object here. The fresh
    // state equals EmbedState{}, which the cancel test relies on.
    EmbedJob job;
    job.lock = std::make_shared<std::mutex>();
    job.state = std::make_shared<EmbedState>();
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    return job;
}

TEST(EmbedJob, ProgressEventsBecomeThePhaseAndFraction)
{
    const EmbedJob job = blank_job();
    struct Case {
        lum::cli::output::ProgressEvent event;
        EmbedState::Running expected;
    };
    // The percentage is held to 0-100 before it becomes a fraction: 250 gives 1.0, -3 gives 0 and
    // 75.5 gives 0.755. A missing percentage counts as 0. "verify" is phase 2; the other names
    // here and a missing phase give 1.
    const Case cases[] = {
        {{{"event", "progress"}, {"percent", 250}, {"phase", "write"}}, {1, 1.0f}},
        {{{"event", "progress"}, {"phase", "verify"}, {"percent", 75.5}}, {2, 0.755f}},
        {{{"event", "progress"}, {"phase", "scan"}}, {1, 0.0f}},
        {{{"event", "progress"}, {"percent", -3}}, {1, 0.0f}},
    };
    for (const Case& c : cases) {
        on_progress_event(job, c.event);
        EXPECT_EQ(job.status(), EmbedState{c.expected}) << c.event.dump();
    }
    // An event of another kind is ignored, or its 10 percent would show as 0.1.
    on_progress_event(job, {{"event", "done"}, {"percent", 10}});
    EXPECT_EQ(job.status(), (EmbedState{EmbedState::Running{1, 0.0f}}));
    job.request_cancel();
    on_progress_event(job, {{"event", "progress"}, {"percent", 50}});
    EXPECT_EQ(job.status(), EmbedState{EmbedState::Cancelled{}});
    // The stored state still has fraction 0, so the 50 percent event after the cancel was not
    // recorded. Cancelled comes from the flag when the status is asked for and hides whatever is
    // stored.
    EXPECT_EQ(*job.state, (EmbedState{EmbedState::Running{1, 0.0f}}));
}

// Waits at most 600 * 50 ms = 30 s. After that the state is returned as it is, possibly still
// running, and the caller's check then fails instead of hanging.
EmbedState wait_finished(const EmbedJob& job)
{
    for (int i = 0; i < 600; ++i) {
        EmbedState state = job.status();
        if (!std::holds_alternative<EmbedState::Running>(state.value))
            return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return job.status();
}

TEST(EmbedJob, RefusesTheMediaAsOutputAndASecondJobOnTheSameOutput)
{
    const fs::path dir = orv::test::temp_dir();
    std::ofstream(dir / "m.mxf") << "master";
    auto outputs = std::make_shared<EmbedOutputs>();

    EmbedRequest same = request_for(track_source(FrameRate::Fps25, false, {{0, 1}}), 2, false, 0, 0);
    same.media = dir / "m.mxf";
    // The same file is spelled differently, so comparing the two paths as text would not notice
    // it.
    same.output = dir / "." / "m.mxf";
    const EmbedState refused = wait_finished(spawn_embed(same, outputs));
    EXPECT_EQ(refused, EmbedState{EmbedState::Failed{"The output must be a new file, not the media itself"}});
    EXPECT_EQ(*lum::platform::read_text_file(dir / "m.mxf"), "master");

    // The test takes the output itself, as a running job would. The second request reaches it
    // through "sub/..", so claims must match however the path is written.
    ASSERT_TRUE(outputs->claim(dir / "out.mxf"));
    EmbedRequest second = same;
    second.output = dir / "sub" / ".." / "out.mxf";
    // The status is read without waiting, because a taken output must be refused before
    // spawn_embed returns.
    const EmbedState busy = spawn_embed(second, outputs).status();
    ASSERT_TRUE(std::holds_alternative<EmbedState::Failed>(busy.value));
    EXPECT_TRUE(
        std::get<EmbedState::Failed>(busy.value).message.starts_with("Another embed is already writing"));
    // Once released, the same path can be claimed again, so a claim is not permanent.
    outputs->release(dir / "out.mxf");
    EXPECT_TRUE(outputs->claim(dir / "out.mxf"));
}

/// Two seconds of 29.97 fps H.264 with sound in a MOV, made by FFmpeg.
fs::path make_mov(const fs::path& dir)
{
    const fs::path out = dir / "media.mov";
    // At 30000/1001 fps two seconds give about 60 frames, enough to hold the caption entries on
    // frames 0 and 40. A failed run is recorded but the path is returned anyway, so the caller
    // carries on.
    const auto made =
        orv::test::run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc2=size=160x120:rate=30000/1001:duration=2", "-f", "lavfi",
                                       "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v",
                                       "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", out.string()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return out;
}

/// What FFmpeg's prober prints with `options`, one line per stream.
std::vector<std::string> probe_lines(const fs::path& media, const std::vector<std::string>& options)
{
    std::vector<std::string> args = {"-v", "error"};
    args.insert(args.end(), options.begin(), options.end());
    // The options come before the output format and the file comes last. csv=p=0 leaves out the
    // section name, so each line holds bare values that can be compared or parsed directly.
    args.insert(args.end(), {"-of", "csv=p=0", media.string()});
    const auto probed = orv::test::run_tool("ffprobe", args);
    EXPECT_EQ(probed.exit_code, 0) << probed.err;
    std::vector<std::string> lines;
    // The pieces are views into the tool's output, which goes away on return, so each is copied
    // into a string.
    for (std::string_view line : lum::split_lines(probed.out))
        lines.emplace_back(line);
    return lines;
}

std::vector<std::string> stream_tags(const fs::path& media)
{
    return probe_lines(media, {"-show_entries", "stream=codec_tag_string"});
}

TEST(EmbedJob, ATrackEmbedEndsDoneWithItsSummary)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    const fs::path dir = orv::test::temp_dir();
    EmbedRequest request =
        request_for(track_source(FrameRate::Fps29_97, false, {{0, 2}, {40, 2}}), 3, false, 0, 0);
    request.media = make_mov(dir);
    request.output = dir / "out.mov";
    const EmbedState finished = wait_finished(spawn_embed(request, std::make_shared<EmbedOutputs>()));
    ASSERT_TRUE(std::holds_alternative<EmbedState::Done>(finished.value))
        << (std::holds_alternative<EmbedState::Failed>(finished.value)
                ? std::get<EmbedState::Failed>(finished.value).message
                : "still running");
    // Fields not set here keep their defaults, so the comparison also requires that no
    // second-field pairs, DTVCC triplets or captions outside the video were reported.
    EmbedReport expected;
    expected.output = request.output;
    expected.carriage = "MOV/MP4 caption track";
    expected.start_timecode = "00:00:00:00";
    // The frame count is taken from the prober's packet count of the source, so the expectation
    // does not depend on how many frames the encoder made.
    const auto counted = probe_lines(request.media, {"-select_streams", "v:0", "-count_packets",
                                                     "-show_entries", "stream=nb_read_packets"});
    ASSERT_EQ(counted.size(), 1u);
    expected.frames = std::stoull(counted[0]);
    // Two pairs on frame 0 and two on frame 40, all within the two seconds of video.
    expected.first_field_pairs = 4;
    expected.verified = true;
    const EmbedReport& got = std::get<EmbedState::Done>(finished.value).report;
    EXPECT_EQ(got, expected) << got.carriage << " " << got.start_timecode << " " << got.frames << " "
                             << got.first_field_pairs << " " << got.second_field_pairs << " "
                             << got.dtvcc_triplets << " " << got.before_start << " " << got.after_end;
    // FFmpeg finds the new caption track beside the picture and sound.
    std::vector<std::string> tags = stream_tags(request.media);
    tags.push_back("c708");
    EXPECT_EQ(stream_tags(request.output), tags);
    EXPECT_FALSE(fs::exists(dir / "out.mov.tmp"));
}

TEST(EmbedJob, ACancelledJobNeverLeavesItsOutput)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = orv::test::temp_dir();
    const fs::path media = make_mov(dir);
    // Both cases are needed: an output that was there before must keep its old content, and one
    // that was not must not appear.
    for (const bool existed : {true, false}) {
        const fs::path output = dir / (existed ? "existing.mov" : "new.mov");
        if (existed)
            std::ofstream(output) << "the previous master";
        EmbedRequest request =
            request_for(track_source(FrameRate::Fps29_97, false, {{0, 2}, {40, 2}}), 3, false, 0, 0);
        request.media = media;
        request.output = output;
        // Each round needs a new job, since the cancel flag set on the next line would otherwise
        // carry over along with the state.
        EmbedJob job = blank_job();
        job.request_cancel(); // before the run: it goes to its end all the same
        // Called directly instead of through spawn_embed, so the job has ended when this returns
        // and the files can be checked without waiting.
        run_embed_job(request, job, existed);
        EXPECT_EQ(job.status(), EmbedState{EmbedState::Cancelled{}});
        if (existed)
            EXPECT_EQ(*lum::platform::read_text_file(output), "the previous master");
        else
            EXPECT_FALSE(fs::exists(output));
        EXPECT_FALSE(fs::exists(output.string() + ".tmp"));
        // The state stored before the cancel never changed.
        EXPECT_EQ(*job.state, EmbedState{});
    }
}

} // namespace
