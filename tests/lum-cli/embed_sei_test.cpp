// The MOV/MP4 A/53 SEI run end to end: FFmpeg makes H.264 and HEVC media with
// B-frames, the embed command inserts the captions, and FFmpeg checks that
// the decoded pictures and sound are unchanged and that its decoder hands out
// each frame's captions on that frame.

#include <gtest/gtest.h>

#include <sstream>

#include "embed_track_support.h"
#include "lum-cli/embed_sei.h"
#include "lum-containers/io.h"
#include "lum-containers/mp4/embed/analysis.h"
#include "lum-platform/process.h"
#include "support/caption_sequence.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;
using namespace orv::test::mp4_embed;
using lum::FrameRate;
using lum::Timecode;
namespace captions = orv::test::captions;

/// FFmpeg's decoder reports on every presentation frame the programme's
/// triplets of that frame.
void expect_captions_on_frames(const fs::path& out, size_t frames)
{
    // Times are matched to the programme by index, so they must come in presentation order, which
    // differs from the stored order once there are B-frames.
    const auto times = video_times(out);
    ASSERT_EQ(times.size(), frames);
    const auto decoded = decoded_cc(out);
    // The programme is generated again from the frame count, so the count must be the one the MCC
    // file was written with.
    const auto programme = captions::caption_programme(frames);
    for (size_t k = 0; k < frames; ++k) {
        // Looks the captions up by presentation time, so captions attached to the wrong picture
        // fail even if their overall sequence is right.
        const auto found = decoded.find(times[k]);
        ASSERT_NE(found, decoded.end()) << "no caption data on the frame at " << times[k];
        EXPECT_EQ(significant(found->second), captions::significant(programme[k])) << "frame " << k;
    }
}

// One media variant to encode. The codec is FFmpeg's encoder name, whose "lib" prefix the test
// names cut off, and the extension has no dot because it also goes into those names.
struct Video {
    const char* codec;
    const char* extension;
    bool faststart;
};

class SeiCodecs : public ::testing::TestWithParam<Video> {};

TEST_P(SeiCodecs, PicturesUnchangedAndCaptionsOnTheirPresentationFrames)
{
    REQUIRE_FFMPEG();
    const fs::path dir = orv::test::temp_dir();
    const fs::path media = make_media(
        dir,
        {.codec = GetParam().codec, .extension = GetParam().extension, .faststart = GetParam().faststart});
    const size_t frames = video_times(media).size();
    // Keeps the test from passing on a clip too short to say much about reordering.
    ASSERT_GT(frames, 60u);
    write_mcc(dir / "cc.mcc", FrameRate::Fps29_97, frames, Timecode{true, 0, 0, 0, 0});
    const fs::path out = dir / (std::string("out.") + GetParam().extension);

    const auto outcome = embed(media, dir / "cc.mcc", out, true, true);
    ASSERT_TRUE(outcome) << outcome.error().text();
    const auto* report = std::get_if<lum::cli::embed::SeiEmbedReport>(&outcome->value);
    ASSERT_NE(report, nullptr);
    // Confirms that the media really has B-frames. Without them stored and presentation order
    // would be the same, and the check on frames would prove little.
    EXPECT_TRUE(report->reordered);
    EXPECT_EQ(report->codec, std::string(GetParam().codec) == "libx265" ? "hevc" : "h264");
    EXPECT_TRUE(report->verification.has_value());
    // The size in the report's layout must agree with the file on disk.
    EXPECT_EQ(report->layout.output_bytes, fs::file_size(out));
    // The summary counts what the written pass carried, as the first pass did.
    EXPECT_GT(report->timing.first_field_pairs, 0u);
    EXPECT_EQ(outcome->summary().stats.first_field_pairs, report->timing.first_field_pairs);
    EXPECT_EQ(outcome->summary().stats.dtvcc_triplets, report->timing.dtvcc_triplets);
    expect_same_pictures_and_sound(media, out);
    expect_captions_on_frames(out, frames);

    // Now the video carries captions: only --replace may go on, and then
    // the new captions are the only ones.
    const auto again = embed(out, dir / "cc.mcc", dir / "again.mp4", true, true);
    // The output of the first run is now the input, and without the last argument the embed must
    // refuse it as a usage error.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code(), lum::cli::ErrorCode::Usage);
    // The message gives the same number twice, which also shows that the first run left no access
    // unit without captions.
    EXPECT_NE(again.error().text().find(fmt::format("in {} of {} access units", frames, frames)),
              std::string::npos)
        << again.error().text();
    const auto replaced = embed(out, dir / "cc.mcc", dir / "again.mp4", true, true, true);
    ASSERT_TRUE(replaced) << replaced.error().text();
    // The same captions replace themselves, so the size must not change. Leftover old captions
    // would make the file larger.
    EXPECT_EQ(fs::file_size(dir / "again.mp4"), fs::file_size(out));
    expect_captions_on_frames(dir / "again.mp4", frames);
}

