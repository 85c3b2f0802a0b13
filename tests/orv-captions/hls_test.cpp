/*
 * Tests how playlists become lists of variants, how variants are named, and how the segments of
 * one variant are read as a single stream. The playlist tests write small files into a temporary
 * folder, parse them and compare the result. Parsing answers in two layers: no value for a file
 * that isn't a playlist, and an error for a playlist that can't be parsed. A variant with unusable
 * segments stays in the list and keeps the reason in its `segments` field. Most segment tests
 * build a variant by hand and give it to open_variant_segments, which works from the recorded
 * paths and sizes.
 */
#include "orv-captions/hls/playlists.h"
#include "orv-captions/hls/variants.h"

#include <gtest/gtest.h>

#include <fstream>

#include "lum-platform/files.h"
#include "support/samples.h"

namespace orv::captions::hls {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, so a path such as seg/a0.ts can be written straight away.
void write_text(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(lum::platform::write_file_atomic(path, text));
}

// With `ended` false the end tag is left out, which makes the playlist a live one. An empty list
// of URIs gives a valid header without segments.
std::string media_text(const std::vector<std::string>& uris, bool ended = true)
{
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (const std::string& uri : uris)
        text += "#EXTINF:2.0,\n" + uri + "\n";
    return ended ? text + "#EXT-X-ENDLIST\n" : text;
}

// Unwraps both layers of the parse result and reports which one failed.
HlsSource open_ok(const fs::path& path)
{
    auto result = parse_master_playlist(path);
    EXPECT_TRUE(result) << "not taken for a playlist";
    // EXPECT doesn't stop the function, so this return is what keeps the empty optional from being
    // dereferenced below.
    if (!result)
        return {};
    EXPECT_TRUE(*result) << result->error();
    return *result ? std::move(**result) : HlsSource{};
}

TEST(HlsSourceTest, OnlyPlaylistsAreTaken)
{
    const fs::path dir = orv::test::temp_dir();
    // One letter differs from #EXTM3U, so the content doesn't qualify as a playlist.
    write_text(dir / "a.ts", "#EXTM3X\nsomething");
    // The three leading bytes are a UTF-8 byte order mark, which must be skipped before the first
    // tag is compared.
    write_text(dir / "bom.m3u8", "\xEF\xBB\xBF" + media_text({}));
    EXPECT_FALSE(parse_master_playlist(dir / "a.ts"));
    // A missing file is also "not a playlist" here. read_playlist, in contrast, reports the
    // system's error for it.
    EXPECT_FALSE(parse_master_playlist(dir / "absent.m3u8"));
    const auto bom = parse_master_playlist(dir / "bom.m3u8");
    ASSERT_TRUE(bom);
    // A playlist without segments still opens; its variant carries the reason.
    ASSERT_TRUE(*bom);
    ASSERT_EQ((*bom)->variants.size(), 1u);
    EXPECT_EQ((*bom)->variants[0].segments.error(), "bom.m3u8: invalid HLS playlist: no segments");
}

TEST(HlsSourceTest, MasterPlaylistVariants)
{
    const fs::path dir = orv::test::temp_dir() / "master";
    // The two sizes differ, so the check of the recorded size below can't pass with the wrong
    // segment.
    write_text(dir / "seg" / "a0.ts", std::string(188, 'G'));
    write_text(dir / "seg" / "a1.ts", std::string(376, 'G'));
    write_text(dir / "low.m3u8", media_text({"seg/a0.ts", "seg/a1.ts"}));
    write_text(dir / "live.m3u8", media_text({"seg/a0.ts"}, false));
    write_text(dir / "gone.m3u8", media_text({"media/seg1.ts"}));
    // Each variant tests something different: complete attributes, a URL, a live playlist with
    // malformed attributes, and a segment that is missing. The SUBTITLES entry shares the group
    // "cc" to show that a matching group id alone isn't enough.
    write_text(dir / "index.m3u8",
               "#EXTM3U\n"
               "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",INSTREAM-ID=\"CC1\",NAME=\"English\"\n"
               "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",INSTREAM-ID=\"SERVICE1\"\n"
               "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"cc\",INSTREAM-ID=\"X\"\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,CLOSED-CAPTIONS=\"cc\","
               "CODECS=\"avc1.64001f\",FRAME-RATE=29.970\nlow.m3u8\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=128000,RESOLUTION=1280X720,CLOSED-CAPTIONS=NONE\n"
               "https://cdn.example/v/high.m3u8\n"
               "#EXT-X-STREAM-INF:RESOLUTION=x720,CLOSED-CAPTIONS=\"other\",FRAME-RATE=fast\nlive.m3u8\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=1\ngone.m3u8\n");
    const HlsSource source = open_ok(dir / "index.m3u8");
    EXPECT_TRUE(source.is_master);
    ASSERT_EQ(source.variants.size(), 4u);

    const HlsVariant& low = source.variants[0];
    EXPECT_EQ(low.width, 1280u);
    EXPECT_EQ(low.height, 720u);
    EXPECT_EQ(low.bandwidth, 2'500'000u);
    EXPECT_EQ(low.codecs, "avc1.64001f");
    EXPECT_DOUBLE_EQ(*low.frame_rate, 29.97);
    // Entries of the group are joined in file order. The second has no NAME, so only its channel
    // is shown, and the SUBTITLES entry is left out.
    EXPECT_EQ(low.closed_captions, "CC1 English, SERVICE1");
    ASSERT_TRUE(low.segments);
    ASSERT_EQ(low.segments->size(), 2u);
    // Segment URIs are resolved against the folder of the playlist that lists them.
    EXPECT_EQ((*low.segments)[1].path, dir / "seg" / "a1.ts");
    EXPECT_EQ((*low.segments)[1].size, 376u);

    const HlsVariant& url = source.variants[1];
    // The resolution was written with a capital X, which isn't accepted, so the width stays unset.
    EXPECT_FALSE(url.width);
    EXPECT_EQ(url.closed_captions, "NONE");
    EXPECT_EQ(url.segments.error(),
              "unsupported: HLS URI https://cdn.example/v/high.m3u8: only relative file paths are supported");
    // Each slash of the URL becomes an underscore, so the whole URL is one file name inside the
    // playlist's folder.
    EXPECT_EQ(url.path, dir / "https:__cdn.example_v_high.m3u8");
    EXPECT_EQ(variant_name(url), "https:__cdn.example_v_high.m3u8");

    const HlsVariant& live = source.variants[2];
    // "x720" has no width. The readable half is dropped as well, so a variant never gets a height
    // from half a resolution.
    EXPECT_FALSE(live.height);
    // FRAME-RATE=fast isn't a number. It leaves the field empty and doesn't fail the playlist.
    EXPECT_FALSE(live.frame_rate);
    EXPECT_EQ(live.closed_captions, "group \"other\" (not declared)");
    EXPECT_EQ(
        live.segments.error(),
        "live.m3u8: unsupported: a live HLS playlist (no EXT-X-ENDLIST); only complete playlists can be "
        "captioned");

    // The message names the folder because the URI has one. A missing segment right beside the
    // playlist gets the shorter text, as the next test shows.
    EXPECT_EQ(source.variants[3].segments.error(),
              "segment seg1.ts is missing (the playlist points into media/)");
}

TEST(HlsSourceTest, MediaPlaylistAndPlaylistErrors)
{
    const fs::path dir = orv::test::temp_dir() / "media";
    write_text(dir / "one.ts", "x");
    write_text(dir / "index.m3u8", media_text({"one.ts", "two.ts"}));
    // two.ts was never written. The playlist still opens, and the error is kept in its only
    // variant.
    const HlsSource source = open_ok(dir / "index.m3u8");
    EXPECT_FALSE(source.is_master);
    ASSERT_EQ(source.variants.size(), 1u);
    // A media playlist opened directly becomes the single variant, with its own path.
    EXPECT_EQ(source.variants[0].path, dir / "index.m3u8");
    EXPECT_EQ(source.variants[0].segments.error(), "segment two.ts is missing");
    EXPECT_EQ(variant_name(source.variants[0]), "index.m3u8");
    EXPECT_EQ(variant_label(source.variants[0]), "index.m3u8");
    // Without a height there is no "720p" style label to build, so the short form is "Auto".
    EXPECT_EQ(variant_short_label(source.variants[0]), "Auto");

    write_text(dir / "nov.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=1\n");
    EXPECT_EQ(parse_master_playlist(dir / "nov.m3u8")->error(),
              (dir / "nov.m3u8").string() + ": invalid HLS playlist: EXT-X-STREAM-INF on line 3 has no URI");
    // Enough like a playlist to be taken for one, but the extra text on the first line makes the
    // parse fail. The result is an error, not an empty optional.
    write_text(dir / "bad.m3u8", "#EXTM3U x\n");
    EXPECT_EQ(parse_master_playlist(dir / "bad.m3u8")->error(),
              "bad.m3u8: invalid HLS playlist: it doesn't start with #EXTM3U");
    EXPECT_EQ(read_playlist(dir / "absent.m3u8").error(), "absent.m3u8: No such file or directory");

    // The size limit: exactly 64 MiB is read, one byte more is refused.
    std::string big = "#EXTM3U\n#";
    // 64 << 20 is 67,108,864 bytes. The padding extends the line that begins with #, so the file
    // stays a header and one long comment.
    big.resize(size_t(64) << 20, 'x');
    // The unnamed stream is closed at the end of the statement, so all bytes are in the file
    // before it is read.
    std::ofstream(dir / "big.m3u8", std::ios::binary) << big;
    EXPECT_TRUE(read_playlist(dir / "big.m3u8"));
    std::ofstream(dir / "big.m3u8", std::ios::binary | std::ios::app) << "x";
    EXPECT_EQ(read_playlist(dir / "big.m3u8").error(), "big.m3u8: a playlist over 64 MB");
}

TEST(HlsVariantNamesTest, NamesAndLabels)
{
    HlsVariant variant{.path = "v/index_720.m3u8", .width = 1280, .height = 720};
    EXPECT_EQ(variant_name(variant), "1280\u00D7720");
    EXPECT_EQ(variant_label(variant), "1280\u00D7720");
    EXPECT_EQ(variant_short_label(variant), "720p");
    // Rates below 1,000,000 are shown in kb/s, judged before rounding: 999,500 becomes "1000
    // kb/s", not "1.0 Mb/s". 1.25 lies exactly between two digits and goes to the even one, 1.2. A
    // rate of 0 is still printed, whereas an unset rate adds nothing to the label.
    const std::pair<uint64_t, std::string_view> rates[] = {
        {2'500'000, "2.5 Mb/s"}, {10'000'000, "10.0 Mb/s"}, {1'250'000, "1.2 Mb/s"},
        {1'350'000, "1.4 Mb/s"}, {999'499, "999 kb/s"},     {999'500, "1000 kb/s"},
        {1'000'000, "1.0 Mb/s"}, {128'000, "128 kb/s"},     {0, "0 kb/s"},
    };
    for (const auto& [bandwidth, text] : rates) {
        variant.bandwidth = bandwidth;
        EXPECT_EQ(variant_label(variant), fmt::format("1280\u00D7720 \u00B7 {}", text));
    }
    // With neither a resolution nor a path there is still a name to show.
    EXPECT_EQ(variant_name(HlsVariant{}), "variant");
    EXPECT_EQ(variant_name(HlsVariant{.path = "index_720.m3u8"}), "index_720.m3u8");
}

TEST(HlsVariantSegmentsTest, ThousandsOfSegmentsReadThroughOneHandle)
{
    // Far more segments than a process may usually hold open at once.
    const fs::path dir = orv::test::temp_dir() / "many";
    fs::create_directories(dir);
    constexpr int kSegments = 2000;
    HlsVariant variant;
    std::vector<HlsSegment> segments;
    lum::Bytes expected;
    for (int i = 0; i < kSegments; ++i) {
        // The number is padded to four digits, so each segment is 13 bytes with its own text and
        // the total is 26,000. A segment skipped, repeated or out of order would change the bytes
        // compared below.
        const std::string content = fmt::format("segment {:04} ", i);
        const fs::path path = dir / fmt::format("s{}.ts", i);
        std::ofstream(path, std::ios::binary) << content;
        segments.push_back({path, content.size()});
        expected.insert(expected.end(), content.begin(), content.end());
    }
    variant.segments = segments;
    auto input = open_variant_segments(variant);
    ASSERT_TRUE(input) << input.error().text;
    EXPECT_EQ(*input->length(), expected.size());
    // One read across all 2000 files, which makes the list go through every segment before the
    // open files are counted.
    EXPECT_EQ(*lum::io::read_exact_at(*input, 0, expected.size()), expected);
    const auto& list = std::get<lum::hls::SegmentList>(input->value());
    EXPECT_EQ(list.open_files(), 1u);
}

TEST(HlsVariantSegmentsTest, FailuresAndRecordedSizes)
{
    const fs::path dir = orv::test::temp_dir() / "fail";
    write_text(dir / "a.ts", "aaaa");
    write_text(dir / "b.ts", "bbbb");
    HlsVariant variant;
    // A variant may hold an error in place of segments. Opening it must return that text
    // unchanged, with the kind Other.
    variant.segments = lum::fail(std::string("index.m3u8: no segments"));
    const auto stored = open_variant_segments(variant);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().text, "index.m3u8: no segments");
    EXPECT_EQ(stored.error().kind, lum::IoErrorKind::Other);

    // The missing file stands between two good ones and is noticed on opening, before anything is
    // read.
    variant.segments = std::vector<HlsSegment>{{dir / "a.ts", 4}, {dir / "gone.ts", 4}, {dir / "b.ts", 4}};
    const auto missing = open_variant_segments(variant);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, lum::IoErrorKind::NotFound);

