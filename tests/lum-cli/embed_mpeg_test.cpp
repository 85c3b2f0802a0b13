// The MPEG-TS/PS run end to end on files that FFmpeg writes (H.264 in a
// transport stream, MPEG-2 in a program stream, both with B-pictures): the
// decoded media is unchanged, FFmpeg's caption decoder reads the same
// captions from both outputs, the progress phases keep their shares, and the
// refusals leave no output behind.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "embed_mxf_support.h"
#include "lum-base/byte_sink.h"
#include "lum-cli/embed.h"
#include "lum-cli/embed_mpeg.h"
#include "lum-formats/mcc.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "support/caption_sequence.h"
#include "support/caption_texts.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

using namespace orv::test;
namespace fs = std::filesystem;
namespace cli = lum::cli::embed;

// The codec options follow the inputs and precede the output path, so FFmpeg applies them to the
// output. The container comes from the extension in name unless codec holds its own -f. The path
// is returned even when FFmpeg fails: a function with a return value can't use ASSERT, so the
// caller goes on and fails at its first use of the file.
fs::path make_mpeg(const fs::path& dir, const std::string& name, const std::vector<std::string>& codec)
{
    const fs::path path = dir / name;
    std::vector<std::string> args = ffmpeg_test_clip_inputs("6");
    args.insert(args.end(), codec.begin(), codec.end());
    args.insert(args.end(), {"-c:a", "mp2", path.string()});
    const auto out = run_tool("ffmpeg", args);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return path;
}

// Filled in order of arrival across all phases, which lets a test check that the percentage
// doesn't fall at a phase change either.
struct Events {
    std::vector<std::pair<std::string, double>> progress; // (phase, percent)
};

// Runs the embed in-process and returns its result untouched. When cancel_in_write is given, the
// callback raises it at the first progress event of the write phase, and the same flag is what the
// run polls as its cancel request. The cancel therefore hits a known phase instead of depending on
// timing.
lum::Result<cli::EmbedOutcome, lum::cli::Error>
run(const fs::path& media, const fs::path& mcc, const fs::path& out, bool verify, Events* events = nullptr,
    bool replace = false, std::optional<lum::Timecode> start = std::nullopt,
    std::shared_ptr<std::atomic<bool>> cancel_in_write = nullptr)
{
    cli::EmbedArgs args;
    args.input = media;
    args.captions = mcc;
    args.output = out;
    args.verify = verify;
    args.replace = replace;
    args.start_timecode = start;
    lum::cli::output::Progress progress(
        [events, cancel_in_write](const lum::cli::output::ProgressEvent& event) {
            // The event kind is tested before the phase, so the phase key is asked only of
            // progress events; at() throws on a missing key.
            if (cancel_in_write && event.at("event") == "progress" && event.at("phase") == "write")
                cancel_in_write->store(true);
            if (events && event.at("event") == "progress")
                events->progress.emplace_back(event.at("phase").get<std::string>(),
                                              event.at("percent").get<double>());
        });
    progress.cancel = cancel_in_write;
    return cli::run_embed(args, progress);
}

/// An MCC file of the caption programme at 29.97 fps whose CDP of frame
/// `damaged` fails its checksum while its ANC packet is sound.
void write_damaged_mcc(const fs::path& path, size_t frames, size_t damaged)
{
    const lum::FrameRate rate = lum::FrameRate::Fps29_97;
    const lum::Timecode first{true, 0, 0, 0, 0};
    lum::MemorySink sink;
    auto writer = lum::mcc::MccWriter::create(sink, rate, true, lum::mcc::header_now("test"));
    // A failing ASSERT leaves only this helper, not the test that called it, so the caller still
    // goes on to its run with whatever file is there.
    ASSERT_TRUE(writer);
    const auto programme = captions::caption_programme(frames);
    for (size_t i = 0; i < frames; ++i) {
        lum::Bytes cdp = captions::frame_cdp(programme[i], rate, uint16_t(i));
        // The last byte of a CDP is its checksum, and flipping one bit of it makes the sum wrong
        // while the caption data stays as it was. This must come before write_frame, which wraps
        // the bytes as they are then.
        if (i == damaged)
            cdp.back() ^= 0x01;
        ASSERT_TRUE(writer->write_frame(cdp, i, lum::Timecode::add_frames(first, i, rate)));
    }
    ASSERT_TRUE(writer->finish());
    ASSERT_TRUE(lum::platform::write_file_atomic(path, lum::ByteView(sink.bytes())));
}

