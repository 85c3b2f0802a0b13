// KLV, BER lengths, partition packs, header metadata and ST 436 element
// parsing: the byte-level rules and their exact failure texts.

#include <gtest/gtest.h>

#include "lum-containers/mxf/anc.h"
#include "lum-containers/mxf/klv.h"
#include "lum-containers/mxf/metadata.h"
#include "lum-containers/mxf/package_reader.h"

namespace {

using lum::Bytes;
using namespace lum::mxf;

// Failure checks compare the whole displayed text, so rewording a message or moving its reported
// offset breaks these tests.
std::string error_text(const lum::ContainerError& e)
{
    return e.display();
}

TEST(MxfBer, DecodesAndRefuses)
{
    struct Case {
        Bytes bytes;
        // Chooses the branch in the loop below; length and size are compared only when this is
        // empty.
        std::string error; // empty: success
        uint64_t length = 0;
        uint8_t size = 0;
    };
    // A first byte below 0x80 is the length itself. Otherwise its low seven bits count the length
    // bytes that follow, from 1 to 8. Size includes the first byte, so 0x83 01 02 03 gives length
    // 0x010203 and size 4. The 0x89 row has all nine bytes present, so it fails on the count and
    // not on truncation.
    const Case cases[] = {
        {{}, "invalid BER length: empty"},
        {{0x7F}, "", 127, 1},
        {{0x80}, "invalid BER length: unsupported length-of-length 0"},
        {{0x89, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "invalid BER length: unsupported length-of-length 9"},
        {{0x84, 0, 0, 1}, "invalid BER length: truncated"},
        {{0x83, 0x01, 0x02, 0x03}, "", 0x010203, 4},
        {{0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "", UINT64_MAX, 9},
    };
    for (const Case& c : cases) {
        const auto r = klv::decode_ber_length(c.bytes);
        if (c.error.empty()) {
            // ASSERT leaves the test before a failed result is dereferenced, and the hex shows
            // which row failed.
            ASSERT_TRUE(r) << lum::to_hex(c.bytes);
            EXPECT_EQ(r->length, c.length);
            EXPECT_EQ(r->size, c.size);
        } else {
            ASSERT_FALSE(r) << lum::to_hex(c.bytes);
            EXPECT_EQ(error_text(r.error()), c.error);
        }
    }
}

TEST(MxfKlv, BoundsOfTheRegion)
{
    // 16 key bytes, 1 length byte and 4 value bytes make 21 in all.
    Bytes file(16, 0x06);
    file.push_back(0x04); // value of 4 bytes
    file.insert(file.end(), {1, 2, 3, 4});
    lum::io::MemoryReader input(file);
    const auto whole = klv::read_klv(input, 0, file.size());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->length, 4u);
    EXPECT_EQ(whole->end(), file.size());
    // The third argument is the end of the region, not a byte count. With the end at 20 the value,
    // which needs bytes 17 to 20, is refused although the reader holds them all. The message gives
    // the offset of the KLV, not of its value.
    EXPECT_EQ(error_text(klv::read_klv(input, 0, file.size() - 1).error()),
              "invalid KLV: value at 0 runs past end of file");
    // The 16 bytes from offset 5 are just enough for a key and leave none for the length.
    EXPECT_EQ(error_text(klv::read_klv(input, 5, 5 + 16).error()), "invalid KLV: truncated at 5");
}

// The declared count and item size are independent of the items really written, so a caller can
// make them disagree. The batch header fills bytes 80 to 87 and items start at 88.
Bytes partition_value(uint32_t count, uint32_t item_size, size_t items_present)
{
    lum::ByteWriter v;
    v.fill(80, 0);
    v.u32be(count);
    v.u32be(item_size);
    v.fill(items_present * 16, 0x0D);
    return std::move(v).take();
}

TEST(MxfPartition, KeysAndEssenceContainerBatch)
{
    Key key{};
    std::copy(kPartitionKeyPrefix.begin(), kPartitionKeyPrefix.end(), key.begin());
    key[13] = 0x02;
    key[14] = 0x04;
    EXPECT_EQ(format_ul(key), "06.0e.2b.34.02.05.01.01.0d.01.02.01.01.02.04.00");
    // Kinds 0x02 to 0x04 lie between these two refused values.
    for (const uint8_t kind : {0x01, 0x05}) {
        Key other = key;
        other[13] = kind;
        EXPECT_FALSE(partition_kind(other));
    }
    Key version = key;
    // The prefix has 0x01 here, so the version byte must match too.
    version[7] = 0x02;
    EXPECT_FALSE(partition_kind(version));

    // An item size of 0 is accepted when the count is 0.
    EXPECT_TRUE(read_partition_pack(key, partition_value(0, 0, 0))->essence_containers.empty());
    EXPECT_EQ(read_partition_pack(key, partition_value(2, 16, 2))->essence_containers.size(), 2u);
    // Two items of 20 bytes would also overrun the 32 present, yet the item size is what gets
    // reported.
    EXPECT_EQ(error_text(read_partition_pack(key, partition_value(2, 20, 2)).error()),
              "invalid partition pack: essence container batch item size 20");
    // Two items end at 88 + 32 = 120, where the missing third would start.
    EXPECT_EQ(error_text(read_partition_pack(key, partition_value(3, 16, 2)).error()),
              "invalid partition pack: truncated at byte 120");
    // The offset is the start of the 8-byte field that doesn't fit in 30 bytes, not the end of the
    // data.
    EXPECT_EQ(error_text(read_partition_pack(key, Bytes(30, 0)).error()),
              "invalid partition pack: truncated at byte 24");
}

// Builds a complete KLV: 16 key bytes, a 4-byte BER length, then items as tag, size and payload.
// Stray bytes are counted in the BER length, so they lie inside the value. A payload must fit the
// 16-bit size.
Bytes local_set(uint8_t kind, const std::vector<std::pair<uint16_t, Bytes>>& items, size_t stray = 0)
{
    lum::ByteWriter value;
    for (const auto& [tag, bytes] : items) {
        value.u16be(tag);
        value.u16be(uint16_t(bytes.size()));
        value.bytes(bytes);
    }
    value.fill(stray, 0xEE);
    lum::ByteWriter out;
    out.bytes(std::array<uint8_t, 14>{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01,
                                      0x01, 0x01});
    out.u8(kind);
    out.u8(0);
    out.u8(0x83);
    out.u24be(uint32_t(value.size()));
    out.bytes(value.view());
    return std::move(out).take();
}

TEST(MxfMetadata, SetsByInstanceUid)
{
    const Bytes uid(16, 0x11);
    Bytes block = local_set(0x36, {{0x3C0A, uid}, {0x4401, Bytes(32, 1)}});
    const Bytes second = local_set(0x37, {{0x3C0A, uid}}, 2); // same UID, 2 stray bytes
    const Bytes no_uid = local_set(0x3B, {{0x4801, Bytes(4, 0)}});
    const Bytes short_uid = local_set(0x3B, {{0x3C0A, Bytes(15, 2)}});
    for (const Bytes* b : {&second, &no_uid, &short_uid})
        block.insert(block.end(), b->begin(), b->end());
    const auto header = metadata::parse_header_metadata(block);
    ASSERT_TRUE(header);
    // The later set with the same UID replaces the first, hence kind 0x37. Sets with no UID or a
    // 15-byte one are left out without failing the block.
    ASSERT_EQ(header->size(), 1u);
    EXPECT_EQ(header->begin()->second.kind, 0x37);

    // The strict parse refuses the stray bytes the lenient one ignores.
    const Bytes value(second.begin() + 20, second.end());
    EXPECT_EQ(error_text(metadata::parse_local_set(value).error()), "invalid local set: trailing bytes");

    // A block whose last KLV is cut by the byte count.
    Bytes cut = local_set(0x36, {{0x3C0A, uid}});
    // The first set takes 20 + 4 + 16 = 40 bytes, so the error names offset 40. The second
    // declares a 22-byte value but only 17 remain.
    const size_t first = cut.size();
    cut.insert(cut.end(), second.begin(), second.end() - 5);
    EXPECT_EQ(error_text(metadata::parse_header_metadata(cut).error()),
              fmt::format("invalid header metadata: KLV at {} overruns", first));
}

TEST(MxfMetadata, ReferenceBatchCutShort)
{
    metadata::LocalSet set;
    lum::ByteWriter batch;
    batch.u32be(3);
    batch.u32be(16);
    // 40 bytes hold two whole 16-byte references; the 8 left over are dropped without an error,
    // despite the declared 3.
    batch.fill(40, 0x22);
    set.items.push_back({0x4403, std::move(batch).take()});
    EXPECT_EQ(metadata::reference_batch(set, 0x4403).size(), 2u);
    EXPECT_TRUE(metadata::reference_batch(set, 0x1001).empty());
}

TEST(MxfAncElement, PacketsAndTruncation)
{
    EXPECT_EQ(error_text(captions::parse_anc_element(Bytes{0x00}).error()),
              "invalid ST 436 ANC element: truncated at byte 0");
    // With a packet count of 0, the bytes after it are ignored.
    EXPECT_TRUE(captions::parse_anc_element(Bytes{0x00, 0x00, 0xFF, 0xFF})->empty());

    // Two packets, the second's array one byte short: the error names its first byte.
    lum::ByteWriter e;
    e.u16be(2);
    for (int i = 0; i < 2; ++i) {
        e.u16be(9);
        e.u8(1);
        e.u8(4);
        // Five bytes of the 8-byte array are payload; the last three are padding.
        e.u16be(5);
        e.u32be(8);
        e.u32be(1);
        if (i == 0)
            e.bytes(Bytes{0x61, 0x02, 0x02, 0xAA, 0xBB, 0, 0, 0});
    }
    // 2 bytes of count, 14 + 8 for the first packet and 14 for the second header put this at 38.
    const size_t second_array = e.size();
    e.fill(7, 0);
    EXPECT_EQ(error_text(captions::parse_anc_element(e.view()).error()),
              fmt::format("invalid ST 436 ANC element: truncated at byte {}", second_array));
}

TEST(MxfAncPayloads, Cea608AndSt12)
{
    // The top bit of the first word selects the field: set gives 0xFC, clear gives 0xFD.
    EXPECT_EQ(*captions::cc_data_from_608_packet(Bytes{0x80, 0x94, 0x2C}),
              (std::vector<lum::CcTriplet>{{0xFC, 0x94, 0x2C}}));
    EXPECT_EQ(*captions::cc_data_from_608_packet(Bytes{0x00, 0x94, 0x2C}),
              (std::vector<lum::CcTriplet>{{0xFD, 0x94, 0x2C}}));
    EXPECT_EQ(error_text(captions::cc_data_from_608_packet(Bytes{1, 2}).error()),
              "invalid ST 334-1 608 packet: 2 user data words, expected 3");

    // Digits sit in the high four bits of the even bytes; those left at 0 count as zero digits.
    Bytes w(16, 0);
    w[0] = 0x50;  // frames 5
    w[2] = 0x40;  // drop frame, frame tens 0
    w[4] = 0x90;  // seconds 9
    w[6] = 0x50;  // seconds tens 5
    w[8] = 0x30;  // minutes 3
    w[12] = 0x10; // hours 1
    const auto tc = captions::decode_st12_timecode(w);
    ASSERT_TRUE(tc);
    // The semicolon shows that the drop-frame flag was read apart from the frame tens sharing its
    // byte.
    EXPECT_EQ(lum::to_string(*tc), "01:03:59;05");
    // Minutes become 63, which is out of range, so nothing is returned.
    w[10] = 0x60; // minutes tens 6
    EXPECT_FALSE(captions::decode_st12_timecode(w));
    EXPECT_FALSE(captions::decode_st12_timecode(Bytes(15, 0)));
}

} // namespace
