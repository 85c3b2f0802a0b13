// The HLS run end to end on folders that FFmpeg writes: two H.264 variants
// with B-pictures cut at the same times and an audio rendition. FFmpeg
// decodes the same pictures and sound from every output variant, finds the
// programme's caption data on the right presentation frames, and reads the
// master playlist's new closed-caption rendition; a run that fails part way
// leaves no file behind.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "embed_mxf_support.h"
#include "lum-base/text.h"
#include "lum-cli/embed.h"
#include "lum-cli/embed_hls.h"
#include "lum-core/cdp.h"
#include "lum-formats/mcc.h"
#include "lum-platform/files.h"
#include "support/caption_sequence.h"
#include "support/caption_texts.h"
#include "support/damaged_cdp.h"
#include "support/oracle.h"
#include "support/paths.h"
#include "support/samples.h"

namespace {

using namespace orv::test;
namespace fs = std::filesystem;
namespace cli = lum::cli::embed;

// 6 × 30000 / 1001 is 179.8, so the clip holds 180 pictures. make_hls cuts them into three
// segments of 60, and the tests below count on both numbers.
constexpr size_t kFrames = 180; // 6 s at 29.97
/// The PID of the video stream that FFmpeg's MPEG-TS muxer writes.
constexpr int kFfmpegVideoPid = 0x100;

// A file that can't be opened reads as an empty string and doesn't fail the test by itself. Binary
// mode keeps CRLF and segment bytes as they are on disk.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole file; its folder must exist already. Binary mode writes line ends just as
// they stand in `text`.
void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

/// An HLS folder: variants v0 and v1 (H.264, B-pictures, GOPs on the
/// segment boundaries, two bit rates) and the AAC rendition v2. FFmpeg also
/// lists the audio as a variant of its own; the master keeps it as an
/// EXT-X-MEDIA rendition only, as a hand-made master would.
fs::path make_hls(const fs::path& dir)
{
    fs::create_directories(dir);
    std::vector<std::string> args = ffmpeg_test_clip_inputs("6");
    // One picture is mapped twice, as v:0 and v:1 with a bit rate each, and %v numbers the folders
    // v0, v1 and v2. With -g and -keyint_min both 30 and scene cuts off, a key frame comes every
    // 30 pictures. The first one at or after 2 s is picture 60, at 2.002 s, so every segment gets
    // 60 pictures and both variants are cut at the same places.
    args.insert(args.end(), {"-map",
                             "0:v",
                             "-map",
                             "0:v",
                             "-map",
                             "1:a",
                             "-c:v",
                             "libx264",
                             "-preset",
                             "ultrafast",
                             "-bf",
                             "2",
                             "-g",
                             "30",
                             "-keyint_min",
                             "30",
                             "-sc_threshold",
                             "0",
                             "-b:v:0",
                             "300k",
                             "-b:v:1",
                             "150k",
                             "-c:a",
                             "aac",
                             "-b:a",
                             "64k",
                             "-f",
                             "hls",
                             "-hls_time",
                             "2",
                             "-hls_playlist_type",
                             "vod",
                             "-master_pl_name",
                             "master.m3u8",
                             "-hls_segment_filename",
                             (dir / "v%v/seg%d.ts").string(),
                             "-var_stream_map",
                             "v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud",
                             (dir / "v%v/index.m3u8").string()});
    const auto out = run_tool("ffmpeg", args);
    // EXPECT and not ASSERT: GoogleTest's fatal checks can't be used in a function that returns a
    // value.
    EXPECT_EQ(out.exit_code, 0) << out.err;
    const fs::path master = dir / "master.m3u8";
    std::string text = read_text(master);
    // The audio variant is the last entry, so cutting from its tag to the end of the text removes
    // it alone. Where the bandwidth reads otherwise, the last EXT-X-STREAM-INF is taken instead;
    // with no such tag at all, erase throws std::out_of_range.
    const size_t audio_variant = text.find("#EXT-X-STREAM-INF:BANDWIDTH=70400");
    if (audio_variant != std::string::npos)
        text.erase(audio_variant);
    else
        text.erase(text.rfind("#EXT-X-STREAM-INF")); // another FFmpeg's bandwidth
    write_text(master, text);
    return master;
}

/// `frames` frames of the caption programme at 29.97 in `dir`/captions.mcc.
fs::path write_mcc(const fs::path& dir, size_t frames = kFrames)
{
    const fs::path mcc = dir / "captions.mcc";
    mxf_embed::write_programme_mcc(mcc, lum::FrameRate::Fps29_97, frames);
    return mcc;
}

// Collects the progress events of each run it is passed to, in the order they arrive. Nothing
// clears it, so after several runs with the same object the counts cover all of them.
struct Events {
    std::vector<lum::cli::output::ProgressEvent> all;
    size_t count(std::string_view event) const
    {
        return size_t(
            std::count_if(all.begin(), all.end(), [&](const auto& e) { return e.at("event") == event; }));
    }
};

// `cancel` stays null in a run that nobody cancels, and cancel_after then has no effect. The
// struct is passed by value, but the shared pointer lets the test see the same flag that the run's
// callback sets.
struct RunOptions {
    bool verify = true;
    bool replace = false;
    std::shared_ptr<std::atomic<bool>> cancel;
    /// Sets `cancel` once a "write" event reports at least this many bytes.
    uint64_t cancel_after = 0;
};

// Goes through run_embed, which finds out for itself that the input is a playlist; callers take
// the HlsReport out of the outcome's variant. The progress callback refers to `events` and to the
// local `options`, and both live until the call returns.
lum::Result<cli::EmbedOutcome, lum::cli::Error> run(const fs::path& playlist, const fs::path& mcc,
                                                    const fs::path& out, Events& events,
                                                    RunOptions options = {})
{
    cli::EmbedArgs args;
    args.input = playlist;
    args.captions = mcc;
    args.output = out;
    args.verify = options.verify;
    args.replace = options.replace;
    // The cancel is raised from inside the callback, in the first "write" event whose byte count
    // reaches cancel_after. The place where a run stops therefore depends on bytes written and not
    // on timing.
    lum::cli::output::Progress progress([&events, &options](const lum::cli::output::ProgressEvent& event) {
        events.all.push_back(event);
        if (options.cancel && event.at("event") == "progress" && event.at("phase") == "write" &&
            event.at("bytes").get<uint64_t>() >= options.cancel_after)
            options.cancel->store(true);
    });
    // The run learns of the flag only through Progress; `args` doesn't carry it.
    progress.cancel = options.cancel;
    return cli::run_embed(args, progress);
}

// Paths are relative to `dir` and sorted, because directory iteration has no fixed order, so the
// listings of two folders can be compared with ==. A folder that doesn't exist gives an empty
// list, just like one that holds no files; empty subfolders don't show.
std::vector<fs::path> files_under(const fs::path& dir)
{
    std::vector<fs::path> files;
    if (!fs::exists(dir))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file())
            files.push_back(fs::relative(entry.path(), dir));
    }
    std::sort(files.begin(), files.end());
    return files;
}