INSTANTIATE_TEST_SUITE_P(H264AndHevc, SeiCodecs,
                         ::testing::Values(Video{"libx264", "mov", false}, Video{"libx264", "mp4", true},
                                           Video{"libx265", "mp4", false}),
                         [](const auto& param_info) {
                             // Skips "lib", so the second variant is named "x264_mp4_moov_first".
                             // GoogleTest wants names that are unique and hold only letters,
                             // digits and underscores, which is why the extension carries no dot.
                             return std::string(param_info.param.codec + 3) + "_" +
                                    param_info.param.extension +
                                    (param_info.param.faststart ? "_moov_first" : "");
                         });

TEST(SeiRealSamples, ReplacesTheCaptionsOfARealFile)
{
    REQUIRE_FFMPEG();
    ORV_REQUIRE_SAMPLE(media, "mp4/made-h264-sei.mp4");
    const fs::path dir = orv::test::temp_dir();
    const size_t frames = video_times(media).size();
    auto file = lum::io::FileReader::open(media);
    ASSERT_TRUE(file);
    const auto probe = lum::mp4::embed::probe(*file, fs::file_size(media));
    ASSERT_TRUE(probe) << probe.error().display();
    ASSERT_TRUE(probe->start_timecode); // tmcd 01:00:00:00
    // The MCC starts at the timecode the file itself declares, so that its first caption falls on
    // the first frame. A start at zero would lie an hour before the video.
    write_mcc(dir / "cc.mcc", FrameRate::Fps29_97, frames, *probe->start_timecode);

    // The sample already carries captions, so the first run must be refused; the one below differs
    // only in asking for replacement.
    const auto refused = embed(media, dir / "cc.mcc", dir / "out.mp4", true, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), lum::cli::ErrorCode::Usage) << refused.error().text();

    const auto outcome = embed(media, dir / "cc.mcc", dir / "out.mp4", true, true, true);
    ASSERT_TRUE(outcome) << outcome.error().text();
    // Shows that the start came from the file's timecode track and not from a default.
    EXPECT_EQ(outcome->summary().start_source, lum::cli::embed::TimecodeSource::TmcdTrack);
    expect_same_pictures_and_sound(media, dir / "out.mp4", false);
    expect_captions_on_frames(dir / "out.mp4", frames);
}

TEST(SeiRealSamples, RefusesFragmentedFiles)
{
    ORV_REQUIRE_SAMPLE(media, "mp4/frag-h264-sei.mp4");
    const fs::path dir = orv::test::temp_dir();
    write_mcc(dir / "cc.mcc", FrameRate::Fps29_97, 30, Timecode{true, 0, 0, 0, 0});
    const auto outcome = embed(media, dir / "cc.mcc", dir / "out.mp4", true, true, true);
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().text().find("unsupported: fragmented MP4 (moof/mvex)"), std::string::npos)
        << outcome.error().text();
    // The refusal must not leave a temporary file beside the output path either.
    EXPECT_FALSE(fs::exists(dir / "out.mp4.tmp"));
}

TEST(SeiPayload, RefusesWhatA53CannotCarry)
{
    // Three bytes are too few for a caption packet. Searching backwards from position 0 can match
    // only at the start, so the message has to begin with the frame number passed in.
    EXPECT_EQ(lum::cli::embed::sei_payload(lum::Bytes{1, 2, 3}, 4).error().text().rfind("frame 4: ", 0), 0u);
    // A well-formed packet for the first programme frame shows that the refusal above is due to
    // the content and not to the call.
    const auto cdp = captions::frame_cdp(captions::caption_programme(1)[0], FrameRate::Fps29_97, 0);
    const auto payload = lum::cli::embed::sei_payload(cdp, 0);
    ASSERT_TRUE(payload) << payload.error().text();
    EXPECT_EQ((*payload)[0], 4); // user_data_registered_itu_t_t35
}

} // namespace
