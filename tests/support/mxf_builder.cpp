/*
 * Builds a whole MXF file in memory, from the inside out. Items are gathered in a Set, write_set
 * wraps them in a KLV, and the root, package and descriptor writers append those sets to one
 * metadata buffer. build_mxf then fills an essence buffer, noting sizes for the index, and writes
 * the partition packs last, since they state offsets and lengths of the other pieces. Sets refer
 * to each other by instance UIDs computed from fixed numbers, so a number changed in one writer
 * must also change wherever another set names it.
 */
#include "support/mxf_builder.h"

#include <algorithm>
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
constexpr std::array<uint8_t, 16> kDataDataDef = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                                  0x01, 0x03, 0x02, 0x02, 0x03, 0x00, 0x00, 0x00};
/// SMPTE ST 378: OP1a, internal essence, stream file, multi-track.
constexpr std::array<uint8_t, 16> kOp1a = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                           0x0D, 0x01, 0x02, 0x01, 0x01, 0x01, 0x09, 0x00};
/// SMPTE ST 379-1: the generic container label of no particular mapping,
/// for the pictures (stand-in bytes of no coding) and the multiple
/// descriptor over them and the ANC.
constexpr std::array<uint8_t, 16> kGenericContainer = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03,
                                                       0x0D, 0x01, 0x03, 0x01, 0x02, 0x7F, 0x01, 0x00};
/// SMPTE ST 436: frame-wrapped VBI and ANC data.
constexpr std::array<uint8_t, 16> kAncContainer = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x09,
                                                   0x0D, 0x01, 0x03, 0x01, 0x02, 0x0E, 0x00, 0x00};

/// SMPTE ST 385: the system metadata pack of a content package's system item.
constexpr std::array<uint8_t, 16> kSystemItemKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                                    0x0D, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00};

// Bytes 12 to 15 double as the track number: essence_key(0x15, 0x05) ends in 15 01 05 01, which is
// kPictureTrackNumber. Readers pair elements with tracks through these four bytes, so key
// arguments and track numbers have to change together.
std::array<uint8_t, 16> essence_key(uint8_t item_type, uint8_t element_type)
{
    return {0x06, 0x0E, 0x2B, 0x34, 0x01,      0x02, 0x01,         0x01,
            0x0D, 0x01, 0x03, 0x01, item_type, 0x01, element_type, 0x01};
}

// Puts 20 bytes in front of the value: the key, then 0x83, the BER long form for three length
// bytes, then the length. A value can therefore hold at most 16,777,215 bytes. Because the length
// field never shrinks for short values, build_mxf can count on 16 + 4 bytes of overhead.
void klv(ByteWriter& out, const std::array<uint8_t, 16>& key, const Bytes& value)
{
    out.bytes(key);
    out.u8(0x83);
    out.u24be(uint32_t(value.size()));
    out.bytes(value);
}

// Only the last byte varies, so each set in a file needs its own n; two sets with the same n would
// be indistinguishable to a reader resolving references.
Uid uid(uint8_t n)
{
    Uid id{};
    id.fill(0xA0);
    id[15] = n;
    return id;
}

// Collects the items of one metadata set in call order. Nothing reaches the file until the set is
// passed to write_set, or its items to klv, so all items must be added before that.
struct Set {
    uint8_t kind;
    ByteWriter items;

    void item(uint16_t tag, const Bytes& value)
    {
        items.u16be(tag);
        // The length field has 16 bits, so one item holds at most 65,535 bytes. The index entries
        // come closest to this limit, as they grow with the number of frames.
        items.u16be(uint16_t(value.size()));
        items.bytes(value);
    }
    // Uid is a plain 16-byte array, so this overload also takes the labels and data definitions
    // above.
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
// An element count, the element size, then the elements: two UIDs give 8 + 32 = 40 bytes. An empty
// list still writes the 8-byte head with a count of 0.
Bytes batch(const std::vector<Uid>& uids)
{
    ByteWriter w;
    w.u32be(uint32_t(uids.size()));
    w.u32be(16);
    for (const Uid& id : uids)
        w.bytes(id);
    return std::move(w).take();
}

// The set's kind becomes byte 14 of the key. Byte 5, 0x53, declares a local set with 2-byte tags
// and 2-byte lengths, which is the form Set::item writes; the two must stay in step.
void write_set(ByteWriter& out, Set& set)
{
    std::array<uint8_t, 16> key = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01,     0x01,
                                   0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, set.kind, 0x00};
    klv(out, key, set.items.view());
}