/// FFmpeg's caption data per presentation frame of a playlist, read from
/// the decoded video's side data: frame index (from the first frame's time)
/// to the cc_data triplets.
std::map<int64_t, std::vector<lum::CcTriplet>> ffmpeg_cc_by_frame(const fs::path& playlist)
{
    // The movie source's subcc output offers the closed captions as a second stream, hence stream
    // 1. With -show_data each packet carries its bytes as a hex dump, which the loop below reads
    // back.
    const std::string out = embed_ffmpeg::run_ok(
        "ffprobe", {"-v", "error", "-f", "lavfi", "-i", "movie=" + playlist.string() + "[out0+subcc]",
                    "-select_streams", "1", "-show_packets", "-show_data"});
    std::map<int64_t, std::vector<lum::CcTriplet>> frames;
    // The time of the first packet becomes frame 0, so the start offset that the muxer gives the
    // time stamps drops out.
    std::optional<double> first;
    double time = 0;
    lum::Bytes data;
    bool in_data = false;
    // Turns the bytes gathered for one packet into the entry of its frame. It reads `first`, so it
    // may be called only once a time has been seen. A second packet on the same frame would
    // replace the first one's entry.
    const auto finish = [&] {
        // Rounding absorbs the decimals that ffprobe prints: 2.002 s after the first packet is
        // 2.002 × 30000 / 1001 = 60, and 2.0353 s gives 60.998, which becomes 61.
        const int64_t frame = std::llround((time - *first) * 30000.0 / 1001.0);
        std::vector<lum::CcTriplet> triplets;
        // Three bytes make a triplet; one or two bytes left over at the end are dropped.
        for (size_t i = 0; i + 3 <= data.size(); i += 3)
            triplets.push_back({data[i], data[i + 1], data[i + 2]});
        // The expected side goes through the same significant() in expect_programme_on_frames, so
        // both are reduced alike before they are compared.
        frames[frame] = captions::significant(triplets);
        data.clear();
    };
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("pts_time=", 0) == 0) {
            // The number starts after the nine characters of "pts_time=". It is kept until
            // "[/PACKET]", where finish() joins it with the bytes read in between.
            time = std::stod(line.substr(9));
            if (!first)
                first = time;
        } else if (line == "data=") {
            in_data = true;
        } else if (line == "[/PACKET]") {
            if (first)
                finish();
            in_data = false;
        } else if (in_data && line.size() > 10) {
            // "00000000: fc94 2c80 ...  ...": hex groups between the offset
            // and the two-space gap before the characters.
            std::string hex = line.substr(10, 40);
            // The offset and its colon and space take 10 characters; the next 40 are eight groups
            // of four digits with a space after each, 16 bytes in all. A shorter last line is
            // filled up with spaces, which go here, so the character column never gets into the
            // digits.
            hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
            // Two digits make a byte: "fc94" gives 0xFC and 0x94.
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                data.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
    }
    return frames;
}

/// FFmpeg finds frame i of the caption programme on presentation frame i of
/// the playlist, for every one of its frames.
/// `count` frames are expected, the first of them at timeline frame 0.
void expect_programme_on_frames(const fs::path& playlist, size_t count = kFrames)
{
    // The programme is made for all kFrames frames even when `count` is smaller. Pictures after a
    // gap keep their timeline index, so with 120 pictures the last one can still be frame 179.
    const auto programme = captions::caption_programme(kFrames);
    const auto by_frame = ffmpeg_cc_by_frame(playlist);
    // A fatal check leaves only this helper; the test that called it goes on.
    ASSERT_EQ(by_frame.size(), count) << playlist;
    for (const auto& [frame, triplets] : by_frame) {
        // Both bounds are checked before the frame number is used as an index into the programme.
        ASSERT_GE(frame, 0);
        ASSERT_LT(size_t(frame), kFrames);
        EXPECT_EQ(triplets, captions::significant(programme[size_t(frame)]))
            << playlist << " frame " << frame;
    }
}

