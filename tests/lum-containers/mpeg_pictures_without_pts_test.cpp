// H.264 and HEVC pictures without a PTS of their own in MPEG-TS and PS: a
// PES packet that holds several pictures stamps only the first, and with
// B-pictures the pictures after it in the packet are not those presented
// after it. Whether every picture carries a PTS or only some do, the same
// programme must give the same cues, read as it comes from FFmpeg, as the
// test builds it, and after our own embed.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lum-base/text.h"
#include "lum-containers/essence/au.h"
#include "lum-platform/files.h"
#include "mpeg_embed_support.h"
#include "support/caption_sequence.h"
#include "support/coded_video.h"
#include "support/oracle.h"
#include "support/samples.h"
#include "support/ts_builder.h"

namespace {

namespace fs = std::filesystem;
namespace cs = orv::test::captions;
namespace video = orv::test::video;
using orv::test::mpeg_embed::Cue;

/// The lines `orv-probe cues` prints for each channel that the programme
/// uses: CC1 pop-on and roll-up, CC3, and DTVCC service 1.
std::string probe_cues(const fs::path& media)
{
    std::string all;
    for (const char* channel : {"CC1", "CC3", "S1"}) {
        const auto run = orv::test::run_probe({"cues", media.string(), "--channel", channel});
        EXPECT_EQ(run.exit_code, 0) << media << " " << channel << ": " << run.err;
        all += fmt::format("{}:\n{}", channel, run.out);
    }
    return all;
}

size_t cue_count(const std::string& lines)
{
    return size_t(std::count(lines.begin(), lines.end(), '{'));
}

constexpr uint16_t kVideoPid = 0x101; // the builder's PMT is on 0x100
constexpr size_t kFrames = 300;
constexpr lum::FrameRate kRate = lum::FrameRate::Fps29_97;

uint64_t ticks(uint64_t frames)
{
    return frames * 90000 * kRate.den() / kRate.num();
}

/// The coded pictures in a transport stream, `per_pes` to a PES packet that
/// carries the PTS and DTS of its first picture only, each picture with the
/// captions in `programme` of the frame it presents.
lum::Bytes transport_stream(video::Codec codec, const video::CodedClip& clip,
                            const std::vector<cs::Triplets>* programme, size_t per_pes)
{
    orv::test::ts::Muxer mux;
    mux.tables({{uint8_t(codec == video::Codec::Hevc ? 0x24 : 0x1B), kVideoPid, {}}});
    for (size_t d = 0; d < clip.pictures.size(); d += per_pes) {
        lum::Bytes payload;
        for (size_t k = d; k < std::min(clip.pictures.size(), d + per_pes); ++k) {
            const size_t shown = clip.presentation[k];
            const lum::Bytes picture =
                programme
                    ? video::with_captions(codec, clip.pictures[k], cs::padded((*programme)[shown], kRate))
                    : clip.pictures[k];
            payload.insert(payload.end(), picture.begin(), picture.end());
        }
        const uint64_t pts = 90000 + ticks(clip.presentation[d] + 1), dts = 90000 + ticks(d);
        mux.pes(kVideoPid, orv::test::ts::pes(0xE0, pts, payload, true, dts));
    }
    return mux.take();
}

fs::path write(const fs::path& path, const lum::Bytes& bytes)
{
    EXPECT_TRUE(lum::platform::write_file_atomic(path, lum::ByteView(bytes)));
    return path;
}

const std::vector<Cue> kEmbedded = {{12, "ONE"}, {31, "TWO 2"}, {47, "THREE"}, {66, "FOUR"}, {80, "LAST"}};

/// The CC1 cues of `media` are `kEmbedded`, each from its frame on.
void expect_embedded_cues(const fs::path& media)
{
    const auto run = orv::test::run_probe({"cues", media.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<nlohmann::json> cues;
    for (std::string_view line : lum::split_lines(run.out))
        if (!lum::trim(line).empty())
            cues.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(cues.size(), kEmbedded.size()) << media << "\n" << run.out;
    const double fps = double(kRate.num()) / kRate.den();
    for (size_t i = 0; i < cues.size(); ++i) {
        EXPECT_EQ(cues[i]["text"].get<std::string>(), kEmbedded[i].text) << media;
        EXPECT_EQ(std::lround(cues[i]["start"].get<double>() * fps), long(kEmbedded[i].frame))
            << media << " " << kEmbedded[i].text;
    }
}

TEST(PicturesWithoutPts, PictureOrderCountsFollowFfmpegsPresentationOrder)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    for (const video::Codec codec : {video::Codec::H264, video::Codec::Hevc}) {
        const fs::path dir = orv::test::temp_dir() / (codec == video::Codec::Hevc ? "hevc-poc" : "h264-poc");
        fs::create_directories(dir);
        const auto clip = video::encode_clip(codec, kRate, 45, dir);
        ASSERT_TRUE(clip);
        lum::essence::au::EsSplitter splitter(codec == video::Codec::Hevc ? lum::essence::VideoCodec::Hevc
                                                                          : lum::essence::VideoCodec::H264,
                                              false);
        for (const lum::Bytes& picture : clip->pictures)
            splitter.push(lum::ByteView(picture));
        splitter.finish();
        const std::vector<lum::essence::au::AccessUnit> units = splitter.take_units();
        ASSERT_EQ(units.size(), clip->pictures.size());
        // Presentation order: by order period, then by count.
        std::vector<size_t> shown(units.size());
        std::iota(shown.begin(), shown.end(), size_t(0));
        for (const auto& unit : units)
            ASSERT_TRUE(unit.picture_order);
        std::stable_sort(shown.begin(), shown.end(), [&](size_t a, size_t b) {
            return std::pair(units[a].order_period, *units[a].picture_order) <
                   std::pair(units[b].order_period, *units[b].picture_order);
        });
        std::vector<size_t> presentation(units.size());
        for (size_t rank = 0; rank < shown.size(); ++rank)
            presentation[shown[rank]] = rank;
        EXPECT_EQ(presentation, clip->presentation);
    }
}

TEST(PicturesWithoutPts, SameCuesAsWithAPtsOnEveryPicture)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto programme = cs::caption_programme(kFrames);
    for (const video::Codec codec : {video::Codec::H264, video::Codec::Hevc}) {
        const std::string name = codec == video::Codec::Hevc ? "hevc" : "h264";
        const fs::path dir = orv::test::temp_dir() / name;
        fs::create_directories(dir);
        const auto clip = video::encode_clip(codec, kRate, kFrames, dir);
        ASSERT_TRUE(clip);

        // The test's own caption data, in pictures with and without a PTS.
        const fs::path stamped = write(dir / "stamped.ts", transport_stream(codec, *clip, &programme, 1));
        const std::string reference = probe_cues(stamped);
        ASSERT_GE(cue_count(reference), 6u) << reference;
        for (const size_t per_pes : {2, 3}) {
            const fs::path shared = write(dir / fmt::format("shared-{}.ts", per_pes),
                                          transport_stream(codec, *clip, &programme, per_pes));
            EXPECT_EQ(probe_cues(shared), reference) << name << ", " << per_pes << " pictures a PES";
        }

        // Our embed into pictures without a PTS, read back.
        const auto embedded = orv::test::mpeg_embed::embed_bytes(transport_stream(codec, *clip, nullptr, 3),
                                                                 lum::ContainerKind::MpegTs{188}, kEmbedded);
        ASSERT_TRUE(embedded) << embedded.error().display();
        EXPECT_FALSE(embedded->scan.every_picture_has_pts);
        expect_embedded_cues(write(dir / "embedded.ts", embedded->output));
    }
}

TEST(PicturesWithoutPts, SampleCopiedIntoAProgramStream)
{
    // FFmpeg's program-stream muxer stamps one picture per PES packet. The
    // 60 fps sample ends on a picture presented three frames after the one
    // before it (its order count says so), which has no PTS once copied.
    ORV_REQUIRE_PROGRAM("ffmpeg");
    for (const char* name : {"ts/h264-608-708.ts", "ts/h264-608-24fps.ts", "ts/h264-608-60fps.ts"}) {
        ORV_REQUIRE_SAMPLE(ts, name);
        const fs::path ps = orv::test::temp_dir() / "copied.mpg";
        const auto copy = orv::test::run_tool(
            "ffmpeg", {"-v", "error", "-y", "-i", ts.string(), "-an", "-c", "copy", "-f", "vob", ps.string()});
        ASSERT_EQ(copy.exit_code, 0) << name << ": " << copy.err;
        const auto scan = orv::test::run_probe({"scan", ps.string()});
        ASSERT_EQ(scan.exit_code, 0) << name << ": " << scan.err;
        ASSERT_NE(scan.out.find("have no PTS"), std::string::npos) << name << ": every picture has a PTS";
        const std::string reference = probe_cues(ts);
        ASSERT_GE(cue_count(reference), 2u) << name;
        EXPECT_EQ(probe_cues(ps), reference) << name;
    }
}

} // namespace
