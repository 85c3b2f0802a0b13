// The MOV/MP4 caption-track run end to end: FFmpeg makes the media, the
// embed command writes the copy, and FFmpeg checks that pictures and sound
// are unchanged and where the caption samples are.

#include <gtest/gtest.h>

#include "embed_track_support.h"
#include "lum-containers/io.h"
#include "lum-containers/mp4/embed/analysis.h"
#include "lum-platform/process.h"
#include "support/caption_sequence.h"
#include "support/oracle.h"
#include "support/samples.h"

#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace orv::test::mp4_embed;
using lum::FrameRate;
using lum::Timecode;
namespace captions = orv::test::captions;

/// Every presentation frame has its caption sample, at its own time, holding
/// the programme's frame.
void expect_captions_on_frames(const fs::path& out, size_t frames)
{
    const auto times = video_times(out);
    // Must be fatal, since times[k] is indexed up to `frames` below.
    ASSERT_EQ(times.size(), frames);
    const auto samples = caption_track_samples(out);
    // The equal count, together with a sample found at each time, rules out extra samples at times
    // where no picture is shown.
    ASSERT_EQ(samples.size(), frames);
    const auto programme = captions::caption_programme(frames);
    for (size_t k = 0; k < frames; ++k) {
        const auto found = samples.find(times[k]);
        ASSERT_NE(found, samples.end()) << "no caption sample at " << times[k];
        const lum::Bytes& sample = found->second;
        // The 8 bytes are the atom's size and type; checking them first keeps the reads below
        // inside the sample.
        ASSERT_GE(sample.size(), 8u);
        // The big-endian size counts its own header, so it must equal the whole sample: an 80-byte
        // CDP makes an 88-byte atom. This also means one atom per sample.
        EXPECT_EQ(lum::load_u32be(sample.data()), sample.size());
        EXPECT_EQ(std::string(sample.begin() + 4, sample.begin() + 8), "ccdp");
        const lum::Bytes cdp(sample.begin() + 8, sample.end());
        const auto parsed = lum::cdp::parse_cdp(cdp);
        ASSERT_TRUE(parsed) << "frame " << k;
        // A CDP without cc_data is compared as an empty list, so it passes only where the
        // programme has nothing significant on that frame either.
        EXPECT_EQ(significant(parsed->cc_data.value_or(std::vector<lum::CcTriplet>{})),
                  captions::significant(programme[k]))
            << "frame " << k;
    }
}

/// MediaInfo, a reader written apart from ours, takes the new track for CDP
/// captions in a c708 sample entry. (FFmpeg lists a c708 track with codec
/// "unknown" whoever wrote it, so it cannot say the track is well formed.)
void expect_mediainfo_reads_caption_track(const fs::path& out)
{
    // MediaInfo is optional: where it is not installed this check passes without testing anything.
    if (!lum::platform::find_program("mediainfo"))
        return;
    // The doubled backslash hands MediaInfo a literal \n, which it expands itself to end the line
    // for each text stream. That is why the expected line is searched for and not compared with
    // the whole output.
    const auto info =
        orv::test::run_tool("mediainfo", {"--Inform=Text;%CodecID%|%MuxingMode%|%Format%\\n", out.string()});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find("c708|Final Cut / CDP|EIA-608"), std::string::npos) << info.out;
}

struct Layout {
    const char* extension;
    bool faststart;
};

class TrackLayouts : public ::testing::TestWithParam<Layout> {};

// Runs one layout through three embeds: a first one that must succeed, a second on its output that
// must be refused, and a third that replaces the track.
TEST_P(TrackLayouts, MediaUnchangedAndCaptionsOnTheirPresentationFrames)
{
    REQUIRE_FFMPEG();
    const fs::path dir = orv::test::temp_dir();
    const fs::path media =
        make_media(dir, {.extension = GetParam().extension, .faststart = GetParam().faststart});
    const size_t frames = video_times(media).size();
    // Three seconds at 29.97 fps come to about 90 frames. The bound stops the later per-frame
    // checks from passing on nearly empty media.
    ASSERT_GT(frames, 60u);
    // make_media sets no timecode, so the captions start at zero and there is one CDP for each
    // video frame.
    write_mcc(dir / "cc.mcc", FrameRate::Fps29_97, frames, Timecode{true, 0, 0, 0, 0});
    const fs::path out = dir / (std::string("out.") + GetParam().extension);

    // The two flags are sei off and verify on; `replace` keeps its default of false.
    const auto outcome = embed(media, dir / "cc.mcc", out, false, true);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->summary().frames_written, frames);
    EXPECT_TRUE(outcome->summary().verified);
    EXPECT_EQ(outcome->summary().output_bytes, fs::file_size(out));
    // The summary counts what the written pass carried, as the first pass did.
    const auto* report = std::get_if<lum::cli::embed::Mp4TrackReport>(&outcome->value);
    // get_if gives null when the outcome holds another kind of report, so this has to stop the
    // test before `report` is used.
    ASSERT_NE(report, nullptr);
    // Without a count above zero, the equalities below could hold as 0 == 0.
    EXPECT_GT(report->timing.first_field_pairs, 0u);
    EXPECT_EQ(outcome->summary().stats.first_field_pairs, report->timing.first_field_pairs);
    EXPECT_EQ(outcome->summary().stats.dtvcc_triplets, report->timing.dtvcc_triplets);
    EXPECT_FALSE(fs::exists(dir / (std::string("out.") + GetParam().extension + ".tmp")));
    expect_same_pictures_and_sound(media, out);
    expect_captions_on_frames(out, frames);
    expect_mediainfo_reads_caption_track(out);

    // The output now has a caption track: only --replace may go on.
    const auto again = embed(out, dir / "cc.mcc", dir / "again.mov", false, true);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code(), lum::cli::ErrorCode::Usage);
    EXPECT_NE(again.error().text().find("pass --replace"), std::string::npos) << again.error().text();
    // A refused run must not leave a file under the output name; the next call uses that same
    // name.
    EXPECT_FALSE(fs::exists(dir / "again.mov"));
    const auto replaced = embed(out, dir / "cc.mcc", dir / "again.mov", false, true, true);
    ASSERT_TRUE(replaced) << replaced.error().text();
    expect_captions_on_frames(dir / "again.mov", frames);
}

