// The HLS run on small MPEG-2 segments built here, without an encoder: the
// timeline refusals (a variant at another frame rate, pictures without a
// PTS), the playlist size limit, and damaged playlists and segments, which
// end in an error value and leave no file behind.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "embed_mxf_support.h"
#include "lum-cli/embed_hls.h"
#include "lum-platform/files.h"
#include "support/es_builder.h"
#include "support/mutate.h"
#include "support/samples.h"
#include "support/ts_builder.h"

namespace {

namespace fs = std::filesystem;
namespace cli = lum::cli::embed;
namespace es = orv::test::es;
namespace tsb = orv::test::ts;

constexpr uint16_t kVideoPid = 0x101;
/// ISO/IEC 13818-2 frame_rate_code values.
constexpr uint8_t kRate25 = 3;
constexpr uint8_t kRate29_97 = 4;
constexpr uint8_t kRate50 = 6;

/// PTS ticks of one frame at each of those codes.
uint64_t frame_ticks(uint8_t rate_code)
{
    switch (rate_code) {
    case kRate25: return 3600;
    case kRate50: return 1800;
    default: return 3003;
    }
}

/// A transport-stream segment of MPEG-2 frame pictures, one PES each, the
/// first behind a sequence and a GOP header. `pts[i]` absent leaves picture
/// i without a time stamp. With `full_packets` each PES fills its last
/// packet, so that any byte added to a picture takes a new packet.
tsb::Bytes mpeg2_segment(uint8_t rate_code, const std::vector<std::optional<uint64_t>>& pts,
                         bool full_packets = false)
{
    constexpr size_t kPayload = 184;
    tsb::Muxer mux;
    mux.tables({{0x02, kVideoPid, {}}});
    for (size_t i = 0; i < pts.size(); ++i) {
        es::Bytes picture;
        if (i == 0) {
            picture = es::mpeg2_sequence_header(rate_code);
            es::append(picture, es::mpeg2_gop(0, 0, 0, 0));
        }
        es::append(picture, es::mpeg2_picture(uint16_t(i), i == 0 ? 1 : 2));
        es::append(picture, es::mpeg2_picture_coding_extension(es::Structure::Frame));
        es::Bytes slice = es::mpeg2_slice();
        if (full_packets) {
            const size_t size = tsb::pes(0xE0, pts[i], picture, true).size() + slice.size();
            slice.insert(slice.end(), (kPayload - size % kPayload) % kPayload, 0x55);
        }
        es::append(picture, slice);
        mux.pes(kVideoPid, tsb::pes(0xE0, pts[i], picture, true));
    }
    return mux.take();
}

/// The same with H.264 pictures at 29.97 (an IDR picture with its
/// parameter sets, then non-IDR ones).
tsb::Bytes h264_segment(const std::vector<std::optional<uint64_t>>& pts)
{
    tsb::Muxer mux;
    mux.tables({{0x1B, kVideoPid, {}}});
    for (size_t i = 0; i < pts.size(); ++i) {
        es::Bytes picture = es::h264_aud();
        if (i == 0) {
            es::append(picture, es::h264_sps(1001, 60000));
            es::append(picture, es::h264_pps());
        }
        es::append(picture, es::h264_slice(i == 0));
        mux.pes(kVideoPid, tsb::pes(0xE0, pts[i], picture, true));
    }
    return mux.take();
}

/// `count` time stamps a frame apart from `first`.
std::vector<std::optional<uint64_t>> stamps(uint8_t rate_code, size_t count, uint64_t first)
{
    std::vector<std::optional<uint64_t>> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(first + i * frame_ticks(rate_code));
    return out;
}

void write_bytes(const fs::path& path, const tsb::Bytes& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_text(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

/// A media playlist of `count` segments seg0.ts, seg1.ts, ... of `seconds`.
std::string media_playlist(size_t count, double seconds)
{
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";
    for (size_t i = 0; i < count; ++i)
        text += fmt::format("#EXTINF:{:.3f},\nseg{}.ts\n", seconds, i);
    return text + "#EXT-X-ENDLIST\n";
}

lum::Result<cli::HlsReport, lum::cli::Error> run(const fs::path& playlist, const fs::path& captions,
                                                 const fs::path& out)
{
    cli::EmbedArgs args;
    args.input = playlist;
    args.captions = captions;
    args.output = out;
    args.verify = true;
    auto progress = lum::cli::output::Progress::silent();
    return cli::run_hls(args, progress, lum::cli::output::Clock::now());
}

size_t files_under(const fs::path& dir)
{
    size_t files = 0;
    if (fs::exists(dir))
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            files += entry.is_regular_file();
    return files;
}

TEST(EmbedHlsStreams, TimelineRefusalsBeforeAnythingIsWritten)
{
    const fs::path dir = orv::test::temp_dir();
    const fs::path captions = dir / "captions.mcc";
    orv::test::mxf_embed::write_programme_mcc(captions, lum::FrameRate::Fps29_97, 60);
    constexpr uint64_t kStart = 900000;

    // A 25 fps variant beside a 50 fps one over the same seconds.
    write_bytes(dir / "rates/v0/seg0.ts", mpeg2_segment(kRate25, stamps(kRate25, 25, kStart)));
    write_bytes(dir / "rates/v1/seg0.ts", mpeg2_segment(kRate50, stamps(kRate50, 50, kStart)));
    write_text(dir / "rates/v0/index.m3u8", media_playlist(1, 1.0));
    write_text(dir / "rates/v1/index.m3u8", media_playlist(1, 1.0));
    write_text(dir / "rates/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv0/index.m3u8\n"
                                          "#EXT-X-STREAM-INF:BANDWIDTH=1\nv1/index.m3u8\n");

    // A first MPEG-2 segment with a picture lacking its PTS has no PTS
    // order to anchor the timeline; a later one can't be placed on it.
    auto gap = stamps(kRate29_97, 30, kStart);
    gap[5].reset();
    write_bytes(dir / "first/seg0.ts", mpeg2_segment(kRate29_97, gap));
    write_text(dir / "first/index.m3u8", media_playlist(1, 1.0));
    // Nor does an H.264 one, although a single file of it could be placed.
    auto late_gap = stamps(kRate29_97, 150, kStart);
    late_gap[140].reset();
    write_bytes(dir / "h264/seg0.ts", h264_segment(late_gap));
    write_text(dir / "h264/index.m3u8", media_playlist(1, 5.0));
    write_bytes(dir / "later/seg0.ts", mpeg2_segment(kRate29_97, stamps(kRate29_97, 30, kStart)));
    write_bytes(dir / "later/seg1.ts", mpeg2_segment(kRate29_97, [&] {
                    auto later = stamps(kRate29_97, 30, kStart + 30 * 3003);
                    later[3].reset();
                    return later;
                }()));
    write_text(dir / "later/index.m3u8", media_playlist(2, 1.0));

    struct Case {
        fs::path playlist;
        std::string text;
    };
    const std::vector<Case> cases = {
        {dir / "rates/master.m3u8",
         "unsupported: segment seg0.ts of v1/index.m3u8 is 50 fps, the first segment 25 fps"},
        {dir / "first/index.m3u8",
         "unsupported: HLS needs a PTS on every picture to share one caption timeline"},
        {dir / "h264/index.m3u8",
         "unsupported: HLS needs a PTS on every picture to share one caption timeline"},
        {dir / "later/index.m3u8",
         fmt::format(
             "reading segment {}: unsupported: MPEG-2 video without a PTS on every picture can't share a "
             "timeline with other segments",
             (dir / "later" / "seg1.ts").string())},
    };
    for (const Case& c : cases) {
        const fs::path out = dir / "out";
        auto refused = run(c.playlist, captions, out);
        ASSERT_FALSE(refused) << c.text;
        EXPECT_EQ(refused.error().text(), c.text);
        EXPECT_FALSE(fs::exists(out)) << c.text;
    }

    // The same segments unchanged embed, so the refusals are the damage's,
    // into an output folder that exists and is empty.
    write_text(dir / "later/one.m3u8", media_playlist(1, 1.0));
    fs::create_directories(dir / "sound");
    auto sound = run(dir / "later/one.m3u8", captions, dir / "sound");
    ASSERT_TRUE(sound) << sound.error().text();
    EXPECT_EQ(sound->frames, 30u);
}

TEST(EmbedHlsStreams, AddedBitRatesOverTheSegmentDurations)
{
    const fs::path dir = orv::test::temp_dir();
    const fs::path captions = dir / "captions.mcc";
    orv::test::mxf_embed::write_programme_mcc(captions, lum::FrameRate::Fps29_97, 60);
    write_bytes(dir / "in/seg0.ts", mpeg2_segment(kRate29_97, stamps(kRate29_97, 30, 900000), true));
    write_bytes(dir / "in/seg1.ts",
                mpeg2_segment(kRate29_97, stamps(kRate29_97, 30, 900000 + 30 * 3003), true));
    const uint64_t input_bytes = fs::file_size(dir / "in/seg0.ts") + fs::file_size(dir / "in/seg1.ts");

    // Two segments of 0.5 s: the captions' bits over one second.
    write_text(dir / "in/index.m3u8", media_playlist(2, 0.5));
    auto timed = run(dir / "in/index.m3u8", captions, dir / "timed");
    ASSERT_TRUE(timed) << timed.error().text();
    const cli::HlsRenditionReport& r = timed->renditions.at(0);
    EXPECT_EQ(r.input_bytes, input_bytes);
    ASSERT_GT(r.output_bytes, r.input_bytes);
    const uint64_t added_bits = (r.output_bytes - r.input_bytes) * 8;
    EXPECT_EQ(r.average_added_bit_rate, added_bits);
    EXPECT_GE(r.peak_added_bit_rate, r.average_added_bit_rate);
    EXPECT_LE(r.peak_added_bit_rate, 2 * added_bits);
    EXPECT_EQ(r.continuous_segments, 0u) << "each segment starts its own counters";

    // Segments without a duration add no rate.
    write_text(dir / "in/index.m3u8", media_playlist(2, 0.0));
    auto untimed = run(dir / "in/index.m3u8", captions, dir / "untimed");
    ASSERT_TRUE(untimed) << untimed.error().text();
    EXPECT_EQ(untimed->renditions.at(0).peak_added_bit_rate, 0u);
    EXPECT_EQ(untimed->renditions.at(0).average_added_bit_rate, 0u);
}

TEST(EmbedHlsStreams, PlaylistsUpTo64MiB)
{
    const fs::path dir = orv::test::temp_dir();
    const fs::path path = dir / "big.m3u8";
    const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nseg0.ts\n#EXT-X-ENDLIST\n";
    // A comment line pads the playlist to exactly the limit.
    const size_t limit = size_t(64) << 20;
    std::string text = head + "#" + std::string(limit - head.size() - 2, 'x') + "\n";
    ASSERT_EQ(text.size(), limit);
    write_text(path, text);
    auto read = cli::embed_hls::read_playlist(path);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->text.size(), limit);

    text.insert(text.begin(), '\n');
    write_text(path, text);
    auto refused = cli::embed_hls::read_playlist(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "unsupported: " + path.string() + " is too large for a playlist");
}

/// The run over `playlist`, which must end as a report or an error value;
/// a failed run leaves no file, a good one its playlist as it was.
void expect_clean_outcome(const fs::path& playlist, const fs::path& captions, const fs::path& out,
                          const std::string& what)
{
    auto outcome = run(playlist, captions, out);
    if (outcome) {
        EXPECT_EQ(lum::platform::read_text_file(playlist).value_or("?"),
                  lum::platform::read_text_file(out / playlist.filename()).value_or(""))
            << what;
    } else {
        EXPECT_FALSE(outcome.error().text().empty()) << what;
        EXPECT_EQ(files_under(out), 0u) << what << ": " << outcome.error().text();
    }
    fs::remove_all(out);
}

TEST(EmbedHlsStreams, DamagedPlaylistsAndSegmentsFailCleanly)
{
    const fs::path dir = orv::test::temp_dir();
    const fs::path captions = dir / "captions.mcc";
    orv::test::mxf_embed::write_programme_mcc(captions, lum::FrameRate::Fps29_97, 60);
    const fs::path in = dir / "in";
    const tsb::Bytes seg0 = mpeg2_segment(kRate29_97, stamps(kRate29_97, 30, 900000));
    write_bytes(in / "seg0.ts", seg0);
    write_bytes(in / "seg1.ts", mpeg2_segment(kRate29_97, stamps(kRate29_97, 30, 900000 + 30 * 3003)));
    const std::string playlist = media_playlist(2, 1.001);
    write_text(in / "index.m3u8", playlist);
    ASSERT_TRUE(run(in / "index.m3u8", captions, dir / "sound")) << "the undamaged folder embeds";

    int case_number = 0;
    orv::test::for_each_mutation(playlist, 0x686c73, 200, [&](const std::string& damaged) {
        write_text(in / "index.m3u8", damaged);
        expect_clean_outcome(in / "index.m3u8", captions, dir / "out",
                             fmt::format("playlist {}", case_number++));
    });
    write_text(in / "index.m3u8", playlist);

    case_number = 0;
    orv::test::for_each_mutation(seg0, 0x736567, 150, [&](const orv::test::MutationBytes& damaged) {
        write_bytes(in / "seg0.ts", damaged);
        expect_clean_outcome(in / "index.m3u8", captions, dir / "out",
                             fmt::format("segment {}", case_number++));
    });
}

} // namespace