    // The recorded sizes make the length, even when a file has grown since.
    variant.segments = std::vector<HlsSegment>{{dir / "a.ts", 4}, {dir / "b.ts", 4}};
    // b.ts grows to 8 bytes after 4 were recorded for it.
    write_text(dir / "b.ts", "bbbbbbbb");
    auto input = open_variant_segments(variant);
    ASSERT_TRUE(input);
    EXPECT_EQ(*input->length(), 8u);
    // Asks for 100 bytes and gets the 8 there are: 4 from each file, with the later growth of b.ts
    // cut off. Unlike read_exact_at, this call accepts a short result.
    const auto all = lum::io::read_at(*input, 0, 100);
    EXPECT_EQ(std::string(all->begin(), all->end()), "aaaabbbb");

    // No segments and no error: this opens as a stream of length 0.
    variant.segments = std::vector<HlsSegment>{};
    EXPECT_EQ(*open_variant_segments(variant)->length(), 0u);
}

TEST(HlsSamplesTest, SamplePlaylistsOpen)
{
    ORV_REQUIRE_SAMPLE(master, "hls/cc1/manifest.m3u8");
    ORV_REQUIRE_SAMPLE(media, "hls/made/index.m3u8");
    const HlsSource cc1 = open_ok(master);
    ASSERT_EQ(cc1.variants.size(), 1u);
    EXPECT_EQ(variant_label(cc1.variants[0]), "640\u00D7360 \u00B7 927 kb/s");
    EXPECT_EQ(cc1.variants[0].closed_captions, "CC1 English");
    EXPECT_EQ(cc1.variants[0].segments.error(),
              "sd-hls.m3u8: unsupported: HLS byte-range segments (EXT-X-BYTERANGE)");

    const HlsSource made = open_ok(media);
    ASSERT_TRUE(made.variants[0].segments);
    // Summed from the files on disk, so it checks the sizes that the parser recorded.
    uint64_t total = 0;
    for (const HlsSegment& segment : *made.variants[0].segments)
        total += fs::file_size(segment.path);
    auto input = open_variant_segments(made.variants[0]);
    ASSERT_TRUE(input);
    EXPECT_EQ(*input->length(), total);
    // The concatenation is a transport stream from its first byte to its last.
    const auto bytes = lum::io::read_exact_at(*input, 0, total);
    ASSERT_TRUE(bytes);
    // Each transport packet is 188 bytes and starts with 0x47. A segment joined with a byte too
    // many or too few would shift all the packets after it and fail here.
    for (uint64_t offset = 0; offset < total; offset += 188)
        ASSERT_EQ((*bytes)[offset], 0x47) << offset;
}

} // namespace
} // namespace orv::captions::hls