INSTANTIATE_TEST_SUITE_P(MovAndMp4, TrackLayouts,
                         ::testing::Values(Layout{"mov", false}, Layout{"mov", true}, Layout{"mp4", false}),
                         [](const auto& param_info) {
                             // GoogleTest accepts only unique names of letters, digits and
                             // underscores. These come out as mov, mov_moov_first and mp4.
                             return std::string(param_info.param.extension) +
                                    (param_info.param.faststart ? "_moov_first" : "");
                         });

/// The start timecode of a file's tmcd track, through the run's own probe.
Timecode start_of(const fs::path& media)
{
    // ASSERT macros need a void function, so this one, which returns a value, uses EXPECT.
    auto file = lum::io::FileReader::open(media);
    EXPECT_TRUE(file);
    const auto probe = lum::mp4::embed::probe(*file, fs::file_size(media));
    EXPECT_TRUE(probe) << probe.error().display();
    // A file without a start timecode counts as drop frame from zero, the same start the generated
    // media gets.
    return probe && probe->start_timecode ? *probe->start_timecode : Timecode{true, 0, 0, 0, 0};
}

// Both samples already carry captions, so each is first refused and then accepted with `replace`,
// using the same MCC file and output name.
TEST(TrackRealSamples, ReplacesTheCaptionTrackOfRealFiles)
{
    REQUIRE_FFMPEG();
    for (const std::string name : {"mov/made-c708.mov", "mov/made-c608.mov"}) {
        ORV_REQUIRE_SAMPLE(media, name);
        const fs::path dir = orv::test::temp_dir();
        const size_t frames = video_times(media).size();
        // The captions start at the file's own timecode. Starting elsewhere could put them outside
        // the video, the case RefusesCaptionsOutsideTheVideoAndLeavesNoOutput covers.
        write_mcc(dir / "cc.mcc", FrameRate::Fps29_97, frames, start_of(media));
        const auto refused = embed(media, dir / "cc.mcc", dir / "out.mov", false, true);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().code(), lum::cli::ErrorCode::Usage) << name;

        const auto outcome = embed(media, dir / "cc.mcc", dir / "out.mov", false, true, true);
        ASSERT_TRUE(outcome) << name << ": " << outcome.error().text();
        // Only the pictures are compared here, not the sound.
        EXPECT_EQ(framemd5(media, "0:v"), framemd5(dir / "out.mov", "0:v")) << name;
        expect_captions_on_frames(dir / "out.mov", frames);
    }
}

// Runs without `replace`, which a file with no caption track must not need.
TEST(TrackRealSamples, AddsATrackToAFileWithoutCaptions)
{
    REQUIRE_FFMPEG();
    ORV_REQUIRE_SAMPLE(media, "mp4/no-captions.mp4");
    const fs::path dir = orv::test::temp_dir();
    const size_t frames = video_times(media).size();
    write_mcc(dir / "cc.mcc", FrameRate::Fps30, frames, Timecode{});
    const auto outcome = embed(media, dir / "cc.mcc", dir / "out.mp4", false, true);
    ASSERT_TRUE(outcome) << outcome.error().text();
    expect_same_pictures_and_sound(media, dir / "out.mp4");
    expect_captions_on_frames(dir / "out.mp4", frames);
}

TEST(TrackRun, RefusesCaptionsOutsideTheVideoAndLeavesNoOutput)
{
    REQUIRE_FFMPEG();
    const fs::path dir = orv::test::temp_dir();
    const fs::path media = make_media(dir, {});
    // Thirty frames from 10:00:00:00 lie far past the end of a three-second video that starts at
    // zero, so no caption can land on a picture.
    write_mcc(dir / "late.mcc", FrameRate::Fps29_97, 30, Timecode{true, 10, 0, 0, 0});
    const auto outcome = embed(media, dir / "late.mcc", dir / "out.mov", false, true);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code(), lum::cli::ErrorCode::NoCaptions) << outcome.error().text();
    EXPECT_NE(outcome.error().text().find("has no caption data within the video"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "out.mov"));
    // The temporary file must be gone too, not just the final name.
    EXPECT_FALSE(fs::exists(dir / "out.mov.tmp"));
}

} // namespace