/// A package UMID (SMPTE ST 330): the basic 32-byte form with the package's
/// instance UID as its material number.
Bytes umid(const Uid& material)
{
    constexpr std::array<uint8_t, 16> kUmidLabel = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                                                    0x01, 0x01, 0x0D, 0x20, 0x13, 0x00, 0x00, 0x00};
    ByteWriter id;
    id.bytes(kUmidLabel);
    id.bytes(material);
    return std::move(id).take();
}

/// Instance UIDs of the sets outside the packages.
constexpr uint8_t kMaterialBase = 0x10;
// A package takes its base number and the nine after it: the package itself, picture sets at +1 to
// +3, timecode sets at +4 to +6 and ANC sets at +7 to +9. The material package thus covers 0x10 to
// 0x19 and the file package 0x30 to 0x39, clear of the single numbers below.
constexpr uint8_t kFileBase = 0x30;
constexpr uint8_t kPrefaceId = 0x01;
constexpr uint8_t kContentStorageId = 0x02;
constexpr uint8_t kContainerDataId = 0x03;
constexpr uint8_t kDescriptorId = 0x7F;
constexpr uint8_t kPictureDescriptorId = 0x7E;
constexpr uint8_t kAncDescriptorId = 0x7D;
constexpr uint8_t kIndexSegmentId = 0x7C;
/// The index table's stream, when the layout asks for one.
constexpr uint32_t kIndexSid = 2;

/// An essence track of the file package, and its copy in the material
/// package: the track ID the material clip names and the number matching
/// bytes 12 to 15 of the element key.
struct EssenceTrack {
    uint32_t id;
    uint32_t number;
    // A reference, so the array it is bound to must outlive the track; both tracks below use
    // namespace constants.
    const std::array<uint8_t, 16>& data_def;
    // Added to the package's base for the track set; its sequence and source clip take the next
    // two numbers.
    uint8_t uid_offset;
};
constexpr uint32_t kPictureTrackNumber = 0x15010501;
constexpr uint32_t kAncTrackNumber = 0x17010201;
const EssenceTrack kPictureTrack{1, kPictureTrackNumber, kPictureDataDef, 1};
// Track ID 2 and offsets 4 to 6 are left free for the timecode track.
const EssenceTrack kAncTrack{3, kAncTrackNumber, kDataDataDef, 7};

// One frame with ANC is enough. The track lists, descriptors and container labels all ask this
// function, so they agree with each other. build_mxf does not ask it when writing elements, which
// is how a file can carry ANC that its metadata leaves out. With no frames the answer is false.
bool has_anc(const MxfLayout& layout)
{
    return layout.anc_track &&
           std::any_of(layout.frames.begin(), layout.frames.end(), [](const MxfFrame& f) { return f.anc; });
}

Bytes rate_value(const MxfLayout& layout)
{
    ByteWriter rate;
    rate.u32be(layout.rate_num);
    rate.u32be(layout.rate_den);
    return std::move(rate).take();
}

