// The MXF embedder's container layer: the writing primitives, the ST 436
// element builders, the index plan, the analysis refusals, the header
// metadata additions and a rewrap of a small built file read back by the
// verification. End-to-end checks against FFmpeg-written files and outside
// readers are in the embed command's tests.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lum-base/byte_sink.h"
#include "lum-containers/mxf/anc.h"
#include "lum-containers/mxf/embed/analysis.h"
#include "lum-containers/mxf/embed/anc_build.h"
#include "lum-containers/mxf/embed/header.h"
#include "lum-containers/mxf/embed/index.h"
#include "lum-containers/mxf/embed/packages.h"
#include "lum-containers/mxf/embed/rewrap.h"
#include "lum-containers/mxf/embed/verify.h"
#include "lum-containers/mxf/embed/write.h"
#include "support/mutate.h"
#include "support/mxf_builder.h"

namespace {

using namespace lum;
using namespace lum::mxf;
using namespace lum::mxf::embed;
using orv::test::MxfFrame;
using orv::test::MxfLayout;

// Spaces are dropped before decoding, so literals can be grouped freely. The decoder's result is
// dereferenced unchecked: the argument has to be valid hex with an even number of digits.
Bytes hex(std::string_view text)
{
    std::string clean;
    for (char c : text)
        if (c != ' ')
            clean += c;
    return *from_hex(clean);
}

std::string message(const ContainerError& error)
{
    return error.display();
}

// ---------------------------------------------------------------------------
// Writing primitives

TEST(MxfWrite, KlvLengthsFillsAndPaddedSizes)
{
    const Key key{};
    // Returns the four bytes after the 16-byte key. With a one-byte length the slice would run on
    // into the value, so the value must be long enough to fill it.
    auto length_field = [&](size_t value, uint8_t ber) {
        const Bytes klv = write::klv(key, Bytes(value), ber);
        return Bytes(klv.begin() + 16, klv.begin() + 20);
    };
    // The third argument is the smallest length field allowed, not a fixed one. 100 would fit in
    // one byte, but a minimum of 4 forces 0x83 and three length bytes, 0x64 being 100.
    EXPECT_EQ(length_field(100, 4), hex("83000064"));
    // A minimum of 1 still grows where the short form, which ends at 127, is too small: 200 (0xC8)
    // goes straight to the four-byte form.
    EXPECT_EQ(length_field(200, 1), hex("830000C8"));
    EXPECT_EQ(write::klv(key, Bytes(5), 1).size(), 16u + 1 + 5);
    // 0x1000000 is one more than three length bytes can hold, so the field jumps to nine bytes:
    // 0x88, then the length in eight.
    EXPECT_EQ(write::ber_length(0x1000000), hex("880000000001000000"));

    struct FillCase {
        uint64_t total;
        std::string_view length;
    };
    // The totals include key and length field. 17 is 16 + 1 with an empty value; 144 is 16 + 1 +
    // 127, the last size for the short form; 145 needs the four-byte field, which leaves 145 - 20
    // = 125 (0x7D) for the value.
    for (const FillCase& c : {FillCase{17, "00"}, FillCase{144, "7F"}, FillCase{145, "8300007D"}}) {
        MemorySink sink;
        write::CountingWriter out(sink);
        ASSERT_TRUE(write::write_fill(out, c.total));
        ASSERT_EQ(sink.bytes().size(), c.total);
        // The cast reads 16 bytes from the start of the sink; the size assertion before it
        // guarantees that they exist.
        EXPECT_TRUE(klv::is_fill_key(*reinterpret_cast<const Key*>(sink.bytes().data())));
        const Bytes length = hex(c.length);
        EXPECT_TRUE(std::equal(length.begin(), length.end(), sink.bytes().begin() + 16)) << c.total;
        EXPECT_EQ(out.written(), c.total);
    }

    // A fill item is 17 bytes at least: a size of 1 to 16 is refused, and
    // nothing is written.
    for (const uint64_t total : {1u, 16u}) {
        MemorySink sink;
        write::CountingWriter out(sink);
        const auto refused = write::write_fill(out, total);
        ASSERT_FALSE(refused) << total;
        EXPECT_EQ(message(refused.error()), fmt::format("invalid fill item: {} bytes", total));
        EXPECT_TRUE(sink.bytes().empty());
    }

    // The arguments are the content size, the size to reach at least, and the KAG. The gap between
    // content and result must be zero or big enough for a fill item: 100 to 100 needs none, 100 to
    // 117 leaves exactly 17.
    EXPECT_EQ(write::padded_size(100, 100, 512), 100u);
    EXPECT_EQ(write::padded_size(100, 117, 512), 117u);
    // A gap of 16 cannot hold a fill item, so the size moves on to the next KAG boundary, 512,
    // where the fill has 412 bytes.
    EXPECT_EQ(write::padded_size(100, 116, 512), 512u);
    // 512 is the nearest boundary, but it leaves only 12 bytes after the content; the one after
    // it, 1024, is taken.
    EXPECT_EQ(write::padded_size(500, 0, 512), 1024u);
    EXPECT_EQ(write::padded_size(100, 0, 1), 100u);
    EXPECT_EQ(write::utf16be("1.2.0"), hex("0031002E0032002E00300000"));
    // U+1F3AC lies outside the basic plane and becomes the surrogate pair D83C DFAC. As with the
    // plain text, two zero bytes end the string.
    EXPECT_EQ(write::utf16be("\xF0\x9F\x8E\xAC"), hex("D83CDFAC0000"));
}

TEST(MxfWrite, BatchesRefuseWhatTheyCannotExtend)
{
    const Bytes uid(16, 7);
    // A batch starts with its item count and item size. Appending must raise the count as well as
    // add the 16 bytes, or readers would still see three items.
    auto grown = write::append_to_batch(write::batch(16, {uid, uid, uid}), uid);
    ASSERT_TRUE(grown);
    EXPECT_EQ(metadata::batch_items(*grown).size(), 4u);
    // Four bytes hold the count alone, half of the eight-byte batch header.
    EXPECT_EQ(message(write::append_to_batch(hex("00000001"), uid).error()),
              "invalid batch: shorter than its header");
    // The batch is well formed, but its items are 20 bytes and the new one is 16, so one item size
    // could not describe both.
    EXPECT_EQ(message(write::append_to_batch(write::batch(20, {Bytes(20)}), uid).error()),
              "invalid batch: item size mismatch");
    // An item's length is a 16-bit field in a local set, so 70000 bytes exceed its maximum of
    // 65535. The error names the tag.
    metadata::Item big{0x3C0A, Bytes(70000)};
    EXPECT_EQ(message(write::encode_local_set({big}).error()), "invalid local set: item 3C0A too long");
}

// ---------------------------------------------------------------------------
// ST 436 elements

TEST(MxfAncBuild, PacketsArePaddedAndCaptionsAreReplacedInPlace)
{
    // Each packet is a 14-byte record header plus the payload padded to a multiple of four. DID,
    // SDID and data count take three bytes: 3 + 73 = 76 needs no padding, while 3 + 74 = 77 grows
    // to 80 with three zero bytes.
    EXPECT_EQ(cdp_anc_packet(9, Bytes(73, 1)).size(), 14u + 76);
    const Bytes p74 = cdp_anc_packet(9, Bytes(74, 1));
    ASSERT_EQ(p74.size(), 14u + 80);
    EXPECT_EQ(Bytes(p74.end() - 3, p74.end()), Bytes(3, 0));

    const Bytes sdp(45, 0x55);
    // Each packet is given as line, field and SDP. The field becomes the ST 436 wrapping type one
    // higher, so fields 1 and 2 must read back as wrappings 2 and 3.
    const Bytes op47 = op47_anc_packets({{12, 1, sdp}, {575, 2, sdp}});
    auto parsed =
        captions::parse_anc_element(rebuild_anc_element(std::nullopt, PayloadKind::Op47, 0, 2, op47).value());
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ((*parsed)[0].wrapping, 2);
    EXPECT_EQ((*parsed)[1].wrapping, 3);
    EXPECT_EQ((*parsed)[1].line, 575);
    EXPECT_EQ(count_anc_packets(op47).value(), 2);

    // AFD, CDP, 608: the AFD packet stays, the captions go, the new CDP takes their place.
    const Bytes element = orv::test::mxf_anc_element({{11, 0x41, 0x05, Bytes(8, 0x11)},
                                                      {10, 0x61, 0x01, Bytes(30, 0x22)},
                                                      {10, 0x61, 0x02, Bytes(3, 0x33)}});
    // The summary is what the rebuild needs from the old element: what stays, how large it is, and
    // where the captions stood. Both 0x61 packets count as captions, the CDP and the 608 one, so
    // only the AFD packet is kept.
    const AncSummary summary = analyse_anc_element(element, PayloadKind::Cdp).value();
    EXPECT_EQ(summary.kept_packets, 1);
    // The AFD packet has 3 + 8 = 11 payload bytes, padded to 12, after its 14-byte header. The
    // element's own packet count is left out.
    EXPECT_EQ(summary.kept_bytes, 14u + 12);
    // The position counts kept packets in front of the first caption packet, here the AFD packet
    // alone. The rebuild inserts the new records after that many.
    EXPECT_EQ(summary.caption_position, 1);
    EXPECT_EQ(summary.cdp_line, 10);
    const Bytes fresh = cdp_anc_packet(10, Bytes(20, 0x44));
    const Bytes rebuilt =
        rebuild_anc_element(ByteView(element), PayloadKind::Cdp, summary.caption_position, 1, fresh).value();
    // The 2 is the element's packet count field, which kept_bytes does not include.
    EXPECT_EQ(rebuilt.size(), 2 + summary.kept_bytes + fresh.size());
    auto packets = captions::parse_anc_element(rebuilt).value();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].payload[0], 0x41);
    EXPECT_EQ(packets[1].payload[0], 0x61);

    // Ten bytes are fewer than one 14-byte record header, so counting stops with an error instead
    // of returning zero packets.
    EXPECT_EQ(message(count_anc_packets(Bytes(10)).error()), "invalid ST 436 records: truncated at byte 10");
    // The packet count is taken from the argument, not worked out from the record bytes: 2 with no
    // records gives 0002. Callers have to pass a count that matches their bytes, as
    // count_anc_packets gives it.
    EXPECT_EQ(rebuild_anc_element(std::nullopt, PayloadKind::Cdp, 0, 2, Bytes{}).value(), hex("0002"));
}