// One run looked at from all sides: report, events, files, master playlist, decoded media, packet
// counters. The later parts read the folder that the run wrote, and the last one uses it as the
// input of a second embed.
TEST(EmbedHlsRun, TwoVariantsCarryTheCaptionsOnTheirFramesAndKeepTheMedia)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = temp_dir();
    const fs::path master = make_hls(dir / "in");
    const fs::path mcc = write_mcc(dir);
    const fs::path out = dir / "out";

    Events events;
    auto outcome = run(master, mcc, out, events);
    ASSERT_TRUE(outcome) << outcome.error().text();
    // get_if gives null when the outcome holds another kind of report, which the next line turns
    // into a test failure where std::get would throw.
    const auto* report = std::get_if<cli::HlsReport>(&outcome->value);
    ASSERT_NE(report, nullptr);
    ASSERT_EQ(report->renditions.size(), 2u);
    EXPECT_EQ(report->group_id, "cc");
    EXPECT_EQ(report->frames, kFrames);
    EXPECT_EQ(report->gap_frames, 0u);
    EXPECT_TRUE(report->summary.verified);
    // `frames` is the length of the shared timeline, 180, while frames_written adds up the
    // variants: 2 × 180 = 360.
    EXPECT_EQ(report->summary.frames_written, 2 * kFrames);

    // One start event, totalling the captioned segments; "verify" ends at 100.
    EXPECT_EQ(events.count("start"), 1u);
    EXPECT_EQ(events.count("done"), 1u);
    uint64_t segment_bytes = 0;
    for (const char* v : {"v0", "v1"})
        for (const auto& e : fs::directory_iterator(dir / "in" / v))
            if (e.path().extension() == ".ts")
                segment_bytes += fs::file_size(e.path());
    EXPECT_EQ(events.all.front().at("event"), "start");
    EXPECT_EQ(events.all.front().at("total_bytes").get<uint64_t>(), segment_bytes);
    // The percentage may never fall from one event to the next, over all phases and both variants
    // together and not just within each.
    double last = 0;
    for (const auto& e : events.all) {
        if (e.at("event") != "progress")
            continue;
        EXPECT_GE(e.at("percent").get<double>(), last);
        last = e.at("percent").get<double>();
    }
    EXPECT_EQ(last, 100.0);

    // The same files as the input, no temporary file; the audio copied as is.
    EXPECT_EQ(files_under(out), files_under(dir / "in"));
    // The media playlists of v0 and v1 must come out byte for byte as well, since their segments
    // keep names and durations. Left out of the comparison are the master, which is rewritten, and
    // the video segments, which are meant to differ.
    for (const fs::path& file : files_under(dir / "in")) {
        if (file.parent_path() == "v2" || file.extension() == ".m3u8") {
            if (file != "master.m3u8") {
                EXPECT_EQ(read_text(out / file), read_text(dir / "in" / file)) << file;
            }
        }
    }

    // The master: the new rendition before the variants, each pointed at it
    // with its bandwidth raised.
    const std::string text = read_text(out / "master.m3u8");
    EXPECT_NE(text.find("#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"English\",LANGUAGE=\"en\","
                        "INSTREAM-ID=\"CC1\",DEFAULT=YES,AUTOSELECT=YES\n#EXT-X-STREAM-INF"),
              std::string::npos)
        << text;
    for (const cli::HlsRenditionReport& r : report->renditions) {
        ASSERT_TRUE(r.bandwidth_change) << r.name;
        // The pair holds the bandwidth before and after. BANDWIDTH is a peak rate in HLS, so the
        // peak of the added bits is what goes on top: 1000000 and 2400 give 1002400 in the Rewrite
        // test.
        EXPECT_EQ(r.bandwidth_change->second, r.bandwidth_change->first + r.peak_added_bit_rate);
        EXPECT_GT(r.peak_added_bit_rate, 0u);
        // The comma ends the number, so that 33000 can't be found inside 330001. It needs another
        // attribute after BANDWIDTH, which the CLOSED-CAPTIONS one provides at the latest.
        EXPECT_NE(text.find(fmt::format("BANDWIDTH={},", r.bandwidth_change->second)), std::string::npos);
    }
    size_t pointed = 0;
    // Counts the variants that point at the group. The EXT-X-MEDIA line doesn't match, because its
    // TYPE=CLOSED-CAPTIONS is followed by a comma and not by the group's name.
    for (size_t at = text.find("CLOSED-CAPTIONS=\"cc\""); at != std::string::npos;
         at = text.find("CLOSED-CAPTIONS=\"cc\"", at + 1))
        ++pointed;
    EXPECT_EQ(pointed, 2u);

    // Pictures and sound unchanged; the programme's frame i on picture i.
    std::vector<std::string> texts;
    for (const char* v : {"v0", "v1"}) {
        const fs::path in_list = dir / "in" / v / "index.m3u8";
        const fs::path out_list = out / v / "index.m3u8";
        EXPECT_EQ(embed_ffmpeg::framemd5(in_list, "0:v"), embed_ffmpeg::framemd5(out_list, "0:v")) << v;
        // Compared once more from 2 s on, so that a decode which enters part way must match too,
        // not only one that runs from the first picture.
        EXPECT_EQ(embed_ffmpeg::framemd5(in_list, "0:v", "2"), embed_ffmpeg::framemd5(out_list, "0:v", "2"))
            << v;
        expect_programme_on_frames(out_list);
        // The texts are joined into one string per variant, which lets the two variants be
        // compared in one step after the loop.
        texts.push_back(fmt::format("{}", fmt::join(ffmpeg_608_texts(out_list), "|")));
    }
    EXPECT_EQ(embed_ffmpeg::framemd5(dir / "in" / "v2" / "index.m3u8", "0:a"),
              embed_ffmpeg::framemd5(out / "v2" / "index.m3u8", "0:a"));
    // Two empty texts would be equal as well, so the comparison below shows something only after
    // this check.
    ASSERT_FALSE(texts[0].empty());
    EXPECT_EQ(texts[0], texts[1]);

    // FFmpeg's segments carry the video counters on; so do the outputs.
    for (const cli::HlsRenditionReport& r : report->renditions)
        EXPECT_EQ(r.continuous_segments, 2u) << r.name;
    // The same continuity read from the bytes: the first counter of a segment follows the last one
    // of the segment before, modulo 16, so 15 is followed by 0. The first segment of each variant
    // has nothing to follow, which is why two of three count as continuous above.
    for (const char* v : {"v0", "v1"}) {
        std::optional<int> previous;
        for (int i = 0; i < 3; ++i) {
            const std::string bytes = read_text(out / v / fmt::format("seg{}.ts", i));
            std::vector<int> counters;
            // A packet is 188 bytes. The PID is the low five bits of byte 1 and all of byte 2, so
            // 0x41 0x00 gives 0x100. The low half of byte 3 is the counter, and its bit 0x10 says
            // that the packet has a payload; the counter doesn't advance on packets without one,
            // so they are left out.
            for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
                const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
                if (((p[1] & 0x1F) << 8 | p[2]) == kFfmpegVideoPid && (p[3] & 0x10))
                    counters.push_back(p[3] & 0x0F);
            }
            ASSERT_FALSE(counters.empty()) << v << i;
            if (previous) {
                EXPECT_EQ(counters.front(), (*previous + 1) % 16) << v << " seg" << i;
            }
            previous = counters.back();
        }
    }

    // MediaInfo, a reader apart from FFmpeg, finds CEA-608 in the video of
    // every output segment and in none of the input.
    if (lum::platform::find_program("mediainfo")) {
        // Reached only where mediainfo is installed: without it this part is passed over and the
        // rest of the test still runs. The template prints the format of each text stream, so a
        // segment without captions gives no "EIA-608".
        const auto formats = [](const fs::path& segment) {
            return run_tool("mediainfo", {"--Inform=Text;%Format%\\n", segment.string()}).out;
        };
        for (const char* v : {"v0", "v1"}) {
            for (const char* segment : {"seg0.ts", "seg2.ts"}) {
                EXPECT_NE(formats(out / v / segment).find("EIA-608"), std::string::npos) << v << segment;
                EXPECT_EQ(formats(dir / "in" / v / segment).find("EIA-608"), std::string::npos);
            }
        }
    }

    // Embedding the output again needs --replace, which gives the same bytes.
    const fs::path again = dir / "again";
    Events ignored;
    auto refused = run(out / "master.m3u8", mcc, again, ignored);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), lum::cli::ErrorCode::Usage) << refused.error().text();
    EXPECT_TRUE(files_under(again).empty());
    // The same output folder can be used a second time because the refused run left no file in it;
    // a folder that isn't empty is refused, as FolderRefusals shows.
    auto replaced = run(out / "master.m3u8", mcc, again, ignored, {.replace = true});
    ASSERT_TRUE(replaced) << replaced.error().text();
    EXPECT_EQ(read_text(again / "v1" / "seg1.ts"), read_text(out / "v1" / "seg1.ts"));
}