/// A track, its sequence and its one source clip. The material package's
/// clip refers to the file package's track of the same ID; the file
/// package's clip ends the reference chain (a zero source).
void write_essence_track(ByteWriter& out, const MxfLayout& layout, uint8_t base, bool material,
                         const EssenceTrack& essence)
{
    // The same numbers have to come out here as in write_package, which lists the track by base +
    // uid_offset before this function writes it.
    const Uid track_uid = uid(uint8_t(base + essence.uid_offset)),
              seq = uid(uint8_t(base + essence.uid_offset + 1)),
              clip = uid(uint8_t(base + essence.uid_offset + 2));
    Set track{0x3B, {}};
    track.item(0x3C0A, track_uid);
    track.item(0x4801, u32(essence.id));
    // Only the file package's tracks describe stored essence, so the material package's copy gets
    // number 0.
    track.item(0x4804, u32(material ? 0 : essence.number));
    track.item(0x4B01, rate_value(layout));
    track.item(0x4B02, u64(0));
    track.item(0x4803, seq);
    write_set(out, track);

    Set sequence{0x0F, {}};
    sequence.item(0x3C0A, seq);
    sequence.item(0x0201, essence.data_def);
    // The timecode sets and descriptors choose their duration in the same way, so an overriding
    // layout.duration shows up consistently in all of them. Without write_duration the item is
    // left out rather than written as zero.
    if (layout.write_duration)
        sequence.item(0x0202, u64(layout.duration.value_or(layout.frames.size())));
    sequence.item(0x1001, batch({clip}));
    write_set(out, sequence);

    Set source_clip{0x11, {}};
    source_clip.item(0x3C0A, clip);
    source_clip.item(0x0201, essence.data_def);
    if (layout.write_duration)
        source_clip.item(0x0202, u64(layout.duration.value_or(layout.frames.size())));
    source_clip.item(0x1201, u64(0));
    // Has to equal the UMID that write_package gives the file package, umid(uid(kFileBase)), or
    // the reference leads nowhere. The zero source has the same 32 bytes.
    source_clip.item(0x1101, material ? umid(uid(kFileBase)) : Bytes(32, 0));
    source_clip.item(0x1102, u32(material ? essence.id : 0));
    write_set(out, source_clip);
}

/// The material package's timecode track.
void write_timecode_track(ByteWriter& out, const MxfLayout& layout, const Uid& tc_track, uint8_t base)
{
    // The track's own UID, base + 4, comes from the caller, which has already listed it in the
    // package.
    const Uid tc_seq = uid(uint8_t(base + 5)), tc_comp = uid(uint8_t(base + 6));
    Set tc{0x3B, {}};
    tc.item(0x3C0A, tc_track);
    tc.item(0x4801, u32(2));
    tc.item(0x4804, u32(0));
    tc.item(0x4B01, rate_value(layout));
    tc.item(0x4803, tc_seq);
    write_set(out, tc);
    Set tc_sequence{0x0F, {}};
    tc_sequence.item(0x3C0A, tc_seq);
    tc_sequence.item(0x0201, kTimecodeDataDef);
    if (layout.write_duration)
        tc_sequence.item(0x0202, u64(layout.duration.value_or(layout.frames.size())));
    tc_sequence.item(0x1001, batch({tc_comp}));
    write_set(out, tc_sequence);
    Set component{0x14, {}};
    component.item(0x3C0A, tc_comp);
    component.item(0x0201, kTimecodeDataDef);
    if (layout.write_duration)
        component.item(0x0202, u64(layout.duration.value_or(layout.frames.size())));
    // Needs layout.timecode to hold a value; write_package checks that before calling.
    component.item(0x1501, u64(layout.timecode->start));
    ByteWriter b;
    b.u16be(layout.timecode->base);
    component.item(0x1502, b.view());
    component.item(0x1503, Bytes{uint8_t(layout.timecode->drop ? 1 : 0)});
    write_set(out, component);
}

/// A package with a picture track, a timecode track (material package, when
/// the layout has one) and an ANC data track (when any frame has ANC).
void write_package(ByteWriter& out, const MxfLayout& layout, uint8_t base, uint8_t package_kind)
{
    // The kind selects more than the key byte: 0x36 gets the timecode track and clips that point
    // to the file package, while the other kind gets the descriptor reference and clips that end
    // the chain.
    const bool material = package_kind == 0x36;
    const bool with_tc = layout.timecode && material;
    const bool with_anc = has_anc(layout);
    const Uid pkg = uid(base), tc_track = uid(uint8_t(base + 4));
    // Each UID listed here must belong to a track written below under the same condition, or the
    // package would name a set that does not exist.
    std::vector<Uid> tracks = {uid(uint8_t(base + kPictureTrack.uid_offset))};
    if (with_tc)
        tracks.push_back(tc_track);
    if (with_anc)
        tracks.push_back(uid(uint8_t(base + kAncTrack.uid_offset)));

    Set package{package_kind, {}};
    package.item(0x3C0A, pkg);
    package.item(0x4401, umid(pkg));
    package.item(0x4403, batch(tracks));
    // Refers to the multiple descriptor, through which the picture and ANC descriptors are
    // reached.
    if (!material)
        package.item(0x4701, uid(kDescriptorId));
    write_set(out, package);

    write_essence_track(out, layout, base, material, kPictureTrack);
    if (with_tc)
        write_timecode_track(out, layout, tc_track, base);
    if (with_anc)
        write_essence_track(out, layout, base, material, kAncTrack);
}