// Embeds one caption file into both streams. With B-pictures the coded order differs from the
// display order, so captions attached in the wrong order would come out garbled in the decoded
// texts. The H.264 and MPEG-2 outputs are also held against each other at the end.
TEST(EmbedMpegRun, TransportAndProgramStreamsCarryTheCaptionsAndKeepTheMedia)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = temp_dir();
    // The ultrafast preset turns B-pictures off by itself; the explicit -bf 2 brings them back.
    const fs::path ts =
        make_mpeg(dir, "in.ts", {"-c:v", "libx264", "-bf", "2", "-g", "15", "-preset", "ultrafast"});
    // For .mpg alone FFmpeg would pick its MPEG-1 system muxer; -f vob makes it an MPEG-2 program
    // stream.
    const fs::path ps = make_mpeg(dir, "in.mpg", {"-c:v", "mpeg2video", "-bf", "2", "-g", "15", "-f", "vob"});
    const fs::path mcc = dir / "captions.mcc";
    mxf_embed::write_programme_mcc(mcc, lum::FrameRate::Fps29_97, 180);

    std::vector<std::vector<std::string>> texts;
    for (const fs::path& media : {ts, ps}) {
        const fs::path out = dir / ("out-" + media.filename().string());
        Events events;
        auto outcome = run(media, mcc, out, true, &events);
        ASSERT_TRUE(outcome) << outcome.error().text();
        // The outcome holds one report type out of several, so a null pointer here means that the
        // input was taken for another kind of file.
        const auto* report = std::get_if<cli::MpegEmbedReport>(&outcome->value);
        ASSERT_NE(report, nullptr);
        EXPECT_TRUE(report->summary.verified);
        EXPECT_EQ(report->summary.frames_written, report->video_frames);
        EXPECT_GT(report->summary.stats.first_field_pairs, 0u);
        EXPECT_EQ(report->codec, media == ts ? "h264" : "mpeg2");
        EXPECT_FALSE(fs::exists(lum::cli::output::temp_path_for(out)));
        // Hashes of the decoded frames are compared, not file bytes, because the embed has to
        // change the coded video stream to carry the captions.
        EXPECT_EQ(mxf_embed::framemd5(media, "0:v", ""), mxf_embed::framemd5(out, "0:v", ""));
        EXPECT_EQ(mxf_embed::framemd5(media, "0:a", "2"), mxf_embed::framemd5(out, "0:a", "2"));
        texts.push_back(ffmpeg_608_texts(out));

        // Scan up to 20 %, write up to 50 %, verify up to 100 %, never falling.
        double last = 0;
        for (const auto& [phase, percent] : events.progress) {
            EXPECT_GE(percent, last);
            last = percent;
            if (phase == "scan") {
                EXPECT_LE(percent, 20.0);
            } else if (phase == "write") {
                EXPECT_LE(percent, 50.0);
            } else {
                EXPECT_EQ(phase, "verify");
            }
        }
        EXPECT_EQ(last, 100.0);
    }
    // Two empty lists would compare equal, so the texts must be shown to exist first.
    ASSERT_FALSE(texts[0].empty());
    EXPECT_EQ(texts[0], texts[1]);
}