// ---------------------------------------------------------------------------
// Index tables

std::vector<metadata::Item> sliced_segment(uint64_t start,
                                           const std::vector<std::pair<uint64_t, uint32_t>>& entries)
{
    // Both arrays start with the entry count and entry size. An index entry here is 15 bytes:
    // three leading bytes left at zero, an eight-byte stream offset, and one four-byte slice
    // offset.
    ByteWriter index;
    index.u32be(uint32_t(entries.size()));
    index.u32be(15);
    for (const auto& [offset, slice] : entries) {
        index.fill(3, 0);
        index.u64be(offset);
        index.u32be(slice);
    }
    ByteWriter delta;
    // Two delta entries of six bytes, one for slice 0 and one for slice 1, each at element delta
    // 0. A new element in slice 1 therefore has to add a third entry.
    delta.u32be(2);
    delta.u32be(6);
    delta.bytes(hex("000000000000"));
    delta.bytes(hex("000100000000"));
    return {{0x3F0C, write::u64_value(start)},
            {0x3F08, Bytes{1}},
            {0x3F09, std::move(delta).take()},
            {0x3F0A, std::move(index).take()}};
}

// Builds just enough of an analysis for the index planner: two packages of 1000 bytes and one
// segment that covers both. base0 and base1 say where a new ANC element would go, counted from the
// start of its own package; the second is made absolute by adding 1000.
Analysis two_packages(uint32_t kag, uint64_t base0, uint64_t base1)
{
    Analysis a;
    a.kag_size = kag;
    // Slice 1 starts 50 bytes into each package.
    a.packages = {PackageInfo{0, 1000, std::nullopt, base0, std::nullopt, {}},
                  PackageInfo{1000, 2000, std::nullopt, 1000 + base1, std::nullopt, {}}};
    PartitionInfo p;
    p.index_items.emplace_back(IndexSegment{{}, sliced_segment(0, {{0, 50}, {1000, 50}}), 4});
    a.partitions.push_back(p);
    return a;
}

