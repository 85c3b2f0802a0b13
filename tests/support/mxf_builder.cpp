#include "support/mxf_builder.h"

#include <array>

namespace orv::test {
namespace {

using lum::Bytes;
using lum::ByteWriter;
using Uid = std::array<uint8_t, 16>;

constexpr std::array<uint8_t, 13> kPartitionPrefix = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01,
                                                      0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};
constexpr std::array<uint8_t, 16> kFillKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02,
                                              0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
constexpr std::array<uint8_t, 16> kPictureDataDef = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                                     0x01, 0x03, 0x02, 0x02, 0x01, 0x00, 0x00, 0x00};
constexpr std::array<uint8_t, 16> kTimecodeDataDef = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                                      0x01, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00};

std::array<uint8_t, 16> essence_key(uint8_t item_type, uint8_t element_type)
{
    return {0x06, 0x0E, 0x2B, 0x34, 0x01,      0x02, 0x01,         0x01,
            0x0D, 0x01, 0x03, 0x01, item_type, 0x01, element_type, 0x01};
}

void klv(ByteWriter& out, const std::array<uint8_t, 16>& key, const Bytes& value)
{
    out.bytes(key);
    out.u8(0x83);
    out.u24be(uint32_t(value.size()));
    out.bytes(value);
}

Uid uid(uint8_t n)
{
    Uid id{};
    id.fill(0xA0);
    id[15] = n;
    return id;
}

struct Set {
    uint8_t kind;
    ByteWriter items;

    void item(uint16_t tag, const Bytes& value)
    {
        items.u16be(tag);
        items.u16be(uint16_t(value.size()));
        items.bytes(value);
    }
    void item(uint16_t tag, const Uid& value) { item(tag, Bytes(value.begin(), value.end())); }
};

Bytes u32(uint32_t v)
{
    ByteWriter w;
    w.u32be(v);
    return std::move(w).take();
}
Bytes u64(uint64_t v)
{
    ByteWriter w;
    w.u64be(v);
    return std::move(w).take();
}
Bytes batch(const std::vector<Uid>& uids)
{
    ByteWriter w;
    w.u32be(uint32_t(uids.size()));
    w.u32be(16);
    for (const Uid& id : uids)
        w.bytes(id);
    return std::move(w).take();
}

void write_set(ByteWriter& out, Set& set)
{
    std::array<uint8_t, 16> key = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01,     0x01,
                                   0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, set.kind, 0x00};
    klv(out, key, set.items.view());
}

/// A package with a picture track and, optionally, a timecode track.
void write_package(ByteWriter& out, const MxfLayout& layout, uint8_t base, uint8_t package_kind,
                   bool descriptor)
{
    const Uid pkg = uid(base), pic_track = uid(base + 1), pic_seq = uid(base + 2), clip = uid(base + 3),
              tc_track = uid(base + 4), tc_seq = uid(base + 5), tc_comp = uid(base + 6);
    const bool with_tc = layout.timecode && package_kind == 0x36;
    std::vector<Uid> tracks = {pic_track};
    if (with_tc)
        tracks.push_back(tc_track);

    Set package{package_kind, {}};
    package.item(0x3C0A, pkg);
    package.item(0x4403, batch(tracks));
    if (descriptor)
        package.item(0x4701, uid(0x7F));
    write_set(out, package);

    Set track{0x3B, {}};
    track.item(0x3C0A, pic_track);
    track.item(0x4801, u32(1));
    ByteWriter rate;
    rate.u32be(layout.rate_num);
    rate.u32be(layout.rate_den);
    track.item(0x4B01, rate.view());
    track.item(0x4B02, u64(0));
    track.item(0x4803, pic_seq);
    write_set(out, track);

    Set sequence{0x0F, {}};
    sequence.item(0x3C0A, pic_seq);
    sequence.item(0x0201, kPictureDataDef);
    if (layout.write_duration)
        sequence.item(0x0202, u64(layout.frames.size()));
    sequence.item(0x1001, batch({clip}));
    write_set(out, sequence);

    Set source_clip{0x11, {}};
    source_clip.item(0x3C0A, clip);
    source_clip.item(0x0201, kPictureDataDef);
    source_clip.item(0x1201, u64(0));
    write_set(out, source_clip);

    if (!with_tc)
        return;
    Set tc{0x3B, {}};
    tc.item(0x3C0A, tc_track);
    tc.item(0x4801, u32(2));
    tc.item(0x4803, tc_seq);
    write_set(out, tc);
    Set tc_sequence{0x0F, {}};
    tc_sequence.item(0x3C0A, tc_seq);
    tc_sequence.item(0x0201, kTimecodeDataDef);
    tc_sequence.item(0x1001, batch({tc_comp}));
    write_set(out, tc_sequence);
    Set component{0x14, {}};
    component.item(0x3C0A, tc_comp);
    component.item(0x1501, u64(layout.timecode->start));
    ByteWriter b;
    b.u16be(layout.timecode->base);
    component.item(0x1502, b.view());
    component.item(0x1503, Bytes{uint8_t(layout.timecode->drop ? 1 : 0)});
    write_set(out, component);
}