/// The picture the descriptor announces: 1080-line 4:2:2, 8 bits, progressive.
constexpr uint32_t kStoredWidth = 1920;
constexpr uint32_t kStoredHeight = 1080;
constexpr uint8_t kFullFrame = 0;

/// The file package's descriptors: a CDCI picture descriptor for
/// frame-wrapped pictures of no named coding and, with ANC, an ST 436 ANC
/// data descriptor, both under a multiple descriptor.
void write_descriptors(ByteWriter& out, const MxfLayout& layout)
{
    const bool with_anc = has_anc(layout);
    Set multiple{0x44, {}};
    multiple.item(0x3C0A, uid(kDescriptorId));
    multiple.item(0x3001, rate_value(layout));
    multiple.item(0x3004, kGenericContainer);
    std::vector<Uid> subs = {uid(kPictureDescriptorId)};
    // Listed under the same condition as the set is written at the end, so the reference always
    // resolves.
    if (with_anc)
        subs.push_back(uid(kAncDescriptorId));
    multiple.item(0x3F01, batch(subs));
    write_set(out, multiple);

    // Builds the items common to both descriptors and returns the set unwritten, so that the
    // picture can add its own. The track ID ties the descriptor to its file package track, 1 for
    // the picture and 3 for ANC.
    const auto sub = [&](uint8_t kind, uint8_t id, const EssenceTrack& track, const Uid& container) {
        Set descriptor{kind, {}};
        descriptor.item(0x3C0A, uid(id));
        descriptor.item(0x3006, u32(track.id));
        descriptor.item(0x3001, rate_value(layout));
        if (layout.write_duration)
            descriptor.item(0x3002, u64(layout.duration.value_or(layout.frames.size())));
        descriptor.item(0x3004, container);
        return descriptor;
    };
    Set picture = sub(0x28, kPictureDescriptorId, kPictureTrack, kGenericContainer);
    picture.item(0x3203, u32(kStoredWidth));
    picture.item(0x3202, u32(kStoredHeight));
    picture.item(0x320C, Bytes{kFullFrame});
    picture.item(0x3301, u32(8)); // component depth
    picture.item(0x3302, u32(2)); // horizontal subsampling: 4:2:2
    write_set(out, picture);
    if (with_anc) {
        Set anc = sub(0x5C, kAncDescriptorId, kAncTrack, kAncContainer);
        write_set(out, anc);
    }
}

/// The essence containers of the body.
std::vector<Uid> containers(const MxfLayout& layout)
{
    // Used by both the preface and the partition packs, which keeps their label lists equal. The
    // list's length also sets the size of a partition pack.
    std::vector<Uid> out = {kGenericContainer};
    if (has_anc(layout))
        out.push_back(kAncContainer);
    return out;
}

/// Preface, content storage and essence container data, which tie the
/// packages to the body (BodySID 1) for readers that walk the header from
/// its root.
void write_root_sets(ByteWriter& out, const MxfLayout& layout)
{
    Set preface{0x2F, {}};
    preface.item(0x3C0A, uid(kPrefaceId));
    preface.item(0x3B02, u64(0)); // last modified: unknown
    preface.item(0x3B05, Bytes{0x01, 0x03});
    preface.item(0x3B03, uid(kContentStorageId));
    preface.item(0x3B09, kOp1a);
    preface.item(0x3B0A, batch(containers(layout)));
    preface.item(0x3B0B, batch({}));
    write_set(out, preface);

    Set storage{0x18, {}};
    storage.item(0x3C0A, uid(kContentStorageId));
    storage.item(0x1901, batch({uid(kMaterialBase), uid(kFileBase)}));
    storage.item(0x1902, batch({uid(kContainerDataId)}));
    write_set(out, storage);

    Set container{0x23, {}};
    container.item(0x3C0A, uid(kContainerDataId));
    container.item(0x2701, umid(uid(kFileBase)));
    // The stream numbers have to match the rest of the file: kIndexSid is repeated in the index
    // segment and the header partition pack, and body stream 1 in the segment and both packs.
    // Without an index the number is 0.
    container.item(0x3F06, u32(layout.sliced_index ? kIndexSid : 0));
    container.item(0x3F07, u32(1));
    write_set(out, container);
}