TEST(MxfIndex, NewAncElementSitsAtOneOffsetInItsSlice)
{
    // Distances 100 and 90 within slice 1: with KAG 0 the element goes 117
    // bytes into the slice, with KAG 512 at 512.
    EXPECT_EQ(read_index_entries(two_packages(0, 150, 140), true).value(), (std::vector<uint64_t>{167, 167}));
    // The results count from the package start, so the 50 bytes before slice 1 are added to the
    // place in the slice: 50 + 117 = 167 and 50 + 512 = 562. 117 is the first place that works for
    // both: at 100 the second package would have a gap of 10, too small for a fill, while at 117
    // the gaps are 17 and 27.
    EXPECT_EQ(read_index_entries(two_packages(512, 150, 140), true).value(),
              (std::vector<uint64_t>{562, 562}));
    // Equal distances already share one offset, so no fill is needed and the element stays at 150.
    EXPECT_EQ(read_index_entries(two_packages(0, 150, 150), true).value(), (std::vector<uint64_t>{150, 150}));
    // With the flag false no common offset is sought, and each package keeps its own place.
    EXPECT_EQ(read_index_entries(two_packages(0, 150, 140), false).value(),
              (std::vector<uint64_t>{150, 140}));

    // The rewritten segment: new stream offsets, and one more delta entry
    // for the ANC element.
    auto segment = sliced_segment(0, {{0, 50}, {1000, 50}});
    // The delta is passed in and out: the first segment planned sets it, and later segments of the
    // same file have to arrive at the same value.
    std::optional<AncDelta> delta;
    ASSERT_TRUE(plan_index_table(segment, {0, 1000}, {0, 1100}, {1100, 1100}, {167, 167}, true, delta));
    ASSERT_TRUE(delta);
    // The delta counts from the start of the slice, not of the package: 167 - 50 = 117, in slice
    // 1.
    EXPECT_EQ(*delta, (AncDelta{1, 117}));
    EXPECT_EQ(write::index_entry_array(segment).value()[1].stream_offset, 1100u);
    EXPECT_EQ(write::delta_entry_array(segment).back(), (DeltaEntry{0, 1, 117}));

    // Entries are matched with packages by exact stream offset, so being one byte off is enough
    // for a refusal.
    auto wrong = sliced_segment(0, {{0, 50}, {999, 50}});
    std::optional<AncDelta> none;
    EXPECT_EQ(
        message(plan_index_table(wrong, {0, 1000}, {0, 1100}, {1100, 1100}, {167, 167}, true, none).error()),
        "unsupported: index entry 1 points at stream offset 999, but content package 1 is at 1000 "
        "(not frame-wrapped?)");
    // Starting at position 1, the two entries stand for packages 1 and 2, but only packages 0 and
    // 1 exist.
    auto longer = sliced_segment(1, {{1000, 50}, {2000, 50}});
    EXPECT_EQ(
        message(plan_index_table(longer, {0, 1000}, {0, 1100}, {1100, 1100}, {167, 167}, true, none).error()),
        "unsupported: an index table longer than the essence");
    auto irregular = sliced_segment(0, {{0, 50}, {1000, 50}});
    // A delta of 100 stands for one left by an earlier segment. This segment comes to 117, and
    // since one delta has to serve the whole table, the plan is refused.
    std::optional<AncDelta> other = AncDelta{1, 100};
    EXPECT_NE(
        message(
            plan_index_table(irregular, {0, 1000}, {0, 1100}, {1100, 1100}, {167, 167}, true, other).error())
            .find("irregular content packages"),
        std::string::npos);
}