// The labels run from 23:59:57;00 over midnight while the frames simply go on. Caption and media
// frames must be matched by their distance from the start and not by which label is larger.
TEST(EmbedHlsRun, CaptionsAfterMidnightStayOnTheirFrames)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = temp_dir();
    const fs::path master = make_hls(dir / "in");
    // The programme starts three seconds before midnight; its labels wrap
    // to 00:00:00;00 half way through the media.
    const lum::Timecode start{true, 23, 59, 57, 0};
    const fs::path mcc = dir / "captions.mcc";
    mxf_embed::write_programme_mcc(mcc, lum::FrameRate::Fps29_97, kFrames, start);

    // The arguments are filled in here because run() has no option for a start time code.
    cli::EmbedArgs args;
    args.input = master;
    args.captions = mcc;
    args.output = dir / "out";
    // The media gets the same start label as the captions, so caption frame 0 falls on picture 0.
    args.start_timecode = start;
    auto progress = lum::cli::output::Progress::silent();
    auto outcome = cli::run_embed(args, progress);
    ASSERT_TRUE(outcome) << outcome.error().text();
    const auto& report = std::get<cli::HlsReport>(outcome->value);
    EXPECT_EQ(report.summary.start_source, cli::TimecodeSource::UserOption);
    // The 90 frames labelled from 00:00:00;00 on have smaller labels than the start, yet none of
    // them may be counted as lying outside the media.
    EXPECT_EQ(report.summary.stats.after_end, 0u);
    // The last picture is frame 179. The first 90 frames reach midnight, which leaves 89 = 2 × 30
    // + 29, or 00:00:02;29. Drop-frame counting skips no label here, since minute 00 is a multiple
    // of ten.
    EXPECT_EQ(fmt::format("{}", report.end_timecode), "00:00:02;29");
    expect_programme_on_frames(dir / "out" / "v1" / "index.m3u8");
}

/// A media playlist beside FFmpeg's that lists `segments` of `variant`.
fs::path list_segments(const fs::path& in, const std::string& variant, const std::string& name,
                       const std::vector<int>& segments)
{
    // The list is written in the given order, so a test can leave segments out or swap them. The
    // names are relative, which is why the playlist has to lie in the variant's own folder. 60
    // frames × 1001 / 30000 is the 2.002 s of each entry.
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
    for (int i : segments)
        text += fmt::format("#EXTINF:2.002000,\nseg{}.ts\n", i);
    text += "#EXT-X-ENDLIST\n";
    write_text(in / variant / name, text);
    return in / variant / name;
}

TEST(EmbedHlsRun, SegmentsOnTheSharedTimeline)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = temp_dir();
    const fs::path in = dir / "in";
    make_hls(in);
    const fs::path mcc = write_mcc(dir);

    // A gap of one segment: its caption frames are skipped, and the next
    // segment's pictures carry their own timeline frames.
    Events events;
    auto gapped = run(list_segments(in, "v0", "gap.m3u8", {0, 2}), mcc, dir / "gap", events);
    ASSERT_TRUE(gapped) << gapped.error().text();
    const auto& report = std::get<cli::HlsReport>(gapped->value);
    EXPECT_EQ(report.gap_frames, 60u);
    // The length of the timeline with the gap in it: 60 frames of seg0, 60 skipped and 60 of seg2,
    // although only 120 pictures are written.
    EXPECT_EQ(report.frames, kFrames);
    EXPECT_EQ(report.renditions.at(0).name, "gap.m3u8");
    // 120 pictures must carry captions, on frames 0 to 59 and 120 to 179. Had the captions simply
    // run on over the gap, frame 120 would show the data of frame 60.
    expect_programme_on_frames(dir / "gap" / "gap.m3u8", kFrames - 60);

    // Segments out of order, and a variant that leaves out a segment.
    list_segments(in, "v1", "late.m3u8", {1, 2});
    // Pairs the whole of v0, pictures 0 to 179, with a v1 list that begins at seg1 and so presents
    // only pictures 60 to 179.
    write_text(in / "unaligned.m3u8",
               "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv0/index.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=1\n"
               "v1/late.m3u8\n");
    // In the swapped list seg1 takes frames 0 to 59, so the next segment could start at 60 at the
    // earliest.
    const std::vector<std::pair<fs::path, std::string>> refusals = {
        // seg1, listed first, anchors the timeline: seg0 lies before it.
        {list_segments(in, "v0", "swapped.m3u8", {1, 0}),
         "segment seg0.ts of swapped.m3u8 starts at frame 0, inside the previous segment (which ends at "
         "60)"},
        {in / "unaligned.m3u8", "rendition v1/late.m3u8 is not frame-aligned with v0/index.m3u8: their "
                                "segments present different frames"},
    };
    // Both cases use the same output folder, which works because a refused run doesn't even create
    // it. The expected text is searched for inside the message, so words around it don't matter.
    for (const auto& [playlist, text] : refusals) {
        auto refused = run(playlist, mcc, dir / "refused", events);
        ASSERT_FALSE(refused) << text;
        EXPECT_NE(refused.error().text().find(text), std::string::npos) << refused.error().text();
        EXPECT_FALSE(fs::exists(dir / "refused"));
    }
}

