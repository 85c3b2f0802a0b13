/*
 * Tests the HLS playlist code: splitting text into classified lines, writing them back byte for
 * byte, editing lines and attributes, and deciding which playlists can be used.
 * parse_media_playlist keeps each line with its ending; check_supported then turns a parsed media
 * playlist into segments with durations and sequence numbers, or gives the first refusal. Master
 * playlists are read through variant_streams and media_renditions. Line indexes are 0-based in the
 * calls, while messages count from 1. The sample tests use playlist files and FFmpeg, and the last
 * test feeds in mutated text.
 */
#include "lum-containers/hls/playlist.h"

#include <gtest/gtest.h>

#include "lum-containers/extract/types.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "support/mutate.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace lum::hls {
namespace {

std::string text_of(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A failed parse is recorded with its error text, and the caller gets an empty Playlist. The error
// is only read on failure, as gtest evaluates the streamed message only then.
Playlist parse_ok(std::string_view text)
{
    auto playlist = parse_media_playlist(text);
    EXPECT_TRUE(playlist) << playlist.error().display();
    return playlist ? std::move(*playlist) : Playlist{};
}

// Gives "accepted" for a playlist that passes, so a refusal that didn't come shows up as a plain
// text mismatch.
std::string check_error(std::string_view text)
{
    const auto media = check_supported(parse_ok(text));
    return media ? std::string("accepted") : media.error().display();
}

/// A media playlist with the given lines between the header and the end.
std::string media_playlist(std::string_view body, bool ended = true)
{
    return fmt::format("#EXTM3U\n#EXT-X-TARGETDURATION:6\n{}{}", body, ended ? "#EXT-X-ENDLIST\n" : "");
}

TEST(HlsPlaylistTest, LinesAreClassified)
{
    // Nine lines, the last without a line ending.
    const Playlist playlist = parse_ok(
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-ENDLIST\n#ext-x-lower\n# comment\n  \nseg.ts \n#EXT\n#EX");
    ASSERT_EQ(playlist.lines.size(), 9u);
    EXPECT_EQ(std::get<Line::Tag>(playlist.lines[1].value).name, "EXT-X-VERSION");
    EXPECT_EQ(std::get<Line::Tag>(playlist.lines[1].value).value, "3");
    EXPECT_EQ(std::get<Line::Tag>(playlist.lines[2].value).name, "EXT-X-ENDLIST");
    // A tag without a colon has no value at all.
    EXPECT_FALSE(std::get<Line::Tag>(playlist.lines[2].value).value);
    // Tag names are matched in upper case, so this line counts as a comment. Lines of spaces only
    // are kept as "other" too, since they must be written back.
    EXPECT_TRUE(playlist.lines[3].is_other());
    EXPECT_TRUE(playlist.lines[4].is_other());
    EXPECT_TRUE(playlist.lines[5].is_other());
    // The trailing space stays in the parsed line so that it can be written back unchanged;
    // check_supported and variant_streams trim it when they use the URI.
    EXPECT_EQ(std::get<Line::Uri>(playlist.lines[6].value).text, "seg.ts ");
    // "#EXT" alone is already a tag, while "#EX" is one character short and counts as a comment.
    EXPECT_EQ(std::get<Line::Tag>(playlist.lines[7].value).name, "EXT");
    EXPECT_TRUE(playlist.lines[8].is_other());
    // The missing last line ending is kept as an empty one, so writing back adds nothing.
    EXPECT_EQ(playlist.endings.back(), "");
}

TEST(HlsPlaylistTest, RejectsWhatIsNotAPlaylist)
{
    // The header must be the whole first line: a space after it or a blank line before it is
    // enough for a refusal.
    EXPECT_EQ(parse_media_playlist("#EXTM3U \n").error().display(),
              "invalid HLS playlist: it doesn't start with #EXTM3U");
    EXPECT_EQ(parse_media_playlist("").error().display(),
              "invalid HLS playlist: it doesn't start with #EXTM3U");
    EXPECT_EQ(parse_media_playlist("\n#EXTM3U\n").error().display(),
              "invalid HLS playlist: it doesn't start with #EXTM3U");
    // 0xC3 opens a two-byte sequence, but "(" can't continue one. Its offset counts from 0: 8
    // bytes of header line plus "seg" make 11.
    const std::string bad_utf8 = "#EXTM3U\nseg\xC3(.ts\n";
    const auto error = parse_media_playlist(bad_utf8).error();
    ASSERT_TRUE(error.is<ContainerError::Invalid>());
    EXPECT_EQ(error.get_if<ContainerError::Invalid>()->msg, "not UTF-8: invalid byte 0xc3 at byte 11");
    // This text has no valid header either, so the message shows that the size is checked first.
    EXPECT_EQ(parse_media_playlist(std::string(kMaxPlaylistBytes + 1, '#')).error().display(),
              "unsupported: an HLS playlist over 64 MB");
    // The limit is inclusive: a comment padded to exactly kMaxPlaylistBytes still parses.
    std::string exactly_max = "#EXTM3U\n# ";
    exactly_max.resize(kMaxPlaylistBytes, 'x');
    EXPECT_TRUE(parse_media_playlist(exactly_max));
}

TEST(HlsPlaylistTest, WritesBackByteForByteAndInsertsWithTheFirstEnding)
{
    const std::string crlf = "#EXTM3U\r\n#EXT-X-TARGETDURATION:6\r\nseg.ts";
    Playlist playlist = parse_ok(crlf);
    EXPECT_EQ(text_of(playlist.to_bytes()), crlf);
    // An index past the end appends. The old last line had no ending, so it first gets the one of
    // the playlist's first line, here CRLF; otherwise the new tag would run on from "seg.ts".
    playlist.insert_line(99, "#EXT-X-ENDLIST");
    EXPECT_EQ(text_of(playlist.to_bytes()), crlf + "\r\n#EXT-X-ENDLIST\r\n");
    // Inserted text is classified like parsed text, so later lookups find the tag.
    playlist.insert_line(1, "#EXT-X-VERSION:3");
    EXPECT_EQ(std::get<Line::Tag>(playlist.lines[1].value).name, "EXT-X-VERSION");

    const std::string mixed = "#EXTM3U\nA\r\nB\r\n";
    Playlist lf = parse_ok(mixed);
    EXPECT_EQ(text_of(lf.to_bytes()), mixed);
    // The new line takes LF from the first line, although the lines after it end in CRLF.
    lf.insert_line(1, "C");
    EXPECT_EQ(text_of(lf.to_bytes()), "#EXTM3U\nC\nA\r\nB\r\n");

    // A lone carriage return doesn't end a line. The byte order mark is left out of the header
    // comparison but remembered, so that it is written back.
    const std::string bom = "\xEF\xBB\xBF#EXTM3U\nlone\rcarriage\n";
    const Playlist with_bom = parse_ok(bom);
    EXPECT_TRUE(with_bom.had_bom);
    EXPECT_EQ(with_bom.lines[1].text(), "lone\rcarriage");
    EXPECT_EQ(text_of(with_bom.to_bytes()), bom);
}

TEST(HlsPlaylistTest, SetAttributeRewritesOnlyThatLine)
{
    Playlist playlist = parse_ok("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000, RESOLUTION=640x360\nv.m3u8\n");
    // An attribute that isn't there yet goes to the end, and an existing one is replaced in place.
    // The tag is rebuilt from its parsed pairs, which drops the space after the first comma.
    ASSERT_TRUE(playlist.set_attribute(1, "CLOSED-CAPTIONS", "\"cc\""));
    ASSERT_TRUE(playlist.set_attribute(1, "BANDWIDTH", "2000"));
    EXPECT_EQ(
        text_of(playlist.to_bytes()),
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=2000,RESOLUTION=640x360,CLOSED-CAPTIONS=\"cc\"\nv.m3u8\n");
    EXPECT_EQ(playlist.set_attribute(2, "A", "1").error().display(),
              "invalid HLS playlist: line 3 is not a tag");
    // An index past the last line gives the same error as a line that isn't a tag.
    EXPECT_EQ(playlist.set_attribute(7, "A", "1").error().display(),
              "invalid HLS playlist: line 8 is not a tag");
    // "x" has no '=', so the attribute list can't be parsed; the call fails and leaves the line as
    // it was.
    Playlist broken = parse_ok("#EXTM3U\n#EXT-X-MEDIA:x\n");
    EXPECT_FALSE(broken.set_attribute(1, "A", "1"));
    EXPECT_EQ(broken.lines[1].text(), "#EXT-X-MEDIA:x");
}

TEST(HlsAttributeListTest, ParsesAndRefuses)
{
    // The comma inside the quotes doesn't split the value, and a trailing comma is accepted but
    // not written again. The stored value keeps its quotes, which lets to_string give the list
    // back; get_unquoted removes them.
    const auto list = parse_attribute_list(R"(URI="a,b.m3u8",B=2,)");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->pairs.size(), 2u);
    EXPECT_EQ(list->pairs[0], (std::pair<std::string, std::string>{"URI", "\"a,b.m3u8\""}));
    EXPECT_EQ(*list->get_unquoted("URI"), "a,b.m3u8");
    EXPECT_EQ(*list->get("B"), "2");
    EXPECT_EQ(list->to_string(), R"(URI="a,b.m3u8",B=2)");
    // An empty list is valid. In the next one the spaces around names and values go, the space
    // inside "x y" stays, and B has an empty value.
    EXPECT_TRUE(parse_attribute_list("")->pairs.empty());
    EXPECT_EQ(parse_attribute_list(" A = x y , B=")->pairs,
              (std::vector<std::pair<std::string, std::string>>{{"A", "x y"}, {"B", ""}}));

    // Even a space between a closing quote and the comma is refused. A bad name is quoted alone in
    // its message; the other errors here quote the whole list.
    const std::pair<std::string_view, std::string_view> errors[] = {
        {R"(A="x" ,B=1)", R"(text after a quoted value in A="x" ,B=1)"},
        {"a=1", "bad attribute name a"},
        {"=1", "bad attribute name "},
        {"A=1,B", "no '=' in A=1,B"},
        {R"(A="open)", R"(unterminated quote in A="open)"},
    };
    for (const auto& [text, message] : errors) {
        const auto failed = parse_attribute_list(text);
        ASSERT_FALSE(failed) << text;
        EXPECT_EQ(failed.error(), ContainerError::invalid("HLS attribute list", std::string(message)));
    }
}

TEST(HlsAttributeListTest, Accessors)
{
    // get_u64 takes a plus sign and leading zeros, but no quotes, no minus and no lone plus. F is
    // 2^64, one more than fits, and gives no value rather than a clamped one. An absent name gives
    // none either.
    const AttributeList list =
        *parse_attribute_list(R"(A=+12,B=012,C="12",D=-1,E=+,F=18446744073709551616,G="")");
    EXPECT_EQ(list.get_u64("A"), 12u);
    EXPECT_EQ(list.get_u64("B"), 12u);
    EXPECT_FALSE(list.get_u64("C"));
    EXPECT_FALSE(list.get_u64("D"));
    EXPECT_FALSE(list.get_u64("E"));
    EXPECT_FALSE(list.get_u64("F"));
    EXPECT_FALSE(list.get_u64("Z"));
    EXPECT_EQ(*list.get_unquoted("G"), "");
    EXPECT_EQ(*list.get_unquoted("A"), "+12");
    // With a repeated name, get and set both work on the first pair, and the second stays as it
    // is.
    AttributeList duplicate = *parse_attribute_list("K=1,K=2");
    EXPECT_EQ(*duplicate.get("K"), "1");
    duplicate.set("K", "3");
    EXPECT_EQ(duplicate.to_string(), "K=3,K=2");
}

TEST(HlsCheckTest, RefusalsComeInTheirOrder)
{
    // Several rows have more than one fault, and the expected text fixes which is reported: the
    // first has an encryption key too but is refused as a master, and the byte-range row has no
    // segments either. A quoted "NONE" isn't the method NONE and counts as encryption. Of two
    // target durations the first decides, so the valid 6 after "six" doesn't help.
    const std::pair<std::string, std::string> cases[] = {
        {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n#EXT-X-KEY:METHOD=AES-128\n",
         "invalid HLS playlist: a master playlist, not a media playlist"},
        {media_playlist("#EXT-X-KEY:METHOD=AES-128\n#EXTINF:1,\na.ts\n"),
         "unsupported: encrypted HLS segments (EXT-X-KEY)"},
        {media_playlist("#EXT-X-KEY:METHOD=\"NONE\"\n#EXTINF:1,\na.ts\n"),
         "unsupported: encrypted HLS segments (EXT-X-KEY)"},
        {media_playlist("#EXT-X-KEY\n#EXTINF:1,\na.ts\n"), "unsupported: encrypted HLS segments (EXT-X-KEY)"},
        {media_playlist("#EXT-X-KEY:method\n"), "invalid HLS attribute list: no '=' in method"},
        {media_playlist("#EXT-X-DISCONTINUITY\n#EXT-X-MAP:URI=\"i.mp4\"\n"),
         "unsupported: fragmented MP4 (CMAF) HLS segments (EXT-X-MAP)"},
        {media_playlist("#EXT-X-BYTERANGE:10@0\n"), "unsupported: HLS byte-range segments (EXT-X-BYTERANGE)"},
        {media_playlist("#EXT-X-PART:DURATION=1,URI=\"p.ts\"\n"),
         "unsupported: low-latency HLS partial segments (EXT-X-PART)"},
        {media_playlist("#EXTINF:1,\na.ts\n", false),
         "unsupported: a live HLS playlist (no EXT-X-ENDLIST); only complete playlists can be captioned"},
        {"#EXTM3U\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n",
         "invalid HLS playlist: no valid EXT-X-TARGETDURATION"},
        {"#EXTM3U\n#EXT-X-TARGETDURATION:six\n#EXT-X-TARGETDURATION:6\n#EXT-X-ENDLIST\n",
         "invalid HLS playlist: no valid EXT-X-TARGETDURATION"},
        {media_playlist("#EXT-X-MEDIA-SEQUENCE:-1\n"),
         "invalid HLS playlist: bad EXT-X-MEDIA-SEQUENCE on line 3"},
        {media_playlist("#EXTINF:-1,\na.ts\n"), "invalid HLS playlist: bad EXTINF on line 3"},
        {media_playlist("#EXTINF\na.ts\n"), "invalid HLS playlist: bad EXTINF on line 3"},
        {media_playlist("#EXTINF:nan,\na.ts\n"), "invalid HLS playlist: bad EXTINF on line 3"},
        {media_playlist("#EXTINF:1,\na.ts\nb.ts\n"), "invalid HLS playlist: segment on line 5 has no EXTINF"},
        {media_playlist("#EXTINF:1,\n../a.ts\n"),
         "unsupported: HLS URI ../a.ts: must stay inside the playlist's folder"},
        {media_playlist("#EXTINF:1,\n"), "invalid HLS playlist: no segments"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(check_error(text), message) << text;
}

TEST(HlsCheckTest, AcceptedSegments)
{
    // Spaces around the sequence number and the URI are trimmed, and a duration of 0 is allowed.
    // EXT-X-PART-INF isn't taken for the refused EXT-X-PART. The EXTINF of 9 is replaced by the
    // 6.006 that follows before any URI, a tag between EXTINF and URI does no harm, and the final
    // EXTINF without a URI adds no segment.
    const auto media = check_supported(
        parse_ok(media_playlist("#EXT-X-MEDIA-SEQUENCE: +18446744073709551615 "
                                "\n#EXT-X-KEY:METHOD=NONE\n#EXT-X-DISCONTINUITY-SEQUENCE:2\n"
                                "#EXT-X-PART-INF:PART-TARGET=1\n#EXTINF:0,\n a.ts "
                                "\n#EXTINF:9,\n#EXTINF:6.006,title\n#EXT-X-PROGRAM-DATE-TIME:x\n"
                                "b.ts\n#EXTINF:2,\n")));
    ASSERT_TRUE(media) << media.error().display();
    EXPECT_EQ(media->target_duration, 6u);
    EXPECT_EQ(media->media_sequence, UINT64_MAX);
    ASSERT_EQ(media->segments.size(), 2u);
    EXPECT_EQ(media->segments[0].uri, "a.ts");
    EXPECT_EQ(media->segments[0].duration, 0.0);
    EXPECT_EQ(media->segments[1].duration, 6.006);
    EXPECT_EQ(media->segments[0].sequence, UINT64_MAX);
    // The second sequence number would be one past the largest 64-bit value; it stays at the
    // maximum instead of wrapping to 0.
    EXPECT_EQ(media->segments[1].sequence, UINT64_MAX);
}

TEST(HlsCheckTest, LineErrorsCountFromOne)
{
    EXPECT_EQ(bad_media_sequence(4).display(), "invalid HLS playlist: bad EXT-X-MEDIA-SEQUENCE on line 5");
    EXPECT_EQ(bad_extinf(0).display(), "invalid HLS playlist: bad EXTINF on line 1");
    EXPECT_EQ(segment_without_extinf(4),
              ContainerError::invalid("HLS playlist", "segment on line 5 has no EXTINF"));
}

TEST(HlsSegmentUriTest, OnlyPlainRelativePaths)
{
    EXPECT_EQ(*check_segment_uri("seg/a.ts"), std::filesystem::path("seg") / "a.ts");
    // "." parts and doubled slashes drop out of the resulting path.
    EXPECT_EQ(*check_segment_uri("./seg//a.ts"), std::filesystem::path("seg") / "a.ts");
    // URIs are refused rather than converted: percent escapes aren't decoded and backslashes
    // aren't turned into slashes. A drive letter is refused in a later path part too, as in
    // "x/C:/a.ts", and a leading slash gets the same reason as a path that climbs out with "..".
    const std::pair<std::string_view, std::string_view> refused[] = {
        {"", "empty"},
        {".", "empty"},
        {"./", "empty"},
        {"https://cdn.example/a.ts", "only relative file paths are supported"},
        {"a.ts?x=1", "only relative file paths are supported"},
        {"a.ts#t", "only relative file paths are supported"},
        {"a%20b.ts", "percent-encoded URIs are not supported"},
        {"seg\\a.ts", "backslashes are not allowed"},
        {"c:a.ts", "drive paths are not allowed"},
        {"x/C:/a.ts", "drive paths are not allowed"},
        {"../a.ts", "must stay inside the playlist's folder"},
        {"seg/../../a.ts", "must stay inside the playlist's folder"},
        {"/a.ts", "must stay inside the playlist's folder"},
        {"//host/a.ts", "must stay inside the playlist's folder"},
    };
    for (const auto& [uri, reason] : refused) {
        const auto result = check_segment_uri(uri);
        ASSERT_FALSE(result) << uri;
        EXPECT_EQ(result.error(), ContainerError::unsupported(fmt::format("HLS URI {}: {}", uri, reason)));
    }
}

TEST(HlsMasterTest, VariantsAndRenditions)
{
    // Between a stream tag and its URI, comments and blank lines are skipped, and the URI is
    // trimmed. Both lists give the tag's own 0-based line: 1 for the first rendition and 2 for the
    // first variant, whose URI is at index 5.
    const Playlist master =
        parse_ok("#EXTM3U\n#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",INSTREAM-ID=\"CC1\"\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=1\n# a comment\n\nlow.m3u8 \n#EXT-X-MEDIA:TYPE=AUDIO\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=2\nhigh.m3u8\n");
    EXPECT_TRUE(master.is_master());
    const auto renditions = master.media_renditions();
    ASSERT_TRUE(renditions);
    ASSERT_EQ(renditions->size(), 2u);
    EXPECT_EQ((*renditions)[0].second, 1u);
    EXPECT_EQ(*(*renditions)[1].first.get("TYPE"), "AUDIO");
    const auto variants = master.variant_streams();
    ASSERT_TRUE(variants);
    ASSERT_EQ(variants->size(), 2u);
    EXPECT_EQ((*variants)[0].uri, "low.m3u8");
    EXPECT_EQ((*variants)[0].line, 2u);
    EXPECT_EQ((*variants)[1].attributes.get_u64("BANDWIDTH"), 2u);

    EXPECT_EQ(parse_ok("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-STREAM-INF:BANDWIDTH=2\nv.m3u8\n")
                  .variant_streams()
                  .error()
                  .display(),
              "invalid HLS playlist: EXT-X-STREAM-INF on line 2 has no URI");
    EXPECT_EQ(parse_ok("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n\n").variant_streams().error().display(),
              "invalid HLS playlist: EXT-X-STREAM-INF on line 2 has no URI");

    // The walk over one tag name stops at the first bad attribute list.
    const Playlist bad = parse_ok("#EXTM3U\n#EXT-X-MEDIA:A=1\n#EXT-X-MEDIA:bad\n#EXT-X-MEDIA:B=2\n");
    // The walk reports its failure through this variable, since next() gives an empty result both
    // at the end and on an error. A caller has to look at it after the loop.
    std::optional<ContainerError> error;
    auto tags = bad.tags_with_attributes("EXT-X-MEDIA", error);
    EXPECT_TRUE(tags.next());
    EXPECT_FALSE(tags.next());
    // The walk stays ended, although the third tag has a valid list.
    EXPECT_FALSE(tags.next());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->display(), "invalid HLS attribute list: no '=' in bad");
    // One bad list fails the whole call; the rendition read before it isn't returned.
    EXPECT_EQ(bad.media_renditions().error(), *error);
    const auto found = find_tag(bad.lines, "EXT-X-MEDIA");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->second, 1u);
    EXPECT_FALSE(find_tag(bad.lines, "EXT-X-MEDIA-SEQUENCE"));
}

TEST(HlsSamplesTest, SamplePlaylistsRoundTripAndCheck)
{
    ORV_REQUIRE_SAMPLE(master_path, "hls/cc1/manifest.m3u8");
    ORV_REQUIRE_SAMPLE(byterange_path, "hls/cc1/sd-hls.m3u8");
    ORV_REQUIRE_SAMPLE(media_path, "hls/made/index.m3u8");
    // The byte-range playlist must round-trip too, although check_supported refuses it below:
    // parsing doesn't depend on what is supported.
    for (const auto& path : {master_path, byterange_path, media_path}) {
        const Bytes bytes = *platform::read_file(path);
        const auto playlist = parse_media_playlist(ByteView(bytes));
        ASSERT_TRUE(playlist) << path;
        EXPECT_EQ(playlist->to_bytes(), bytes) << path;
    }
    // The file's bytes are a temporary that is gone after this statement, so the playlist must own
    // its text.
    const Playlist master = *parse_media_playlist(ByteView(*platform::read_file(master_path)));
    const auto variants = master.variant_streams();
    ASSERT_TRUE(variants);
    ASSERT_EQ(variants->size(), 1u);
    EXPECT_EQ((*variants)[0].uri, "sd-hls.m3u8");
    EXPECT_EQ(*(*variants)[0].attributes.get_unquoted("CODECS"), "avc1.64001e,mp4a.40.2");
    EXPECT_EQ(*master.media_renditions()->at(0).first.get_unquoted("INSTREAM-ID"), "CC1");

    EXPECT_EQ(check_supported(*parse_media_playlist(ByteView(*platform::read_file(byterange_path))))
                  .error()
                  .display(),
              "unsupported: HLS byte-range segments (EXT-X-BYTERANGE)");
}

TEST(HlsSamplesTest, SegmentsMatchWhatFfmpegOpens)
{
    ORV_REQUIRE_SAMPLE(media_path, "hls/made/index.m3u8");
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto media = check_supported(*parse_media_playlist(ByteView(*platform::read_file(media_path))));
    ASSERT_TRUE(media);
    // At verbose level FFmpeg logs the files it opens on stderr, and the loop below takes the
    // segment names from there. The null output means that nothing is written.
    const auto run =
        orv::test::run_tool("ffmpeg", {"-hide_banner", "-nostdin", "-v", "verbose", "-i", media_path.string(),
                                       "-map", "0:v:0?", "-f", "null", "-"});
    std::vector<std::string> opened;
    constexpr std::string_view kOpening = "Opening '", kForReading = "' for reading";
    for (size_t at = run.err.find(kOpening); at != std::string::npos; at = run.err.find(kOpening, at + 1)) {
        const size_t name_start = at + kOpening.size();
        const size_t name_end = run.err.find(kForReading, name_start);
        if (name_end == std::string::npos)
            break;
        // Only the file name is compared, because the log may give a longer path. This works as
        // long as the playlist's URIs are bare file names.
        const std::string file =
            std::filesystem::path(run.err.substr(name_start, name_end - name_start)).filename().string();
        // FFmpeg logs the opening of the playlist itself as well, which isn't a segment.
        if (file != media_path.filename().string())
            opened.push_back(file);
    }
    ASSERT_FALSE(opened.empty()) << run.err;
    std::vector<std::string> ours;
    double total = 0;
    for (const MediaSegment& segment : media->segments) {
        ours.push_back(segment.uri);
        total += segment.duration;
    }
    // Comparing the lists in full checks order and count as well as names.
    EXPECT_EQ(ours, opened);
    // 8.008 s is 240 frames at 30000/1001 per second. The tolerance allows for rounding in the
    // sum.
    EXPECT_NEAR(total, 8.008, 1e-9);
}

TEST(HlsPlaylistTest, SurvivesMutatedPlaylists)
{
    const std::string seed_text =
        "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"English\",INSTREAM-"
        "ID=\"CC1\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=926871,RESOLUTION=640x360,CLOSED-CAPTIONS=\"cc\"\nsd.m3u8\n"
        "#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:2.458,t\nseg/"
        "a.ts\n"
        "#EXTINF:3,\n./b.ts\n#EXT-X-ENDLIST";
    size_t parsed = 0;
    orv::test::for_each_mutation(seed_text, 0x4C53, 4000, [&](const std::string& text) {
        auto playlist = parse_media_playlist(text);
        // A refusal is a fine outcome for mutated text; the return only ends this one call of the
        // lambda.
        if (!playlist)
            return;
        ++parsed;
        // Whatever parses must come back byte for byte, however odd the mutation made it.
        EXPECT_EQ(text_of(playlist->to_bytes()), text);
        (void)playlist->media_renditions();
        (void)playlist->variant_streams();
        (void)check_supported(*playlist);
        // The seed text contains a stream tag, so the check above refuses it as a master before it
        // looks at any segment. Removing those lines from a copy lets the next check get further.
        // The erase starts at the second line and so keeps the header.
        Playlist media = *playlist;
        media.lines.erase(std::remove_if(media.lines.begin() + 1, media.lines.end(),
                                         [](const Line& line) { return line.is_tag("EXT-X-STREAM-INF"); }),
                          media.lines.end());
        // lines and endings run in parallel and must have the same length. This cuts endings from
        // the back, not those of the removed lines, which is enough because the copy is never
        // written out.
        media.endings.resize(media.lines.size());
        (void)check_supported(media);
        // Lines that aren't tags or have a broken list return an error here, which is ignored: the
        // call just has to cope with any line.
        for (size_t i = 0; i < playlist->lines.size(); ++i)
            (void)playlist->set_attribute(i, "CLOSED-CAPTIONS", "NONE");
        // Appending at the end also covers a last line without an ending. The edited text is then
        // parsed once more, whatever the result.
        playlist->insert_line(playlist->lines.size(), "#EXT-X-ENDLIST");
        (void)parse_media_playlist(ByteView(playlist->to_bytes()));
    });
    // Guards against a loop that tests next to nothing because nearly all the mutated texts were
    // refused.
    EXPECT_GT(parsed, 100u);
}

} // namespace
} // namespace lum::hls