// ---------------------------------------------------------------------------
// Analysis, rewrap and verification of built files

MxfLayout layout_of(size_t frames, bool with_anc = false)
{
    MxfLayout layout;
    for (size_t i = 0; i < frames; ++i) {
        MxfFrame frame;
        // Each picture is seven bytes longer than the one before (300, 307, 314), so package
        // offsets are not multiples of one size and an index error cannot cancel out. The fill
        // value wraps after 256 frames.
        frame.picture = Bytes(300 + 7 * i, uint8_t(i));
        if (with_anc)
            frame.anc = orv::test::mxf_anc_element({orv::test::mxf_st12_packet(1, 0, 0, uint8_t(i % 30))});
        layout.frames.push_back(frame);
    }
    return layout;
}

// The reader ends with this call, while callers go on using the returned analysis with a new
// reader over the same bytes.
ContainerResult<Analysis> analyse_bytes(const Bytes& file, bool replace = false)
{
    io::MemoryReader reader(file);
    return analyse(reader, file.size(), replace, PayloadKind::Cdp);
}

// Keeps what verification needs next to the rewritten file: the analysis of the input as it was
// before the rewrite, and one fingerprint per edit unit, in order.
struct Embedded {
    Bytes file;
    Analysis input;
    std::vector<uint32_t> fingerprints;
};

// Works in two passes, as rewrap requires: all CDP sizes are known first, then the payloads are
// pulled one at a time. CDP i is 20 bytes of value i in both passes; if the two differed, the
// fingerprints would no longer describe what was written.
Embedded embed_cdps(const Bytes& input, bool replace = false)
{
    Embedded out;
    out.input = analyse_bytes(input, replace).value();
    const size_t n = out.input.packages.size();
    std::vector<uint32_t> sizes(n, 20);
    for (size_t i = 0; i < n; ++i) {
        const Bytes cdp(20, uint8_t(i));
        out.fingerprints.push_back(payload_fingerprint(cdp, PayloadKind::Cdp).value());
    }
    size_t next = 0;
    io::MemoryReader reader(input);
    MemorySink sink;
    auto report = rewrap(reader, out.input, sink, sizes,
                         [&]() -> std::optional<Bytes> {
                             // An empty optional means that there are no more payloads; one is
                             // supplied for each package.
                             if (next == n)
                                 return std::nullopt;
                             return Bytes(20, uint8_t(next++));
                         },
                         RewrapOptions{9, replace}, {});
    EXPECT_TRUE(report) << message(report.error());
    out.file = sink.bytes();
    return out;
}

// Returns one line for each damage found, so an empty list means that the output agrees with input
// and fingerprints. A verification that cannot run at all fails in value() instead.
std::vector<std::string> verify(const Embedded& e, const Bytes& input, const Bytes& output)
{
    io::MemoryReader in(input);
    io::MemoryReader out(output);
    return verify_output(in, e.input.packages, out, output.size(), PayloadKind::Cdp, e.fingerprints, {})
        .value();
}