TEST(EmbedHlsRun, FailureInTheSecondVariantLeavesNoFile)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = temp_dir();
    const fs::path master = make_hls(dir / "in");
    const fs::path mcc = write_mcc(dir);
    // The input bytes of v0, the variant that the master lists first; the threshold for the cancel
    // is derived from this sum.
    uint64_t first_variant = 0;
    for (const auto& e : fs::directory_iterator(dir / "in" / "v0"))
        if (e.path().extension() == ".ts")
            first_variant += fs::file_size(e.path());

    // Cancelled while the second variant is written: its segment refuses
    // to commit, and everything the first variant put in place goes again.
    const fs::path out = dir / "out";
    Events events;
    RunOptions options;
    options.cancel = std::make_shared<std::atomic<bool>>(false);
    // The byte count of the "write" events runs on from one variant to the next, so a value above
    // v0's total is first reached while v1 is being written, when v0's segments are already in
    // place.
    options.cancel_after = first_variant + 1;
    auto outcome = run(master, mcc, out, events, options);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "embedding into " + master.string() + ": cancelled");
    // Shows that the threshold was really reached, so the error comes from this cancel.
    EXPECT_TRUE(options.cancel->load());
    // Holds whether the run removes the output folder or leaves it empty, since files_under gives
    // an empty list for both.
    EXPECT_TRUE(files_under(out).empty());
    EXPECT_EQ(events.count("start"), 1u);
}

// Size of the largest or the smallest .ts file directly in `folder`, or 0 when there is none. The
// optional marks the first file found; a plain 0 as the starting value would always win the
// minimum.
uint64_t segment_size(const fs::path& folder, bool largest)
{
    std::optional<uint64_t> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".ts")
            found = !found    ? e.file_size()
                    : largest ? std::max(*found, e.file_size())
                              : std::min(*found, e.file_size());
    return found.value_or(0);
}

TEST(EmbedHlsRun, ADiskThatFillsUpInTheSecondVariantLeavesTheFolderEmpty)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("bash");
    const fs::path dir = temp_dir();
    const fs::path master = make_hls(dir / "in");
    const fs::path mcc = write_mcc(dir);
    // The smaller variant goes first: its segments fit under the file size
    // limit, which stands in for a full disk, and the larger one's don't.
    std::string text = read_text(master);
    // Replaces the first occurrence only. `from` must be in the text, as replace throws
    // std::out_of_range for a position that find didn't get.
    const auto swap = [&](const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
    };
    // "v#" holds the place of the first name. Renaming v0 straight to v1 would leave two lines
    // with the same name and no way to tell which one to turn into v0. Only the URIs change
    // places; the attributes above them stay where they are.
    swap("v0/index.m3u8", "v#/index.m3u8");
    swap("v1/index.m3u8", "v0/index.m3u8");
    swap("v#/index.m3u8", "v1/index.m3u8");
    write_text(master, text);
    // The two sizes that lie closest together: the largest segment of the small variant and the
    // smallest of the large one. A limit between them separates all the segments of the two
    // variants.
    const uint64_t small = segment_size(dir / "in" / "v1", true);
    const uint64_t large = segment_size(dir / "in" / "v0", false);
    // More than 24 KiB between the sizes leaves over 12 KiB on either side of the middle. The
    // small segments need that room, because the captions make them grow. With 100 KiB and 130 KiB
    // the limit is 115 KiB.
    ASSERT_GT(large, small + 24 * 1024) << "no room for a size limit between the variants' segments";
    const uint64_t limit_kib = (small + large) / 2 / 1024;

    const fs::path out = dir / "out";
    fs::create_directories(out);
    // An ignored signal stays ignored across exec, so a write past the limit returns an error
    // instead of ending the program. bash counts ulimit -f in units of 1024 bytes. "$0" is the
    // probe's path and "$@" its arguments, which therefore need no quoting in the script, and exec
    // makes the probe's exit code that of the run.
    const std::string script = fmt::format("trap '' XFSZ; ulimit -f {}; exec \"$0\" \"$@\"", limit_kib);
    const auto probe = run_tool("bash", {"-c", script, (bin_dir() / "orv-probe").string(), "embed",
                                         master.string(), mcc.string(), "-o", out.string(), "--verify"});
    EXPECT_EQ(probe.exit_code, 1) << probe.err;
    // The message names the first segment of v0, now the second variant in the master, so v1 got
    // through under the limit and had files to take away.
    EXPECT_NE(probe.err.find((dir / "in" / "v0" / "seg0.ts").string() + ": "), std::string::npos)
        << probe.err;
    EXPECT_NE(probe.err.find("File too large"), std::string::npos) << probe.err;
    EXPECT_EQ(probe.err.find("\"event\":\"done\""), std::string::npos) << probe.err;
    // The folder was there before the run, so it has to survive the failure; only what the run put
    // into it goes.
    EXPECT_TRUE(fs::is_directory(out));
    EXPECT_TRUE(files_under(out).empty()) << files_under(out).size() << " files left";
}

/// Replaces the CDP of the `frame`-th data line of an MCC file by one whose
/// checksum is wrong while its ANC packet is sound.
void damage_cdp(const fs::path& mcc, size_t frame)
{
    const std::string payload = corrupt_cdp_payload();

    std::istringstream in(read_text(mcc));
    std::string out;
    size_t data_lines = 0;
    for (std::string line; std::getline(in, line);) {
        // A data line begins with a digit and has a tab after its time code. Header, comment and
        // empty lines fail one of these tests and aren't counted.
        const bool data =
            !line.empty() && line[0] >= '0' && line[0] <= '9' && line.find('\t') != std::string::npos;
        // The && keeps the counter from moving on other lines, so `frame` counts data lines from
        // 0: 90 is the ninety-first. The time code and its tab stay, and only the packet behind
        // them is exchanged.
        if (data && data_lines++ == frame)
            line = line.substr(0, line.find('\t') + 1) + payload;
        out += line + "\n";
    }
    write_text(mcc, out);
}