// All fields but the label list have a fixed width, so the size depends on the layout alone and
// not on the offsets passed in: 88 bytes plus 16 per label, 104 for picture only and 120 with ANC.
// build_mxf relies on this to measure a pack before it knows the offsets.
Bytes partition_pack(const MxfLayout& layout, uint64_t this_partition, uint64_t footer, uint64_t header_bytes,
                     uint64_t index_bytes = 0)
{
    const std::vector<Uid> labels = containers(layout);
    ByteWriter v;
    v.u16be(1);
    v.u16be(3);
    v.u32be(1);
    v.u64be(this_partition);
    v.u64be(0);
    v.u64be(footer);
    v.u64be(header_bytes);
    v.u64be(index_bytes);
    // An index stream is named only by a partition that really holds index bytes; the footer pack
    // leaves index_bytes at 0.
    v.u32be(index_bytes != 0 ? kIndexSid : 0);
    v.u64be(0);
    v.u32be(1);
    v.bytes(kOp1a);
    v.bytes(batch(labels));
    return std::move(v).take();
}

// The prefix fills bytes 0 to 12, the kind and status follow, and the last byte stays 0. build_mxf
// passes kind 0x02 for the header and 0x04 for the footer.
std::array<uint8_t, 16> partition_key(uint8_t kind, uint8_t status)
{
    std::array<uint8_t, 16> key{};
    std::copy(kPartitionPrefix.begin(), kPartitionPrefix.end(), key.begin());
    key[13] = kind;
    key[14] = status;
    return key;
}

/// SMPTE ST 377-1, 11.2: an index table segment.
constexpr std::array<uint8_t, 16> kIndexSegmentKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                                      0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};

/// One VBR segment over every frame with one slice, which starts at each
/// package's picture element: the system item is slice 0, the picture
/// element slice 1 (index entries: 3 flag bytes, the stream offset and the
/// slice offset).
Bytes sliced_index(const MxfLayout& layout, const std::vector<uint64_t>& package_sizes,
                   const std::vector<uint64_t>& picture_offsets)
{
    ByteWriter deltas;
    deltas.u32be(2);
    // Each delta entry is 1 + 1 + 4 = 6 bytes; this number must follow any change to the loop
    // below.
    deltas.u32be(6);
    for (const uint8_t slice : {0, 1}) {
        deltas.u8(0);
        deltas.u8(slice);
        deltas.u32be(0);
    }
    ByteWriter entries;
    entries.u32be(uint32_t(package_sizes.size()));
    // An entry is 3 + 8 + 4 = 15 bytes. Together with the 8-byte head and the 16-bit item length,
    // this limits an index to 4,368 frames.
    entries.u32be(15);
    uint64_t offset = 0;
    for (size_t i = 0; i < package_sizes.size(); ++i) {
        entries.fill(3, 0);
        // Offsets count from the start of the essence, not of the file. With 40-byte system items
        // and 120-byte picture elements, two packages get the stream offsets 0 and 160, each with
        // the slice offset 40.
        entries.u64be(offset);
        entries.u32be(uint32_t(picture_offsets[i]));
        offset += package_sizes[i];
    }
    ByteWriter rate;
    rate.u32be(layout.rate_num);
    rate.u32be(layout.rate_den);
    // The kind is not used here, because the segment is written under kIndexSegmentKey and not
    // through write_set.
    Set segment{0, {}};
    segment.item(0x3C0A, uid(kIndexSegmentId));
    segment.item(0x3F0B, std::move(rate).take());
    segment.item(0x3F0C, u64(0));
    // The real number of packages, even when layout.duration announces another one elsewhere.
    segment.item(0x3F0D, u64(package_sizes.size()));
    segment.item(0x3F05, u32(0));
    segment.item(0x3F06, u32(kIndexSid));
    segment.item(0x3F07, u32(1));
    segment.item(0x3F08, Bytes{1});
    segment.item(0x3F09, std::move(deltas).take());
    segment.item(0x3F0A, std::move(entries).take());
    ByteWriter out;
    klv(out, kIndexSegmentKey, segment.items.view());
    return std::move(out).take();
}

} // namespace