TEST(MxfEmbedLayer, AddsATrackKeepsTheEssenceAndSetsTheSystemItemFlag)
{
    const Bytes input = orv::test::build_mxf(layout_of(12));
    const Embedded e = embed_cdps(input);
    const Analysis output = analyse_bytes(e.file).value();
    EXPECT_TRUE(output.has_anc_track);
    ASSERT_EQ(output.packages.size(), 12u);
    EXPECT_TRUE(check_index_tables(output).empty());
    EXPECT_TRUE(verify(e, input, e.file).empty());
    // The System Metadata Pack's first byte gains the data-item-present flag.
    ASSERT_TRUE(e.input.packages[0].system_pack && output.packages[0].system_pack);
    EXPECT_EQ(input[*e.input.packages[0].system_pack], 0x00);
    EXPECT_EQ(e.file[*output.packages[0].system_pack], 0x02);

    // A flipped picture byte, a flag bit other than 0x02, and a missing
    // caption are each found.
    Bytes flipped = e.file;
    // The offset 60 counts from the package start, and the message reports the same
    // package-relative number.
    flipped[output.packages[3].start + 60] ^= 0x01;
    EXPECT_EQ(verify(e, input, flipped), (std::vector<std::string>{"edit unit 3: byte 60 differs"}));
    Bytes flag = e.file;
    // Only the change to 0x02 is expected in this byte; 0x20 is a difference like any other and
    // gives one problem.
    flag[*output.packages[5].system_pack] ^= 0x20;
    EXPECT_EQ(verify(e, input, flag).size(), 1u);
    Bytes missing = e.file;
    // The DID lies behind the 20 bytes of key and length, the two-byte packet count and the
    // 14-byte record header: 36 bytes into the element. With 0x41 in place of 0x61 the packet no
    // longer counts as a caption.
    const uint64_t did = output.packages[7].anc->offset + 20 + 2 + 14; // first packet's DID
    ASSERT_EQ(missing[did], 0x61);
    missing[did] = 0x41;
    EXPECT_EQ(verify(e, input, missing),
              (std::vector<std::string>{"edit unit 7: its captions are not the ones embedded"}));

    // Replacing them again keeps every package's size.
    const Analysis again = analyse_bytes(e.file, true).value();
    // The new CDPs are 20 bytes like the old ones, so each element, and with it the whole file,
    // keeps its size.
    const Embedded replaced = embed_cdps(e.file, true);
    EXPECT_EQ(replaced.file.size(), e.file.size());
    EXPECT_TRUE(verify(replaced, e.file, replaced.file).empty());
    EXPECT_EQ(again.packages[0].kept.cdp_line, 9);
}

TEST(MxfEmbedLayer, VerificationStopsAtTenDamagedEditUnits)
{
    const Bytes input = orv::test::build_mxf(layout_of(14));
    const Embedded e = embed_cdps(input);
    const Analysis output = analyse_bytes(e.file).value();
    Bytes damaged = e.file;
    // Twelve packages are damaged and only ten problems come back, so the last one reported is
    // edit unit 9, while units 10 and 11 go unmentioned.
    for (size_t i = 0; i < 12; ++i)
        damaged[output.packages[i].start + 60] ^= 0x01;
    const std::vector<std::string> problems = verify(e, input, damaged);
    ASSERT_EQ(problems.size(), 10u);
    EXPECT_EQ(problems.front(), "edit unit 0: byte 60 differs");
    EXPECT_EQ(problems.back(), "edit unit 9: byte 60 differs");
}