TEST(EmbedMpegRun, RefusalsLeaveNoOutput)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = temp_dir();
    const fs::path ts = make_mpeg(dir, "in.ts", {"-c:v", "mpeg2video", "-bf", "2"});
    const fs::path mcc = dir / "captions.mcc";
    mxf_embed::write_programme_mcc(mcc, lum::FrameRate::Fps29_97, 180);

    // Captions timed wholly outside the video.
    const fs::path nowhere = dir / "nowhere.ts";
    // The start option places the first video frame at 10:00:00:00, hours away from the captions,
    // so no caption frame meets a video frame.
    auto refused = run(ts, mcc, nowhere, false, nullptr, false, lum::Timecode{false, 10, 0, 0, 0});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), lum::cli::ErrorCode::NoCaptions) << refused.error().text();
    EXPECT_FALSE(fs::exists(nowhere));
    EXPECT_FALSE(fs::exists(lum::cli::output::temp_path_for(nowhere)));

    // Captions already there: refused without replace, replaced with it.
    const fs::path first = dir / "first.ts";
    Events events;
    ASSERT_TRUE(run(ts, mcc, first, false, &events));
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(events.progress.empty());
    for (const auto& [phase, percent] : events.progress) {
        if (phase == "scan") {
            // Without verify, scan and write share the whole range. Their 20 and 50 % marks
            // double, so scan may now reach 40 %.
            EXPECT_LE(percent, 40.0);
        }
    }
    const fs::path second = dir / "second.ts";
    // The output of the successful run above is the input here, which is how the media comes to
    // carry captions already.
    refused = run(first, mcc, second, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), lum::cli::ErrorCode::Usage);
    EXPECT_NE(refused.error().text().find("already carries A/53 captions in"), std::string::npos);
    EXPECT_FALSE(fs::exists(second));
    auto replaced = run(first, mcc, second, true, nullptr, true);
    ASSERT_TRUE(replaced) << replaced.error().text();
    EXPECT_EQ(fs::file_size(second), fs::file_size(first)) << "the same captions replaced in place";
    // Equal size alone says nothing about the content, so the decoded texts are compared too.
    EXPECT_EQ(ffmpeg_608_texts(second), ffmpeg_608_texts(first));
}

TEST(EmbedMpegRun, A53BodiesFromCdps)
{
    using cli::embed_mpeg::A53Kind;
    // Three bytes are too short for a complete CDP, so the conversion has to fail.
    const lum::Bytes garbage = {0x96, 0x69, 0x01};
    auto bad = cli::embed_mpeg::a53_for_frame(A53Kind::Sei, garbage, 7);
    ASSERT_FALSE(bad);
    // rfind with position 0 can match only at the start, which makes this a prefix test: the
    // message must open with the frame number passed in.
    EXPECT_EQ(bad.error().text().rfind("frame 7: ", 0), 0u) << bad.error().text();
}

// Three failures in turn, each against the same existing target. The old content is written once,
// so each later case relies on the earlier one having left it alone.
TEST(EmbedMpegRun, FailuresLeaveTheOldTargetAsItWas)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = temp_dir();
    const fs::path ts = make_mpeg(dir, "in.ts", {"-c:v", "mpeg2video", "-bf", "2", "-g", "15"});
    const fs::path mcc = dir / "captions.mcc";
    mxf_embed::write_programme_mcc(mcc, lum::FrameRate::Fps29_97, 180);
    const fs::path target = dir / "master.ts";
    const std::string old_master = "the master that was here before";
    // A missing or unreadable target reads as an empty string, which differs from old_master and
    // so fails as well.
    const auto expect_target_as_it_was = [&](const std::string& what) {
        EXPECT_EQ(lum::platform::read_text_file(target).value_or(""), old_master) << what;
        EXPECT_FALSE(fs::exists(lum::cli::output::temp_path_for(target))) << what;
    };

    // A CDP that fails its checksum half-way through the caption file.
    std::ofstream(target, std::ios::trunc) << old_master;
    const fs::path damaged = dir / "damaged.mcc";
    write_damaged_mcc(damaged, 180, 90);
    auto outcome = run(ts, damaged, target, true);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code(), lum::cli::ErrorCode::CorruptInput) << outcome.error().text();
    EXPECT_TRUE(outcome.error().text().starts_with(fmt::format("conforming {}: ", damaged.string())))
        << outcome.error().text();
    expect_target_as_it_was("damaged CDP");

    // Cancelled while the new file is written: it is dropped, never committed.
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    outcome = run(ts, mcc, target, true, nullptr, false, std::nullopt, cancel);
    ASSERT_FALSE(outcome);
    // Shows that the write phase was really reached; otherwise an earlier failure could pass for
    // the cancel.
    EXPECT_TRUE(cancel->load());
    EXPECT_NE(outcome.error().text().find("cancelled"), std::string::npos) << outcome.error().text();
    expect_target_as_it_was("cancel");

    // The file size limit stands in for a full disk: writes past half the
    // input fail with the system's error (the signal is ignored).
    if (lum::platform::find_program("bash")) {
        // Bash counts ulimit -f in units of 1024 bytes, so dividing by 2048 gives half the input:
        // 4194304 bytes become 2048 units, or 2 MiB. An input under 2048 bytes would give 0.
        const uint64_t limit_kib = fs::file_size(ts) / 2048;
        ASSERT_GT(limit_kib, 0u);
        // An ignored signal stays ignored across exec, so a write past the limit returns an error
        // instead of killing the program. $0 is the program path and $@ its arguments. The limit
        // applies to this child process, not to the test itself.
        const std::string script = fmt::format("trap '' XFSZ; ulimit -f {}; exec \"$0\" \"$@\"", limit_kib);
        const auto probe = run_tool("bash", {"-c", script, (bin_dir() / "orv-probe").string(), "embed",
                                             ts.string(), mcc.string(), "-o", target.string(), "--verify"});
        EXPECT_EQ(probe.exit_code, 1) << probe.err;
        EXPECT_NE(probe.err.find(fmt::format("embedding into {}: ", ts.string())), std::string::npos)
            << probe.err;
        EXPECT_NE(probe.err.find("File too large"), std::string::npos) << probe.err;
        expect_target_as_it_was("full disk");
    }
}

