/*
 * Feeds hand-built stbl payloads to the sample-table functions and compares the samples, chunk
 * extents or error texts that come back. u32s writes the payload words and stbl_of wraps them as
 * version-0 full boxes, so the arrays in the tests start right after version and flags. st::build
 * joins sizes, chunk offsets, stsc runs and durations into one row per sample, while st::chunks
 * reduces a track to one offset and byte count per chunk.
 */
#include "lum-containers/mp4/sample_table.h"

#include <gtest/gtest.h>

#include "support/mp4_builder.h"

namespace {

using namespace lum;
using namespace lum::mp4;
namespace b = orv::test::mp4;
namespace st = lum::mp4::sample_table;

// Each value takes four bytes, so word n starts at byte 4n; the many-entries test relies on this
// to patch a count in place.
b::Bytes u32s(std::initializer_list<uint32_t> values)
{
    b::Bytes out;
    for (uint32_t v : values)
        b::put_u32(out, v);
    return out;
}

/// An stbl of the given boxes (each a full box of version 0).
b::Bytes stbl_of(std::initializer_list<std::pair<std::string_view, b::Bytes>> boxes)
{
    b::Bytes out;
    for (const auto& [type, payload] : boxes)
        out = b::concat({out, b::full_box(type, 0, 0, payload)});
    return out;
}

// Success yields the text "built", so a bad table that gets accepted shows up as a string mismatch
// instead of a call to error() on a good result.
std::string build_error(const b::Bytes& stbl, uint64_t file_size = 1 << 20)
{
    const auto table = st::build(stbl, file_size);
    return table ? std::string("built") : table.error().display();
}

TEST(Mp4SampleTable, BuildsSamplesAcrossChunks)
{
    // Chunks of 2, 2 and 1 samples; sizes 10, 20, 30, 40, 50; one B-frame reorder.
    const b::Bytes stbl = stbl_of({
        {"stsz", u32s({0, 5, 10, 20, 30, 40, 50})},
        {"stco", u32s({3, 1000, 2000, 3000})},
        {"stsc", u32s({2, 1, 2, 1, 3, 1, 1})},
        {"stts", u32s({2, 3, 100, 2, 200})},
        {"ctts", u32s({2, 2, 0xFFFFFF9C, 3, 50})}, // −100 in a version-0 box stays negative
    });
    // stsc gives chunks 1 and 2 two samples each and chunk 3 one. An offset is the chunk's offset
    // plus the sizes before the sample in that chunk: 1000 + 10 = 1010, 2000 + 30 = 2030. Decode
    // times add up the stts durations: 0, 100, 200, 300, 500.
    const auto table = st::build(stbl, 10000);
    ASSERT_TRUE(table) << table.error().display();
    const st::SampleTable expected = {
        {1000, 0, -100, 0, 10, 100}, {1010, 100, -100, 1, 20, 100}, {2000, 200, 50, 2, 30, 100},
        {2030, 300, 50, 3, 40, 200}, {3000, 500, 50, 4, 50, 200},
    };
    EXPECT_EQ(*table, expected);
    // Presentation time is decode time plus composition offset, here −100, 0, 250, 350, 550. It
    // may be negative, and as these times rise, the order below equals the index order.
    EXPECT_EQ(st::earliest_presentation(*table), -100);
    EXPECT_EQ(st::presentation_order(*table), (std::vector<uint32_t>{0, 1, 2, 3, 4}));

    const auto chunks = st::chunks(stbl);
    ASSERT_TRUE(chunks);
    EXPECT_EQ(*chunks, (std::vector<st::Chunk>{{1000, 30}, {2000, 70}, {3000, 50}}));
}

TEST(Mp4SampleTable, StscIsWalkedOnceForManyEntries)
{
    // One stsc entry per chunk, each with its own sample count: a lookup that
    // searched the entries for every chunk would make this quadratic.
    constexpr uint32_t kChunks = 300'000;
    // A nonzero first word is the size shared by all samples, so no size list follows. The count
    // after it starts at 0 and is filled in once the loop has added up the samples.
    b::Bytes stsz = u32s({1, 0});
    b::Bytes stco = u32s({kChunks});
    b::Bytes stsc = u32s({kChunks});
    uint32_t samples = 0;
    for (uint32_t c = 1; c <= kChunks; ++c) {
        const uint32_t k = c % 3; // 0, 1 or 2 samples
        b::put_u32(stco, c * 16);
        b::put_u32(stsc, c);
        b::put_u32(stsc, k);
        b::put_u32(stsc, 1);
        samples += k;
    }
    // The count is the second stsz word, most significant byte first. Remainders 1, 2, 0 repeat
    // 100,000 times, so it comes to 300,000.
    stsz[4] = uint8_t(samples >> 24), stsz[5] = uint8_t(samples >> 16), stsz[6] = uint8_t(samples >> 8),
    stsz[7] = uint8_t(samples);
    const b::Bytes stbl =
        stbl_of({{"stsz", stsz}, {"stco", stco}, {"stsc", stsc}, {"stts", u32s({1, samples, 1})}});
    const auto table = st::build(stbl, uint64_t(kChunks) * 16 + 16);
    ASSERT_TRUE(table) << table.error().display();
    ASSERT_EQ(table->size(), samples);
    // Chunk c holds c % 3 samples at c × 16: sample 0 is chunk 1, samples 1-2 chunk 2, 3 chunk 4, ...
    EXPECT_EQ(table->at(0).offset, 16u);
    EXPECT_EQ(table->at(1).offset, 32u);
    EXPECT_EQ(table->at(2).offset, 33u);
    EXPECT_EQ(table->at(3).offset, 64u);
    // Chunk 300,000 is empty, so the last sample is the second byte of chunk 299,999: 4,799,984 +
    // 1.
    EXPECT_EQ(table->back().offset, uint64_t(kChunks - 1) * 16 + 1); // 299999 % 3 == 2
    const auto chunks = st::chunks(stbl);
    ASSERT_TRUE(chunks);
    // Chunk 3 has no samples but keeps its place in the list, so index c − 1 still means chunk c.
    EXPECT_EQ(chunks->at(2).size, 0u);
    EXPECT_EQ(chunks->at(1).size, 2u);
}

TEST(Mp4SampleTable, RefusesInconsistentTables)
{
    // These four tables agree with each other: two 4-byte samples in one chunk at offset 100, each
    // lasting 10. The rows swap or leave out tables to provoke an error.
    const b::Bytes sizes = u32s({4, 2});
    const b::Bytes one_chunk = u32s({1, 100});
    const b::Bytes stsc_two = u32s({1, 1, 2, 1});
    const b::Bytes stts_two = u32s({1, 2, 10});
    struct Case {
        const char* name;
        b::Bytes stbl;
        const char* error;
        uint64_t file_size = 1 << 20;
    };
    // Where several things are wrong, the message shows which check comes first: 10,000,001
    // one-byte samples would not fit in the default 1 MiB either, yet the count limit is reported.
    // A co64 entry takes two words, high half first, so {2, 0, 1} promises two offsets and holds
    // one.
    const Case cases[] = {
        {"no stsz", stbl_of({{"stco", one_chunk}}), "invalid stbl: missing stsz"},
        {"compact sizes", stbl_of({{"stz2", {}}}), "unsupported: compact sample sizes (stz2)"},
        {"too many samples", stbl_of({{"stsz", u32s({1, 10'000'001})}}),
         "unsupported: track with 10000001 samples"},
        {"short size table", stbl_of({{"stsz", u32s({0, 3, 1, 1})}}),
         "invalid stsz: truncated sample size table"},
        {"more samples than bytes", stbl_of({{"stsz", u32s({1, 101})}}),
         "invalid stsz: 101 samples cannot fit in a 100-byte file", 100},
        {"no chunk offsets", stbl_of({{"stsz", sizes}}), "invalid stbl: missing stco/co64"},
        {"short offsets", stbl_of({{"stsz", sizes}, {"co64", u32s({2, 0, 1})}}),
         "invalid chunk offsets: truncated table"},
        {"no stsc", stbl_of({{"stsz", sizes}, {"stco", one_chunk}}), "invalid stbl: missing stsc"},
        {"first_chunk 0", stbl_of({{"stsz", sizes}, {"stco", one_chunk}, {"stsc", u32s({1, 0, 2, 1})}}),
         "invalid stsc: first_chunk values must increase from 1"},
        {"first_chunk repeats",
         stbl_of({{"stsz", sizes}, {"stco", one_chunk}, {"stsc", u32s({2, 1, 2, 1, 1, 2, 1})}}),
         "invalid stsc: first_chunk values must increase from 1"},
        {"no stts", stbl_of({{"stsz", sizes}, {"stco", one_chunk}, {"stsc", stsc_two}}),
         "invalid stbl: missing stts"},
        {"stts too short",
         stbl_of({{"stsz", sizes}, {"stco", one_chunk}, {"stsc", stsc_two}, {"stts", u32s({1, 1, 10})}}),
         "invalid stts: covers 1 of 2 samples"},
        {"ctts truncated",
         stbl_of({{"stsz", sizes},
                  {"stco", one_chunk},
                  {"stsc", stsc_two},
                  {"stts", stts_two},
                  {"ctts", u32s({3, 2, 0})}}),
         "invalid ctts: truncated table"},
        {"chunk 1 uncovered",
         stbl_of({{"stsz", sizes}, {"stco", one_chunk}, {"stsc", u32s({1, 3, 2, 1})}, {"stts", stts_two}}),
         "invalid stsc: no entry covers chunk 1"},
        {"more than stsz",
         stbl_of({{"stsz", sizes},
                  {"stco", u32s({2, 100, 200})},
                  {"stsc", u32s({1, 1, 2, 1})},
                  {"stts", stts_two}}),
         "invalid stbl: stsc describes more samples than stsz"},
        {"fewer than stsz",
         stbl_of({{"stsz", sizes}, {"stco", one_chunk}, {"stsc", u32s({1, 1, 1, 1})}, {"stts", stts_two}}),
         "invalid stbl: chunks hold 1 samples but stsz lists 2"},
        {"offset overflows",
         stbl_of({{"stsz", sizes},
                  {"co64", u32s({1, 0xFFFFFFFF, 0xFFFFFFFE})},
                  {"stsc", stsc_two},
                  {"stts", stts_two}}),
         "invalid stbl: sample offset overflows"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(build_error(c.stbl, c.file_size), c.error) << c.name;

    // Chunks check the same tables with their own limit and overflow message.
    const b::Bytes past =
        stbl_of({{"stsz", sizes}, {"co64", u32s({1, 0xFFFFFFFF, 0xFFFFFFFE})}, {"stsc", stsc_two}});
    // The chunk starts at 2^64 − 2 and is 8 bytes long. There is no stts here, and chunks reaches
    // this check without it.
    EXPECT_EQ(st::chunks(past).error().display(), "invalid stbl: chunk extends past 2^64");
}

TEST(Mp4SampleTable, EmptyAndBoundaryTracks)
{
    const b::Bytes empty =
        stbl_of({{"stsz", u32s({0, 0})}, {"stco", u32s({0})}, {"stsc", u32s({0})}, {"stts", u32s({0})}});
    // Zero samples fit in a file of zero bytes, so an empty track is a success, not an error.
    const auto table = st::build(empty, 0);
    ASSERT_TRUE(table) << table.error().display();
    EXPECT_TRUE(table->empty());
    EXPECT_FALSE(st::earliest_presentation(*table));
    EXPECT_TRUE(st::chunks(empty).value().empty());

    // The limit is inclusive; extra stts entries are ignored.
    EXPECT_TRUE(st::read_sample_sizes(stbl_of({{"stsz", u32s({1, 10'000'000})}}), st::kMaxSamples));
    // The runs cover 2 + 5 = 7 samples but 3 are asked for: two of 7, then one of 9.
    const auto deltas =
        st::read_time_to_sample(stbl_of({{"stts", u32s({2, 2, 7, 5, 9})}}), fourcc("stts"), 3);
    ASSERT_TRUE(deltas);
    EXPECT_EQ(**deltas, (std::vector<int64_t>{7, 7, 9}));

    // A trailing chunk that stsc gives no samples is fine.
    const b::Bytes trailing = stbl_of({{"stsz", u32s({5, 1})},
                                       {"stco", u32s({2, 10, 20})},
                                       {"stsc", u32s({2, 1, 1, 1, 2, 0, 1})},
                                       {"stts", u32s({1, 1, 1})}});
    // Chunk 1 gets one sample and chunk 2 none, which matches the stsz count of 1.
    EXPECT_EQ(st::build(trailing, 100).value().size(), 1u);
}

TEST(Mp4SampleTable, PresentationOrderKeepsTiesInIndexOrder)
{
    st::SampleTable table(4);
    const int64_t times[] = {30, 10, 10, 20};
    for (uint32_t i = 0; i < 4; ++i) {
        table[i].index = i;
        table[i].dts = uint64_t(i);
        // The offset is chosen so that dts plus cts_offset equals times[i]. Samples 1 and 2 both
        // land on 10 and must stay in that order; sample 0, at 30, goes last.
        table[i].cts_offset = times[i] - int64_t(i);
    }
    EXPECT_EQ(st::presentation_order(table), (std::vector<uint32_t>{1, 2, 3, 0}));
}

TEST(Mp4SampleTable, TrakChunksWithoutOffsetTablesIsEmpty)
{
    // An stbl with stsz but no stco or co64 makes st::build fail, whereas trak_chunks reports
    // success with an empty list.
    const b::Bytes trak = b::box("mdia", b::box("minf", b::box("stbl", stbl_of({{"stsz", u32s({1, 1})}}))));
    const auto chunks = boxes::trak_chunks(trak);
    ASSERT_TRUE(chunks);
    EXPECT_TRUE(chunks->empty());
}

} // namespace