TEST(MxfEmbedLayer, ReplacingKeepsOtherAncPackets)
{
    const Bytes input = orv::test::build_mxf(layout_of(6, true));
    EXPECT_TRUE(analyse_bytes(input).value().has_anc_track);
    // Without replace the rewrap refuses.
    {
        const Analysis a = analyse_bytes(input).value();
        io::MemoryReader reader(input);
        MemorySink sink;
        auto refused = rewrap(reader, a, sink, std::vector<uint32_t>(6, 20),
                              [] { return std::optional<Bytes>(Bytes(20)); }, RewrapOptions{}, {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(message(refused.error()),
                  "unsupported: the file already has an ANC track; pass --replace to rebuild it");
        EXPECT_TRUE(sink.bytes().empty());
    }
    // The input elements hold timecode packets but no captions, so there is no old caption
    // position to take over.
    const Embedded e = embed_cdps(input, true);
    const Analysis output = analyse_bytes(e.file, true).value();
    for (const PackageInfo& package : output.packages) {
        EXPECT_EQ(package.kept.kept_packets, 1);     // the ST 12-2 timecode packet
        EXPECT_EQ(package.kept.caption_position, 0); // the new CDP went first
    }
    EXPECT_TRUE(verify(e, input, e.file).empty());
}

TEST(MxfEmbedLayer, PlanChecksStopBeforeOrDuringTheWrite)
{
    const Bytes input = orv::test::build_mxf(layout_of(4));
    const Analysis a = analyse_bytes(input).value();
    io::MemoryReader reader(input);
    struct Case {
        std::vector<uint32_t> sizes;
        size_t payloads;
        size_t payload_size;
        std::string error;
    };
    // The first case fails on the number of sizes. In the second the fourth request finds no
    // payload, which names edit unit 3. In the third the first payload has 21 bytes where 20 were
    // announced; the layout was computed from the announced sizes, so it cannot be written.
    for (const Case& c :
         {Case{{20, 20, 20}, 4, 20, "invalid captions: 3 CDPs for 4 content packages"},
          Case{{20, 20, 20, 20}, 3, 20, "invalid captions: no CDP for edit unit 3"},
          Case{{20, 20, 20, 20}, 4, 21, "invalid captions: edit unit 0: CDP size changed between passes"}}) {
        MemorySink sink;
        size_t given = 0;
        auto result = rewrap(reader, a, sink, c.sizes,
                             [&]() -> std::optional<Bytes> {
                                 if (given == c.payloads)
                                     return std::nullopt;
                                 ++given;
                                 return Bytes(c.payload_size);
                             },
                             RewrapOptions{}, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(message(result.error()), c.error);
    }
}

/// A sink that fails once it has taken `limit` bytes, so that a writer that
/// would never stop ends.
class CappedSink final : public ByteSink {
public:
    explicit CappedSink(uint64_t limit) : limit_(limit) {}
    using ByteSink::write;
    // The bytes are counted before the limit is checked, so taken() includes a refused write. A
    // total equal to the limit still succeeds.
    Result<void, IoError> write(ByteView bytes) override
    {
        taken_ += bytes.size();
        if (taken_ > limit_)
            return fail(IoError{IoErrorKind::Other, "the sink is full"});
        return {};
    }
    Result<void, IoError> flush() override { return {}; }
    uint64_t taken() const { return taken_; }

private:
    uint64_t limit_;
    uint64_t taken_ = 0;
};

// ST 436 elements in a file whose metadata has no ANC track, with a sliced
// index whose slice starts at the picture element: the pictures differ in
// size, so the new element has to move behind a fill item to sit at one
// offset in its slice, and a package whose old element already has the new
// size no longer holds it. Such a plan is refused before a byte is written
// (it once wrapped round to a fill of some 2^64 bytes).
TEST(MxfEmbedLayer, APlanThatLeavesNoRoomForAGapIsRefused)
{
    MxfLayout layout = layout_of(4);
    for (MxfFrame& frame : layout.frames)
        frame.anc = orv::test::mxf_anc_element({orv::test::mxf_cdp_packet(Bytes(20, 0x11))});
    // The elements are in the essence, but the metadata does not declare them. So has_anc_track is
    // false and rewrap does not stop at its demand for replace, but gets as far as the layout
    // plan.
    layout.anc_track = false;
    layout.sliced_index = true;
    const Bytes input = orv::test::build_mxf(layout);
    const Analysis a = analyse_bytes(input).value();
    ASSERT_FALSE(a.has_anc_track);
    ASSERT_EQ(a.packages.size(), 4u);
    for (const PackageInfo& package : a.packages)
        ASSERT_TRUE(package.anc);
    const std::vector<uint64_t> before = read_index_entries(a, true).value();
    // The picture elements take 320, 327, 334 and 341 bytes with key and length. The first common
    // place with room for a fill in each package is 341 + 17 = 358 into the slice, or byte 398 of
    // the package after the 40 bytes in front. In package 0 the old element starts at 360; moved
    // to 398, its 60 bytes would end at 458, past the package's 420.
    ASSERT_GT(before[0], a.packages[0].anc->offset - a.packages[0].start) << "the element moves";

    io::MemoryReader reader(input);
    // The cap is far above any proper output for this input, so only a runaway write could reach
    // it.
    CappedSink sink(4 * input.size());
    const auto refused = rewrap(reader, a, sink, std::vector<uint32_t>(4, 20),
                                [] { return std::optional<Bytes>(Bytes(20)); }, RewrapOptions{9, false}, {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<ContainerError::Invalid>()) << message(refused.error());
    EXPECT_EQ(message(refused.error()),
              "invalid rewrap: edit unit 0: a package of 420 bytes cannot end its ANC element at byte 458");
    // Zero also rules out a failed attempt, since the sink counts bytes before it refuses them.
    EXPECT_EQ(sink.taken(), 0u);
}

TEST(MxfEmbedLayer, ProgressEvery256EditUnitsAndAtTheEnd)
{
    const Bytes input = orv::test::build_mxf(layout_of(600));
    const Analysis a = analyse_bytes(input).value();
    io::MemoryReader reader(input);
    MemorySink sink;
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    ASSERT_TRUE(rewrap(
        reader, a, sink, std::vector<uint32_t>(600, 20), [] { return std::optional<Bytes>(Bytes(20)); },
        RewrapOptions{}, [&](uint64_t done, uint64_t total) { calls.emplace_back(done, total); }));
    ASSERT_EQ(calls.size(), 4u);
    // Progress is reported in bytes, not edit units, and the last call has done equal to total,
    // both the size of the finished file.
    EXPECT_EQ(calls.back(), std::make_pair(uint64_t(sink.bytes().size()), uint64_t(sink.bytes().size())));
    EXPECT_LT(calls[0].first, calls[1].first);
}

TEST(MxfAnalysis, RefusesLayoutsItCannotRewrite)
{
    const Bytes good = orv::test::build_mxf(layout_of(3));
    struct Case {
        const char* name;
        Bytes file;
        std::string error;
    };
    Bytes run_in = good;
    run_in.insert(run_in.begin(), 8, 0);
    Bytes after_end = good;
    MxfLayout vbi = layout_of(3);
    // Eight zero bytes read as an element with a packet count of zero, so the file can still be
    // analysed to find where the element lies before its key is changed.
    vbi.frames[1].anc = Bytes(8, 0);
    Bytes vbi_file = orv::test::build_mxf(vbi);
    // Turn the ANC element of frame 1 into an ST 436 VBI element (element type 0x01).
    const Analysis with_anc = analyse_bytes(vbi_file).value();
    vbi_file[with_anc.packages[1].anc->offset + 14] = 0x01;
    // One package against a declared duration of 25 is what marks the essence as clip-wrapped.
    MxfLayout clip = layout_of(1);
    clip.duration = 25;
    MxfLayout rate = layout_of(2);
    rate.rate_num = 48;
    rate.rate_den = 1;
    for (const Case& c :
         {Case{"run-in", run_in, "unsupported: MXF with a run-in (no header partition at byte 0)"},
          Case{"vbi", vbi_file, "unsupported: data elements other than ST 436 ANC (e.g. VBI)"},
          Case{"clip-wrapped", orv::test::build_mxf(clip),
               "unsupported: one content package for a picture track of 25 edit units "
               "(clip-wrapped essence?); only frame-wrapped MXF can carry captions"},
          Case{"rate", orv::test::build_mxf(rate), "unsupported: edit rate 48/1"}}) {
        auto result = analyse_bytes(c.file);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(message(result.error()), c.error) << c.name;
    }
}

TEST(MxfAnalysis, MutatedFilesNeverCrashTheEmbedder)
{
    const Bytes input = orv::test::build_mxf(layout_of(8, true));
    orv::test::for_each_mutation(input, 0x5eed, 300, [](const orv::test::MutationBytes& bytes) {
        io::MemoryReader reader(bytes);
        auto analysis = analyse(reader, bytes.size(), true, PayloadKind::Cdp);
        // A refusal is a proper outcome for a damaged file. Where analysis accepts it, the later
        // steps run too, and their results are dropped: the test is about surviving, so
        // verification also gets whatever a failed rewrap left in the sink.
        if (!analysis)
            return;
        MemorySink sink;
        const size_t n = analysis->packages.size();
        (void)rewrap(reader, *analysis, sink, std::vector<uint32_t>(n, 20),
                     [] { return std::optional<Bytes>(Bytes(20, 1)); }, RewrapOptions{9, true}, {});
        io::MemoryReader out(sink.bytes());
        (void)verify_output(reader, analysis->packages, out, sink.bytes().size(), PayloadKind::Cdp, {}, {});
    });
}

// ---------------------------------------------------------------------------
// Packages and header metadata

/// A header with a picture and a sound descriptor under a MultipleDescriptor;
/// the sound descriptor counts its ContainerDuration in samples.
metadata::HeaderMetadata header_with_sound()
{
    // Every byte of the identifier is the same number, so uid(5) is sixteen fives, the form in
    // which the MultipleDescriptor is looked up later.
    auto uid = [](uint8_t n) {
        metadata::InstanceUid u{};
        u.fill(n);
        return u;
    };
    auto ref = [](const metadata::InstanceUid& u) { return Bytes(u.begin(), u.end()); };
    metadata::HeaderMetadata h;
    // Each set gets its own identifier as its first item, under tag 0x3C0A, and is stored under
    // that same identifier. References between sets resolve through it: package 1 to track 2 to
    // sequence 3, and file package 4 to descriptor 5, which lists 6 and 7.
    auto set = [&](uint8_t kind, uint8_t id, std::vector<metadata::Item> items) {
        items.insert(items.begin(), {0x3C0A, ref(uid(id))});
        h[uid(id)] = metadata::LocalSet{std::move(items), kind};
    };
    const Bytes picture_def = hex("060E2B34040101010103020201000000");
    const Bytes umid(32, 0xAB);
    set(0x36, 1, {{0x4403, write::batch(16, {ref(uid(2))})}});
    set(0x3B, 2, {{0x4801, write::u32_value(1)}, {0x4B01, hex("0000001900000001")}, {0x4803, ref(uid(3))}});
    set(0x0F, 3, {{0x0201, picture_def}, {0x0202, write::u64_value(100)}});
    set(0x37, 4, {{0x4401, umid}, {0x4701, ref(uid(5))}, {0x4403, write::batch(16, {})}});
    set(0x44, 5, {{0x3F01, write::batch(16, {ref(uid(6)), ref(uid(7))})}});
    set(0x47, 7, {{0x3002, write::u64_value(192000)}}); // sound, in samples
    set(0x28, 6, {{0x3201, Bytes(16, 1)}, {0x3002, write::u64_value(100)}});
    return h;
}

TEST(MxfPackages, NewSetsLinkTheTrackAndTakeThePictureDuration)
{
    const auto header = header_with_sound();
    const Packages packages = resolve_packages(header, 1).value();
    const auto sets = metadata::parse_header_metadata(packages.new_sets).value();
    ASSERT_EQ(sets.size(), 8u);
    const metadata::LocalSet& descriptor = sets.at(packages.anc_descriptor);
    EXPECT_EQ(descriptor.kind, metadata::kind::kAncDataDescriptor);
    // The duration is the picture descriptor's 100 edit units, not the sound descriptor's 192000
    // samples.
    EXPECT_EQ(descriptor.find(0x3002)->value, write::u64_value(100));
    const metadata::LocalSet& file_track = sets.at(packages.file_track);
    // The track number equals the last four bytes of the ANC element's key, which is how a reader
    // links the track to its essence.
    EXPECT_EQ(file_track.find(0x4804)->value, hex("17010201"));
    // The file package's track list is empty, so its new track gets ID 1, even though the material
    // package already has a track 1: IDs are counted within a package.
    EXPECT_EQ(file_track.find(0x4801)->value, write::u32_value(1));

    auto two = header;
    two[metadata::InstanceUid{9}] = metadata::LocalSet{{{0x3C0A, Bytes(16, 9)}}, 0x36};
    EXPECT_EQ(message(resolve_packages(two, 1).error()), "unsupported: more than one material package");
    auto single = header;
    // Turning set 5 into another kind leaves the file package pointing at a descriptor that has no
    // list to add the ANC descriptor to.
    single.at(metadata::InstanceUid{5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}).kind = 0x28;
    EXPECT_EQ(message(resolve_packages(single, 1).error()),
              "unsupported: a file package with a single descriptor (no MultipleDescriptor)");
}

TEST(MxfHeader, AdditionsAreMergedOnlyWhereEachSetIsFoundOnce)
{
    const Bytes file = orv::test::build_mxf(layout_of(2));
    const Analysis a = analyse_bytes(file).value();
    io::MemoryReader reader(file);
    const Bytes block = read_header_block(reader, a).value();
    const auto header = metadata::parse_header_metadata(block).value();
    const Packages packages = resolve_packages(header, a.body_sid).value();
    const HeaderRewrite rewritten = write_header_metadata(block, &packages).value();
    EXPECT_TRUE(rewritten.updated);
    // The merged block is parsed again, so the checks see what a reader would. New references are
    // expected at the end of each batch, hence back().
    const auto merged = metadata::parse_header_metadata(rewritten.bytes).value();
    EXPECT_EQ(metadata::reference_batch(merged.at(packages.material_package), 0x4403).back(),
              packages.material_track);
    EXPECT_EQ(metadata::reference_batch(merged.at(packages.multiple_descriptor), 0x3F01).back(),
              packages.anc_descriptor);
    for (const auto& [uid, set] : merged) {
        if (set.kind != metadata::kind::kPreface)
            continue;
        const auto labels = metadata::batch_items(set.find(0x3B0A)->value);
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                                [](ByteView l) { return is_anc_essence_container(l); }));
        EXPECT_EQ(metadata::reference_batch(set, 0x3B06).back(), packages.identification);
    }

    // Without the packages, or with the file package twice, nothing changes.
    EXPECT_FALSE(write_header_metadata(block, nullptr).value().updated);
    Bytes doubled = block;
    // The copy carries the same identifier as the original, so the additions to the file package
    // would have two possible targets.
    const Bytes copy =
        write::encode_set(write::set_key(0x37), header.at(packages.file_package).items).value();
    doubled.insert(doubled.end(), copy.begin(), copy.end());
    const HeaderRewrite unchanged = write_header_metadata(doubled, &packages).value();
    EXPECT_FALSE(unchanged.updated);
    // The merge is all or nothing: the material package is still found once, yet it gets no track
    // either, and the block comes back byte for byte.
    EXPECT_EQ(unchanged.bytes, doubled);
}

} // namespace