TEST(EmbedHlsRun, ADamagedCdpIsFoundBeforeAnythingIsWritten)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = temp_dir();
    const fs::path master = make_hls(dir / "in");
    const fs::path mcc = write_mcc(dir);
    // Frame 90 lies in the middle of the second segment. A run that checked the captions only as
    // it wrote them would have finished seg0 by then.
    damage_cdp(mcc, kFrames / 2);
    const fs::path out = dir / "out";
    // Made beforehand to show that a failed run leaves a folder it didn't create.
    fs::create_directories(out);

    Events events;
    auto outcome = run(master, mcc, out, events);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code(), lum::cli::ErrorCode::CorruptInput) << outcome.error().text();
    EXPECT_NE(outcome.error().text().find(fmt::format("conforming {}: invalid CDP", mcc.string())),
              std::string::npos)
        << outcome.error().text();
    EXPECT_TRUE(fs::is_directory(out));
    EXPECT_TRUE(files_under(out).empty());
    EXPECT_EQ(events.count("done"), 0u);
}

TEST(EmbedHlsRun, ARenditionNamingVariantSegmentsNeverOverwritesThem)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = temp_dir();
    const fs::path master = make_hls(dir / "in");
    // A second playlist beside the master names v0's segments.
    std::string alt = read_text(dir / "in" / "v0" / "index.m3u8");
    // After the insertion "seg" stands three characters further on, so the search resumes at at +
    // 4 and can't find it again. With "seg" at 50, "v0/" moves it to 53 and the next search starts
    // at 54.
    for (size_t at = alt.find("seg"); at != std::string::npos; at = alt.find("seg", at + 4))
        alt.insert(at, "v0/");
    write_text(dir / "in" / "alt.m3u8", alt);
    std::string text = read_text(master);
    // The new entry is a rendition and not a variant, so its playlist is carried over unchanged.
    // Its segments have the same output paths as the captioned ones of v0, and copying the input
    // files there would wipe out the captions.
    text.insert(text.find("#EXT-X-STREAM-INF"),
                "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"alt\",NAME=\"alt\",URI=\"alt.m3u8\"\n");
    write_text(master, text);
    const fs::path mcc = write_mcc(dir);

    Events events;
    auto outcome = run(master, mcc, dir / "out", events, {.verify = false});
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(read_text(dir / "out" / "alt.m3u8"), alt);
    EXPECT_FALSE(ffmpeg_608_texts(dir / "out" / "v0" / "index.m3u8").empty());
    // The segment differs from the input, so the captioned one is what ended up in the folder.
    EXPECT_NE(read_text(dir / "out" / "v0" / "seg0.ts"), read_text(dir / "in" / "v0" / "seg0.ts"));
}

TEST(EmbedHlsRun, MediaPlaylistSampleWithReplace)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_SAMPLE(made, "hls/made/index.m3u8");
    const fs::path dir = temp_dir();
    const fs::path mcc = write_mcc(dir, 300);

    Events events;
    auto outcome = run(made, mcc, dir / "out", events, {.replace = true});
    ASSERT_TRUE(outcome) << outcome.error().text();
    const auto& report = std::get<cli::HlsReport>(outcome->value);
    // The input is a media playlist, so there is no master to rewrite and no caption group to
    // name; the one rendition is the playlist itself, and it comes out unchanged.
    EXPECT_FALSE(report.master_playlist);
    EXPECT_FALSE(report.group_id);
    ASSERT_EQ(report.renditions.size(), 1u);
    EXPECT_EQ(read_text(dir / "out" / "index.m3u8"), read_text(made));
    const fs::path out_list = dir / "out" / "index.m3u8";
    EXPECT_EQ(embed_ffmpeg::framemd5(made, "0:v"), embed_ffmpeg::framemd5(out_list, "0:v"));
    EXPECT_FALSE(ffmpeg_608_texts(out_list).empty());
}

TEST(EmbedHlsRun, ByteRangeSampleIsRefusedBeforeAnythingIsWritten)
{
    ORV_REQUIRE_SAMPLE(manifest, "hls/cc1/manifest.m3u8");
    const fs::path dir = temp_dir();
    const fs::path mcc = write_mcc(dir, 300);

    // Its one segment is an EXT-X-BYTERANGE, which rewritten segments could
    // no longer match.
    Events events;
    auto outcome = run(manifest, mcc, dir / "out", events, {.replace = true});
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().text().find("EXT-X-BYTERANGE"), std::string::npos) << outcome.error().text();
    EXPECT_FALSE(fs::exists(dir / "out"));
    // The start event goes out before the playlist is judged, so a refused run has one too.
    EXPECT_EQ(events.count("start"), 1u);
}

/// Makes the HLS folder `dir`/in and embeds write_mcc(dir) into `dir`/out
/// without the read-back check; its master playlist, or nothing (with a
/// test failure) when the run fails.
std::optional<fs::path> embed_unverified(const fs::path& dir, Events& events)
{
    const fs::path master = make_hls(dir / "in");
    auto outcome = run(master, write_mcc(dir), dir / "out", events, {.verify = false});
    if (!outcome) {
        // Records the failure and goes on to return nothing; the callers stop by asserting on the
        // optional.
        ADD_FAILURE() << outcome.error().text();
        return std::nullopt;
    }
    return master;
}

// The open-file limit is POSIX's (setrlimit); Windows has no such limit to set.
#ifndef _WIN32
/// Exits 0 when the renditions fingerprint, with frames, while the process
/// may hold at most `files` files open.
[[noreturn]] void fingerprint_under_file_limit(std::span<const lum::hls::RenditionSegments> renditions,
                                               rlim_t files)
{
    // EXPECT_EXIT runs this in a child process. Lowering the hard limit together with the soft one
    // can't be undone by an ordinary process, but it ends with the child and leaves the test
    // program's own limit alone.
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = files;
    setrlimit(RLIMIT_NOFILE, &limit);
    auto prints = lum::hls::caption_fingerprints(renditions);
    // Exit code 1 stands for both a failed read and too few frames, so a run that stops early
    // without an error doesn't pass.
    std::exit(prints && prints->at(0).frames >= kFrames ? 0 : 1);
}