TEST(EmbedMpegRun, StartTimecodeFromTheOptionTheGopHeaderOrTheDefault)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = temp_dir();
    // The semicolon asks for drop-frame counting, and the MPEG-2 encoder stores this timecode in
    // its GOP headers.
    const fs::path labelled = make_mpeg(
        dir, "labelled.ts", {"-c:v", "mpeg2video", "-bf", "2", "-g", "15", "-timecode", "01:00:00;00"});
    // H.264 has no GOP header, and no timecode is given, so the run has only its default to fall
    // back on.
    const fs::path unlabelled = make_mpeg(dir, "plain.ts", {"-c:v", "libx264", "-preset", "ultrafast"});
    const lum::Timecode hour{true, 1, 0, 0, 0};
    const lum::Timecode zero{true, 0, 0, 0, 0};
    const fs::path at_hour = dir / "hour.mcc";
    const fs::path at_zero = dir / "zero.mcc";
    mxf_embed::write_programme_mcc(at_hour, lum::FrameRate::Fps29_97, 180, hour);
    mxf_embed::write_programme_mcc(at_zero, lum::FrameRate::Fps29_97, 180, zero);

    // option is what the run is given, while start and source are what its report must say.
    struct Case {
        fs::path media;
        fs::path mcc;
        std::optional<lum::Timecode> option;
        lum::Timecode start;
        lum::cli::embed::TimecodeSource source;
    };
    // The second case sets the option against the header: if the 01:00:00;00 label won, the
    // captions at zero would miss the video.
    const std::vector<Case> cases = {
        {labelled, at_hour, std::nullopt, hour, lum::cli::embed::TimecodeSource::GopHeader},
        {labelled, at_zero, zero, zero, lum::cli::embed::TimecodeSource::UserOption},
        {unlabelled, at_zero, std::nullopt, zero, lum::cli::embed::TimecodeSource::Default},
    };
    for (const Case& c : cases) {
        // Both labelled cases map to the same output name, so the second run also has to replace
        // an existing file.
        const fs::path out = dir / ("out-" + c.media.filename().string());
        auto outcome = run(c.media, c.mcc, out, false, nullptr, false, c.option);
        ASSERT_TRUE(outcome) << outcome.error().text();
        const auto* report = std::get_if<cli::MpegEmbedReport>(&outcome->value);
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->summary.start_source, c.source) << c.media;
        EXPECT_EQ(lum::to_string(report->summary.start_timecode), lum::to_string(c.start)) << c.media;
        // The end is the label of the last frame, not of the one after it: 180 frames from
        // 00:00:00;00 end at 00:00:05;29.
        EXPECT_EQ(report->end_timecode,
                  lum::Timecode::add_frames(c.start, report->video_frames - 1, report->frame_rate));
        EXPECT_FALSE(ffmpeg_608_texts(out).empty()) << "the captions land on the video";
    }
}

} // namespace