Bytes partition_pack(uint64_t this_partition, uint64_t footer, uint64_t header_bytes)
{
    ByteWriter v;
    v.u16be(1);
    v.u16be(3);
    v.u32be(1);
    v.u64be(this_partition);
    v.u64be(0);
    v.u64be(footer);
    v.u64be(header_bytes);
    v.u64be(0);
    v.u32be(0);
    v.u64be(0);
    v.u32be(1);
    v.fill(16, 0); // operational pattern
    v.u32be(0);
    v.u32be(16);
    return std::move(v).take();
}

std::array<uint8_t, 16> partition_key(uint8_t kind, uint8_t status)
{
    std::array<uint8_t, 16> key{};
    std::copy(kPartitionPrefix.begin(), kPartitionPrefix.end(), key.begin());
    key[13] = kind;
    key[14] = status;
    return key;
}

} // namespace

Bytes mxf_anc_element(const std::vector<MxfAncPacket>& packets)
{
    ByteWriter out;
    out.u16be(uint16_t(packets.size()));
    for (const MxfAncPacket& p : packets) {
        const size_t samples = p.words.size() + 3;
        const size_t array = (samples + 3) / 4 * 4;
        out.u16be(p.line);
        out.u8(p.wrapping);
        out.u8(p.coding);
        out.u16be(uint16_t(samples));
        out.u32be(uint32_t(array));
        out.u32be(1);
        out.u8(p.did);
        out.u8(p.sdid);
        out.u8(uint8_t(p.words.size()));
        out.bytes(p.words);
        out.fill(array - samples, 0);
    }
    return std::move(out).take();
}

MxfAncPacket mxf_cdp_packet(const Bytes& cdp)
{
    return MxfAncPacket{9, 0x61, 0x01, cdp};
}

MxfAncPacket mxf_st12_packet(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t frames)
{
    Bytes w(16, 0);
    w[0] = uint8_t((frames % 10) << 4);
    w[2] = uint8_t((frames / 10) << 4);
    w[4] = uint8_t((seconds % 10) << 4);
    w[6] = uint8_t((seconds / 10) << 4);
    w[8] = uint8_t((minutes % 10) << 4);
    w[10] = uint8_t((minutes / 10) << 4);
    w[12] = uint8_t((hours % 10) << 4);
    w[14] = uint8_t((hours / 10) << 4);
    return MxfAncPacket{9, 0x60, 0x60, w};
}

Bytes build_mxf(const MxfLayout& layout)
{
    ByteWriter metadata;
    write_package(metadata, layout, 0x10, 0x36, false);
    write_package(metadata, layout, 0x20, 0x37, true);

    ByteWriter essence;
    for (const MxfFrame& frame : layout.frames) {
        if (frame.system_item)
            klv(essence, essence_key(0x04, 0x01), Bytes(20, 0));
        klv(essence, essence_key(0x15, 0x05), frame.picture);
        if (frame.anc)
            klv(essence, essence_key(0x17, 0x02), *frame.anc);
    }

    ByteWriter fill;
    if (layout.fill_after_partition)
        klv(fill, kFillKey, Bytes(8, 0));
    const size_t pack_size = 16 + 4 + partition_pack(0, 0, 0).size();
    const uint64_t header_bytes = layout.header_metadata ? metadata.size() : 0;
    const uint64_t footer_at = pack_size + fill.size() + header_bytes + essence.size();

    ByteWriter out;
    klv(out, partition_key(0x02, layout.header_status),
        partition_pack(0, layout.announced_footer.value_or(layout.footer ? footer_at : 0), header_bytes));
    out.bytes(fill.view());
    if (layout.header_metadata)
        out.bytes(metadata.view());
    out.bytes(essence.view());
    if (layout.footer) {
        klv(out, partition_key(0x04, 0x04),
            partition_pack(footer_at, footer_at, layout.footer_metadata ? metadata.size() : 0));
        if (layout.footer_metadata)
            out.bytes(metadata.view());
    }
    return std::move(out).take();
}

} // namespace orv::test