TEST(EmbedHlsRun, FingerprintsHoldOneSegmentFileOpen)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = temp_dir();
    Events events;
    const auto master = embed_unverified(dir, events);
    ASSERT_TRUE(master);

    // A rendition of 240 segments read back under a limit of 64 open files.
    std::vector<lum::hls::SegmentPlan> segments(240);
    // The three files are listed 80 times over. Opening a file again takes a new descriptor, so
    // keeping all 240 open would go far beyond 64.
    for (size_t i = 0; i < segments.size(); ++i)
        segments[i].output = dir / "out" / "v0" / fmt::format("seg{}.ts", i % 3);
    const std::vector<lum::hls::RenditionSegments> renditions = {{"v0", segments}};
    EXPECT_EXIT(fingerprint_under_file_limit(renditions, 64), testing::ExitedWithCode(0), "");
}
#endif

/// The plans of the segments seg0.ts, seg1.ts, ... of `folder` as outputs.
std::vector<lum::hls::SegmentPlan> written_segments(const fs::path& folder, size_t count)
{
    // Only `output` is filled in, which is enough to read the written files back. Whether a file
    // exists isn't checked here; the last part of FingerprintsTellRenditionsApart relies on that.
    std::vector<lum::hls::SegmentPlan> segments(count);
    for (size_t i = 0; i < count; ++i)
        segments[i].output = folder / fmt::format("seg{}.ts", i);
    return segments;
}

TEST(EmbedHlsRun, FingerprintsTellRenditionsApart)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = temp_dir();
    Events events;
    const auto master = embed_unverified(dir, events);
    ASSERT_TRUE(master);
    // The same programme cut short: the same frames, other caption data.
    const fs::path shorter = dir / "shorter.mcc";
    // Captions for 90 frames over the same 180 pictures: the frame count stays equal, and only the
    // digest can tell the two runs apart.
    mxf_embed::write_programme_mcc(shorter, lum::FrameRate::Fps29_97, kFrames / 2);
    ASSERT_TRUE(run(*master, shorter, dir / "other", events, {.verify = false}));

    const auto v0 = written_segments(dir / "out" / "v0", 3);
    const auto v1 = written_segments(dir / "out" / "v1", 3);
    const auto other = written_segments(dir / "other" / "v1", 3);
    const auto two = written_segments(dir / "out" / "v1", 2);
    const std::vector<lum::hls::RenditionSegments> renditions = {
        {"v0", v0}, {"v1", v1}, {"other", other}, {"two", two}};
    auto prints = lum::hls::caption_fingerprints(renditions);
    // The error is moved out only when the assertion fails, since the message isn't evaluated
    // otherwise.
    ASSERT_TRUE(prints) << cli::embed_hls::from_segment_error(std::move(prints).error()).text();
    ASSERT_EQ(prints->size(), 4u);
    EXPECT_EQ((*prints)[0].frames, kFrames);
    EXPECT_EQ((*prints)[0], (*prints)[1]);
    EXPECT_EQ((*prints)[2].frames, kFrames);
    EXPECT_NE((*prints)[2].digest, (*prints)[0].digest);
    // Two segments of three: 2 × 180 / 3 = 120 frames.
    EXPECT_EQ((*prints)[3].frames, 2 * kFrames / 3);
    EXPECT_EQ(cli::embed_hls::check_renditions_agree(std::span(*prints).first(2)), std::nullopt);
    // The answer is the index of the first rendition that differs from the one at 0. "two" at
    // index 3 differs as well, but "other" at 2 comes before it.
    EXPECT_EQ(cli::embed_hls::check_renditions_agree(*prints), 2u);

    // A segment that is not there is its I/O error, under no context.
    const auto missing = written_segments(dir / "out" / "v0", 4);
    // The folder holds seg0.ts to seg2.ts, so the fourth plan names a file that isn't there.
    auto failed = lum::hls::caption_fingerprints(std::vector<lum::hls::RenditionSegments>{{"v0", missing}});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(std::holds_alternative<lum::IoError>(failed.error().cause));
    EXPECT_TRUE(failed.error().context.empty());
}

// ---------------------------------------------------------------------------
// The master playlist rewrite and the folder refusals, without media.

struct MasterCase {
    const char* name;
    std::string master;
    bool replace;
    std::string expected; ///< The rewritten master, or the error text.
    // Tells which of the two `expected` holds.
    bool fails = false;
};

