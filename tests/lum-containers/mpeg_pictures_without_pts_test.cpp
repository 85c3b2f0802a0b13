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

/// The presentation rank of each picture by the splitter's order counts:
/// sorted by order period, then by count.
std::vector<size_t> ranks_by_order_count(const std::vector<lum::essence::au::AccessUnit>& units)
{
    std::vector<size_t> shown(units.size());
    std::iota(shown.begin(), shown.end(), size_t(0));
    for (const auto& unit : units)
        EXPECT_TRUE(unit.picture_order);
    std::stable_sort(shown.begin(), shown.end(), [&](size_t a, size_t b) {
        return std::pair(units[a].order_period, units[a].picture_order.value_or(0)) <
               std::pair(units[b].order_period, units[b].picture_order.value_or(0));
    });
    std::vector<size_t> ranks(units.size());
    for (size_t rank = 0; rank < shown.size(); ++rank)
        ranks[shown[rank]] = rank;
    return ranks;
}

/// The same ranks from the presentation indexes FFmpeg gave the pictures.
std::vector<size_t> ranks_of(std::vector<size_t> presentation)
{
    std::vector<size_t> sorted = presentation;
    std::sort(sorted.begin(), sorted.end());
    for (size_t& shown : presentation)
        shown = size_t(std::lower_bound(sorted.begin(), sorted.end(), shown) - sorted.begin());
    return presentation;
}

std::vector<lum::essence::au::AccessUnit> split_hevc(const std::vector<lum::Bytes>& pictures)
{
    lum::essence::au::EsSplitter splitter(lum::essence::VideoCodec::Hevc, false);
    for (const lum::Bytes& picture : pictures)
        splitter.push(lum::ByteView(picture));
    splitter.finish();
    return splitter.take_units();
}

TEST(PicturesWithoutPts, HevcRecordingThatBeginsInsideAGop)
{
    // A recording that begins a few pictures after an IDR (closed GOP) or a
    // CRA picture (open GOP): the pictures before the next random access
    // point are presented before it, and several pictures to a PES packet
    // must still be dated as when each carries its own PTS. Cut five
    // seconds in, an open GOP's counts have passed half the range of
    // slice_pic_order_cnt_lsb, and the first picture kept is a B-picture
    // that no other picture refers to.
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto programme = cs::caption_programme(kFrames);
    for (const video::Gop gop : {video::Gop::Closed, video::Gop::Open}) {
        const std::string name = gop == video::Gop::Open ? "open" : "closed";
        const fs::path dir = orv::test::temp_dir() / ("hevc-cut-" + name);
        fs::create_directories(dir);
        const auto clip = video::encode_clip(video::Codec::Hevc, kRate, kFrames, dir, gop);
        ASSERT_TRUE(clip);
        for (const size_t skip : {4, 7, 155}) {
            const std::string what = fmt::format("{} GOP, {} pictures cut", name, skip);
            const video::CodedClip cut = video::cut_hevc_clip(*clip, skip);
            const auto units = split_hevc(cut.pictures);
            ASSERT_EQ(units.size(), cut.pictures.size()) << what;
            EXPECT_EQ(ranks_by_order_count(units), ranks_of(cut.presentation)) << what;

            // The programme's captions from the first frame the cut shows.
            const size_t first_shown = *std::min_element(cut.presentation.begin(), cut.presentation.end());
            std::vector<cs::Triplets> captions(kFrames);
            std::copy(programme.begin(), programme.end() - ptrdiff_t(first_shown),
                      captions.begin() + ptrdiff_t(first_shown));
            const fs::path stamped = write(dir / fmt::format("stamped-{}.ts", skip),
                                           transport_stream(video::Codec::Hevc, cut, &captions, 1));
            const std::string reference = probe_cues(stamped);
            ASSERT_GE(cue_count(reference), 4u) << what << "\n" << reference;
            for (const size_t per_pes : {2, 3}) {
                const fs::path shared = write(dir / fmt::format("shared-{}-{}.ts", skip, per_pes),
                                              transport_stream(video::Codec::Hevc, cut, &captions, per_pes));
                EXPECT_EQ(probe_cues(shared), reference) << what << ", " << per_pes << " pictures a PES";
            }
        }
    }
}

TEST(PicturesWithoutPts, HevcEndOfSequenceAndOfBitstreamStartANewOrderPeriod)
{
    // A CRA picture after an end of sequence or an end of bitstream starts
    // its order counts again (ITU-T H.265 8.1.3); without one it continues
    // the counts of the pictures before it.
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = orv::test::temp_dir() / "hevc-end-nal";
    fs::create_directories(dir);
    const auto clip = video::encode_clip(video::Codec::Hevc, kRate, 45, dir, video::Gop::Open);
    ASSERT_TRUE(clip);
    constexpr uint8_t kCra = 21;
    size_t cra = 0;
    for (size_t d = 1; d < clip->pictures.size() && cra == 0; ++d) {
        const auto types = video::hevc_nal_types(clip->pictures[d]);
        if (std::find(types.begin(), types.end(), kCra) != types.end())
            cra = d;
    }
    ASSERT_NE(cra, 0u) << "no CRA picture after the first";
    struct Case {
        const char* name;
        lum::Bytes end_nal; // after the picture before the CRA picture
        bool new_period;
    };
    for (const Case& c : {Case{"no end NAL", {}, false},
                          Case{"end of sequence", {0, 0, 1, 36 << 1, 1}, true},
                          Case{"end of bitstream", {0, 0, 1, 37 << 1, 1}, true}}) {
        std::vector<lum::Bytes> pictures = clip->pictures;
        pictures[cra - 1].insert(pictures[cra - 1].end(), c.end_nal.begin(), c.end_nal.end());
        const auto units = split_hevc(pictures);
        ASSERT_EQ(units.size(), pictures.size()) << c.name;
        EXPECT_EQ(units[cra].order_period != units[cra - 1].order_period, c.new_period) << c.name;
        if (!c.new_period) {
            EXPECT_EQ(ranks_by_order_count(units), ranks_of(clip->presentation)) << c.name;
        }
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
