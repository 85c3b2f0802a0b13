/*
 * Feeds hand-built bytes to the MP4 box reader and compares the parsed values, or the exact error
 * text, with what is expected. The tests climb from a single box header through lists of children
 * to a whole moov, so a fault in header parsing shows up in the later ones as well. parse_moov and
 * traks_by_id take the payload of a moov without its own header. Each test builds its own input,
 * so their order does not matter.
 */
#include "lum-containers/mp4/boxes.h"

#include <gtest/gtest.h>

#include "support/mp4_builder.h"

namespace {

using namespace lum;
using namespace lum::mp4;
namespace b = orv::test::mp4;

std::string error_text(const ContainerError& e)
{
    return e.display();
}

TEST(Mp4Boxes, ParseHeaderCases)
{
    // An empty `header` marks a case that must fail, and only then is `error` compared.
    struct Case {
        const char* name;
        b::Bytes bytes;
        uint64_t limit;
        std::optional<boxes::BoxHeader> header;
        const char* error;
    };
    // A 32-bit size of 1 announces a 64-bit size behind the type, so this header is 16 bytes long
    // and 16 is the smallest size it can declare.
    auto largesize = [](uint64_t size) {
        b::Bytes h = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
        b::put_u64(h, size);
        return h;
    };
    const Case cases[] = {
        {"size 0 runs to the limit",
         {0, 0, 0, 0, 'm', 'd', 'a', 't'},
         500,
         boxes::BoxHeader{7, 8, 500, fourcc("mdat")},
         ""},
        {"largesize 16 is an empty box", largesize(16), 100, boxes::BoxHeader{7, 16, 16, fourcc("mdat")}, ""},
        {"largesize below 16",
         largesize(15),
         100,
         {},
         "invalid box: 'mdat' at 7 declares 15 bytes but 100 are available"},
        {"largesize cut short",
         {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0},
         100,
         {},
         "invalid box: truncated largesize at 7"},
        {"header cut short", {0, 0, 0, 9, 'f'}, 100, {}, "invalid box: truncated header at 7"},
        {"past the limit",
         {0, 0, 0, 9, 'f', 'r', 'e', 0xE9},
         8,
         {},
         "invalid box: 'fre.' at 7 declares 9 bytes but 8 are available"},
        {"below its header",
         {0, 0, 0, 7, 'f', 'r', 'e', 'e'},
         8,
         {},
         "invalid box: 'free' at 7 declares 7 bytes but 8 are available"},
    };
    for (const Case& c : cases) {
        // The 7 is a position for the result and the messages; the bytes still start at the
        // header. The limit counts from the start of the box, so a 9-byte box with limit 8 is
        // refused. It may exceed the bytes given: the first case has 8 bytes and a limit of 500.
        const auto header = boxes::parse_header(c.bytes, 7, c.limit);
        if (c.header) {
            ASSERT_TRUE(header) << c.name << ": " << error_text(header.error());
            EXPECT_EQ(*header, *c.header) << c.name;
        } else {
            ASSERT_FALSE(header) << c.name;
            EXPECT_EQ(error_text(header.error()), c.error) << c.name;
        }
    }
}

TEST(Mp4Boxes, ChildrenIgnoreStrayBytesAndFailOnBadChild)
{
    // 10 + 8 bytes of boxes, then seven zeros: one byte fewer than a header needs, so they are
    // skipped instead of reported as a cut header.
    b::Bytes payload = b::concat({b::box("free", {1, 2}), b::box("skip", {}), {0, 0, 0, 0, 0, 0, 0}});
    const auto list = boxes::children(payload);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(list->at(0).fourcc, fourcc("free"));
    EXPECT_EQ(list->at(0).payload.size(), 2u);

    // A malformed child after the one sought still fails the lookup.
    b::Bytes bad = b::concat({b::box("stsd", {}), {0, 0, 0, 99, 'x', 'x', 'x', 'x'}});
    const auto found = boxes::find_child(bad, fourcc("stsd"));
    ASSERT_FALSE(found);
    EXPECT_EQ(error_text(found.error()), "invalid box: 'xxxx' at 8 declares 99 bytes but 8 are available");
    EXPECT_EQ(boxes::fourcc_text({'a', 0x01, 0x7F, ' '}), "a.. ");
}

TEST(Mp4Boxes, ParseMoovFillsTracks)
{
    b::MovieDesc desc;
    desc.timescale = 600;
    b::TrackDesc video;
    video.id = 1;
    video.samples = {b::h264_sample(std::nullopt), b::h264_sample(std::nullopt)};
    video.nal_length_size = 2;
    // A media time of -1 marks an empty edit, so the field has to be read as signed.
    video.edits = {{600, -1, 1}, {1200, 0, 1}};
    b::TrackDesc caption;
    caption.id = 7;
    caption.handler = "clcp";
    caption.entry = "c608";
    caption.timescale = 30000;
    caption.samples = {b::cdat_sample({0x94, 0x20})};
    b::TrackDesc tc;
    tc.id = 9;
    tc.handler = "tmcd";
    tc.entry = "tmcd";
    tc.tmcd_flags = 1;
    tc.samples = {b::tmcd_sample(108000)};
    desc.tracks = {video, caption, tc};
    const b::Bytes moov = b::build_moov_payload(desc);

    const auto movie = boxes::parse_moov(moov);
    ASSERT_TRUE(movie) << error_text(movie.error());
    EXPECT_EQ(movie->timescale, 600u);
    ASSERT_EQ(movie->tracks.size(), 3u);
    const boxes::Track& v = movie->tracks[0];
    EXPECT_EQ(v.track_id, 1u);
    EXPECT_EQ(v.handler, fourcc("vide"));
    EXPECT_EQ(v.sample_entry, fourcc("avc1"));
    EXPECT_EQ(v.nal_length_size, 2);
    // The video's timescale and delta are not set above; they are the builder's defaults.
    EXPECT_EQ(v.timescale, 30000u);
    EXPECT_EQ(v.sample_delta, 1001u);
    EXPECT_EQ(v.sample_count, 2u);
    ASSERT_TRUE(v.first_sample);
    EXPECT_EQ(v.first_sample->size, desc.tracks[0].samples[0].size());
    ASSERT_EQ(v.edits.size(), 2u);
    EXPECT_EQ(v.edits[0], (boxes::EditEntry{600, -1, 1})); // FF FF FF FF reads as −1
    EXPECT_FALSE(v.is_caption_track());
    EXPECT_TRUE(movie->tracks[1].is_caption_track());
    EXPECT_EQ(movie->tracks[2].timecode_entry, (boxes::TmcdEntry{true, 30000, 1001, 30}));

    const auto by_id = boxes::traks_by_id(moov);
    ASSERT_TRUE(by_id);
    ASSERT_EQ(by_id->size(), 3u);
    // The list keeps file order: index 1 is the second trak, whose ID is 7.
    EXPECT_EQ(by_id->at(1).first, 7u);
}

TEST(Mp4Boxes, SampleEntryDetails)
{
    auto track_with = [](std::string_view entry, std::optional<uint8_t> nal) {
        b::MovieDesc desc;
        b::TrackDesc t;
        t.entry = entry;
        t.nal_length_size = nal;
        t.samples = {{1, 2, 3}};
        desc.tracks = {t};
        return boxes::parse_moov(b::build_moov_payload(desc)).value().tracks.at(0);
    };
    EXPECT_EQ(track_with("hev1", 3).nal_length_size, 3);
    EXPECT_EQ(track_with("avc3", 1).nal_length_size, 1);
    EXPECT_FALSE(track_with("hvc3", 4).nal_length_size); // not a length-prefixed entry we read
    EXPECT_FALSE(track_with("avc1", std::nullopt).nal_length_size);

    // A trak without tkhd or mdia still counts; only the first stsd entry is read.
    b::Bytes moov = b::box("trak", {});
    b::Bytes stsd;
    // The count says two entries. The second is a tmcd, so a reader that went on to it would fill
    // timecode_entry, which must stay empty.
    b::put_u32(stsd, 2);
    stsd = b::concat({stsd, b::box("c708", b::Bytes(8, 0)), b::box("tmcd", {})});
    moov = b::concat(
        {moov,
         b::box("trak", b::box("mdia", b::box("minf", b::box("stbl", b::full_box("stsd", 0, 0, stsd)))))});
    const auto movie = boxes::parse_moov(moov);
    ASSERT_TRUE(movie) << error_text(movie.error());
    EXPECT_EQ(movie->timescale, 0u);
    ASSERT_EQ(movie->tracks.size(), 2u);
    EXPECT_EQ(movie->tracks[0].track_id, 0u);
    EXPECT_EQ(movie->tracks[1].sample_entry, fourcc("c708"));
    EXPECT_FALSE(movie->tracks[1].timecode_entry);
    EXPECT_FALSE(movie->tracks[1].first_sample);
}

TEST(Mp4Boxes, MvhdLayouts)
{
    b::Bytes v1;
    b::put_u64(v1, 5);
    b::put_u64(v1, 6);
    b::put_u32(v1, 90000);
    const b::Bytes short_v1 = b::full_box("mvhd", 1, 0, v1);
    // parse_moov needs only the timescale of a version 1 mvhd...
    const auto movie = boxes::parse_moov(short_v1);
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->timescale, 90000u);
    // ...parse_mvhd the whole layout.
    const b::Bytes short_payload(short_v1.begin() + 8, short_v1.end());
    // parse_mvhd takes the payload without the 8-byte box header, whereas parse_moov above got the
    // whole box as a child.
    EXPECT_EQ(error_text(boxes::parse_mvhd(short_payload).error()), "invalid mvhd: truncated");
    b::Bytes whole = short_payload;
    // 112 bytes is the full version 1 payload, version and flags included. Its last four bytes are
    // the next track ID, so setting byte 111 alone gives 42.
    whole.resize(112, 0);
    whole[111] = 42;
    const auto header = boxes::parse_mvhd(whole);
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, (boxes::MovieHeader{5, 6, 90000, 42, 1}));
    EXPECT_EQ(error_text(boxes::parse_mvhd(b::Bytes{0, 0, 0}).error()), "invalid mvhd: truncated at byte 1");
}

TEST(Mp4Boxes, TruncatedTablesAreRefused)
{
    b::Bytes elst;
    b::put_u32(elst, 2);
    b::put_u32(elst, 100);
    const b::Bytes moov = b::box("trak", b::box("edts", b::full_box("elst", 0, 0, elst)));
    EXPECT_EQ(error_text(boxes::parse_moov(moov).error()), "invalid elst: truncated table");
    // Version and flags end at byte 4, and the two bytes left are too few for the first 32-bit
    // field.
    const b::Bytes tkhd = b::box("trak", b::full_box("tkhd", 0, 0, {1, 2}));
    EXPECT_EQ(error_text(boxes::parse_moov(tkhd).error()), "invalid tkhd: truncated at byte 4");
}

} // namespace