TEST(EmbedHlsMaster, Rewrite)
{
    // A format string whose {} takes the group name. It ends in CRLF for the second case; the last
    // case cuts that off and puts a plain line feed in its place.
    const std::string cc_line = "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"{}\",NAME=\"English\",LANGUAGE="
                                "\"en\",INSTREAM-ID=\"CC1\","
                                "DEFAULT=YES,AUTOSELECT=YES\r\n";
    // In the second case an audio group already has "cc" and a subtitles group, without quotes,
    // "cc1", so the new group becomes "cc2"; names are taken across all types.
    // CLOSED-CAPTIONS=NONE may be replaced without --replace, another group's name may not. A
    // BANDWIDTH that isn't a number stays as it is while the variant still gets its group.
    const std::vector<MasterCase> cases = {
        {"existing CC1 group is reused",
         "#EXTM3U\n#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"x\",INSTREAM-ID=\"CC1\"\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=1000000\nv0.m3u8\n",
         false,
         "#EXTM3U\n#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"x\",INSTREAM-ID=\"CC1\"\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=1002400,CLOSED-CAPTIONS=\"cc\"\nv0.m3u8\n"},
        {"taken groups give cc2, after the last EXT-X-MEDIA",
         "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"cc\",NAME=\"a\"\r\n"
         "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=cc1,NAME=\"s\"\r\n\r\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=1000000,AVERAGE-BANDWIDTH=900000,CLOSED-CAPTIONS=NONE\r\nv0.m3u8\r\n",
         false,
         "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"cc\",NAME=\"a\"\r\n"
         "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=cc1,NAME=\"s\"\r\n" +
             fmt::format(fmt::runtime(cc_line), "cc2") +
             "\r\n#EXT-X-STREAM-INF:BANDWIDTH=1002400,AVERAGE-BANDWIDTH=900800,CLOSED-CAPTIONS=\"cc2\"\r\n"
             "v0.m3u8\r\n"},
        {"other captions refused without replace",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,CLOSED-CAPTIONS=\"other\"\nv0.m3u8\n", false,
         "variant v0.m3u8 already names closed captions \"other\"; pass --replace to point it at the "
         "embedded ones",
         true},
        {"other captions repointed with replace, before the first variant",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=x,CLOSED-CAPTIONS=\"other\"\nv0.m3u8\n", true,
         "#EXTM3U\n" + fmt::format(fmt::runtime(cc_line.substr(0, cc_line.size() - 2) + "\n"), "cc") +
             "#EXT-X-STREAM-INF:BANDWIDTH=x,CLOSED-CAPTIONS=\"cc\"\nv0.m3u8\n"},
    };
    for (const MasterCase& c : cases) {
        auto parsed = lum::hls::parse_media_playlist(std::string_view(c.master));
        ASSERT_TRUE(parsed) << c.name;
        // An added line ends with new_line_ending, so a master with CRLF has to set it or the new
        // EXT-X-MEDIA line wouldn't match its neighbours.
        if (c.master.find("\r\n") != std::string::npos)
            parsed->new_line_ending = "\r\n";
        cli::EmbedArgs args;
        args.replace = c.replace;
        // One report for the one variant, named by its URI. Its peak raises BANDWIDTH, 1000000 +
        // 2400 = 1002400, and its average raises AVERAGE-BANDWIDTH, 900000 + 800 = 900800.
        std::vector<cli::HlsRenditionReport> reports(1);
        reports[0].name = "v0.m3u8";
        reports[0].peak_added_bit_rate = 2400;
        reports[0].average_added_bit_rate = 800;
        auto group = cli::embed_hls::rewrite_master(*parsed, args, reports);
        if (c.fails) {
            ASSERT_FALSE(group) << c.name;
            EXPECT_EQ(group.error().text(), c.expected) << c.name;
            EXPECT_EQ(group.error().code(), lum::cli::ErrorCode::Usage);
            continue;
        }
        ASSERT_TRUE(group) << c.name << ": " << group.error().text();
        // rewrite_master edits the parsed playlist in place and returns only the group, so the new
        // text has to be taken from `parsed`.
        const lum::Bytes bytes = parsed->to_bytes();
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected) << c.name;
    }
}

// A double quote would end the quoted attribute value early, and a line feed would end the tag
// itself. The message shows both escaped, so it stays on one line.
TEST(EmbedHlsMaster, NameAndLanguageMustFitInAPlaylist)
{
    auto parsed =
        lum::hls::parse_media_playlist(std::string_view("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n"));
    ASSERT_TRUE(parsed);
    std::vector<cli::HlsRenditionReport> reports;
    cli::EmbedArgs args;
    args.hls_name = "Say \"hi\"";
    auto refused = cli::embed_hls::rewrite_master(*parsed, args, reports);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), R"(--cc-name "Say \"hi\"" can't go in a playlist)");
    // The name has to go first, or its refusal would come up again in place of the language's.
    args.hls_name.reset();
    args.hls_language = "en\nx";
    refused = cli::embed_hls::rewrite_master(*parsed, args, reports);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), R"(--cc-language "en\nx" can't go in a playlist)");
}

TEST(EmbedHlsRun, FolderRefusals)
{
    const fs::path dir = temp_dir();
    const fs::path in = dir / "in";
    fs::create_directories(in);
    // v0/index.m3u8 is never written. The last fixed case uses this: its error about reading that
    // file comes up only after every check of the folders has passed.
    write_text(in / "master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv0/index.m3u8\n");
    write_text(dir / "iframes.m3u8", "#EXTM3U\n#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"i.m3u8\"\n"
                                     "#EXT-X-STREAM-INF:BANDWIDTH=1\nv0/index.m3u8\n");
    // Not a valid caption file, so these refusals must come before the captions are parsed.
    write_text(dir / "captions.mcc", "not read");
    write_text(dir / "a-file", "x");
    fs::create_directories(dir / "full");
    write_text(dir / "full" / "x", "x");
    fs::create_directories(dir / "in-again");
    // The link leads to the input folder under another name, which a comparison of the path texts
    // alone would miss. Where no link can be made, the case is left out.
    const bool linked = orv::test::make_symlink(in, dir / "in-link", true);

    struct Case {
        fs::path input, output;
        std::string text;
    };
    std::vector<Case> cases = {
        {in / "master.m3u8", "-",
         "an HLS embed writes a folder of playlists and segments, so -o must be a folder, not `-`"},
        {in / "master.m3u8", dir / "a-file",
         (dir / "a-file").string() + " is a file; an HLS embed writes a folder"},
        {in / "master.m3u8", dir / "full", "the output folder " + (dir / "full").string() + " is not empty"},
        {dir / "iframes.m3u8", dir / "in-again",
         "I-frame playlists (EXT-X-I-FRAME-STREAM-INF): their byte ranges would no longer match the "
         "rewritten "
         "segments"},
        {in / "master.m3u8", dir / "in-again", "reading " + (in / "v0" / "index.m3u8").string()},
    };
    if (linked)
        cases.push_back({in / "master.m3u8", dir / "in-link",
                         "the output folder must be different from the playlist's folder"});
    for (const Case& c : cases) {
        cli::EmbedArgs args;
        args.input = c.input;
        args.captions = dir / "captions.mcc";
        args.output = c.output;
        size_t starts = 0;
        // The comparison adds 0 or 1, so `starts` counts the start events of this one case.
        lum::cli::output::Progress progress(
            [&](const lum::cli::output::ProgressEvent& e) { starts += e.at("event") == "start"; });
        auto refused = cli::run_hls(args, progress, lum::cli::output::Clock::now());
        ASSERT_FALSE(refused) << c.text;
        EXPECT_NE(refused.error().text().find(c.text), std::string::npos) << refused.error().text();
        EXPECT_EQ(starts, 1u) << c.text;
    }
    // Two cases write to this folder, and neither may leave a file in it.
    EXPECT_TRUE(files_under(dir / "in-again").empty());
}

} // namespace