// Packets are written in the order given; an empty list leaves just a two-byte count of 0.
Bytes mxf_anc_element(const std::vector<MxfAncPacket>& packets)
{
    ByteWriter out;
    out.u16be(uint16_t(packets.size()));
    for (const MxfAncPacket& p : packets) {
        // DID, SDID and the data count are samples too, in addition to the user data words.
        const size_t samples = p.words.size() + 3;
        // Rounded up to a multiple of 4: ten words make 13 samples in an array of 16, with three
        // zero bytes at the end. The sample count stays unpadded, so a reader can tell data from
        // padding.
        const size_t array = (samples + 3) / 4 * 4;
        out.u16be(p.line);
        out.u8(p.wrapping);
        out.u8(p.coding);
        out.u16be(uint16_t(samples));
        out.u32be(uint32_t(array));
        out.u32be(1);
        out.u8(p.did);
        out.u8(p.sdid);
        // One byte, so a packet can describe at most 255 words.
        out.u8(uint8_t(p.words.size()));
        out.bytes(p.words);
        out.fill(array - samples, 0);
    }
    return std::move(out).take();
}

// Wrapping and coding keep their defaults, 1 and 4. The CDP becomes the user data as it is, so it
// can have at most 255 bytes.
MxfAncPacket mxf_cdp_packet(const Bytes& cdp)
{
    return MxfAncPacket{9, 0x61, 0x01, cdp};
}

// Each decimal digit goes into the upper four bits of an even word, units before tens: 29 frames
// give w[0] = 0x90 and w[2] = 0x20. The odd words stay zero. Values are not checked against the
// ranges of a clock.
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
    // Built in a buffer of its own, since its size goes into the pack in front of it and the same
    // bytes may be written again in the footer.
    ByteWriter metadata;
    write_root_sets(metadata, layout);
    write_package(metadata, layout, kMaterialBase, 0x36);
    write_package(metadata, layout, kFileBase, 0x37);
    write_descriptors(metadata, layout);

    ByteWriter essence;
    std::vector<uint64_t> package_sizes;
    std::vector<uint64_t> picture_offsets;
    for (const MxfFrame& frame : layout.frames) {
        // Sizes and offsets are relative to this package and include the 20-byte KLV heads. A
        // frame without a system item gets the picture offset 0.
        const size_t start = essence.size();
        if (frame.system_item)
            klv(essence, kSystemItemKey, Bytes(20, 0));
        picture_offsets.push_back(essence.size() - start);
        klv(essence, essence_key(0x15, 0x05), frame.picture);
        if (frame.anc)
            klv(essence, essence_key(0x17, 0x02), *frame.anc);
        package_sizes.push_back(essence.size() - start);
    }
    const Bytes index = layout.sliced_index ? sliced_index(layout, package_sizes, picture_offsets) : Bytes{};

    ByteWriter fill;
    if (layout.fill_after_partition)
        klv(fill, kFillKey, Bytes(8, 0));
    // Measured on a pack with zero offsets, which is as long as the final one.
    const size_t pack_size = 16 + 4 + partition_pack(layout, 0, 0, 0).size();
    const uint64_t header_bytes = layout.header_metadata ? metadata.size() : 0;
    // Adds up everything written before the footer, in the same order as below. One frame with a
    // system item and a 100-byte picture, without fill, metadata or index, gives 124 + 40 + 120 =
    // 284. A new piece in the output has to be added here as well.
    const uint64_t footer_at = pack_size + fill.size() + header_bytes + index.size() + essence.size();

    ByteWriter out;
    // The fill counts towards the footer position but not towards header_bytes. An
    // announced_footer changes only this pack; the footer pack itself states its real position.
    klv(out, partition_key(0x02, layout.header_status),
        partition_pack(layout, 0, layout.announced_footer.value_or(layout.footer ? footer_at : 0),
                       header_bytes, index.size()));
    out.bytes(fill.view());
    if (layout.header_metadata)
        out.bytes(metadata.view());
    out.bytes(index);
    out.bytes(essence.view());
    if (layout.footer) {
        // Metadata here is independent of the header's, so a file can carry it in both partitions,
        // in either one or in neither.
        klv(out, partition_key(0x04, 0x04),
            partition_pack(layout, footer_at, footer_at, layout.footer_metadata ? metadata.size() : 0));
        if (layout.footer_metadata)
            out.bytes(metadata.view());
    }
    return std::move(out).take();
}

} // namespace orv::test
