/*
 * Walks the KLV elements of an MXF file from the first byte to the last, records partitions, index
 * segments and content packages by byte offset, and then adds the rate, start timecode and ANC
 * track from the header metadata. The walk of each partition returns the offset where it stopped,
 * and the next partition pack or random index pack is read from there. Packages of all partitions
 * go into one list, in which each partition holds a range. The header facts come last because
 * their checks compare against the packages, body SID and index edit unit size found before.
 * Layouts the walk refuses end the analysis with an error.
 */
#include "lum-containers/mxf/embed/analysis.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "lum-containers/mxf/embed/packages.h"
#include "lum-containers/mxf/embed/write.h"
#include "lum-containers/mxf/timing.h"

namespace lum::mxf::embed {
namespace {

using metadata::HeaderMetadata;
using metadata::LocalSet;
namespace tag = metadata::tag;

// Ceilings for sizes that the file itself declares. Partition packs, header and index areas and
// ANC values are checked against them before they are read, so that a corrupt length ends in an
// error and not in a huge allocation.
constexpr uint64_t kMaxPackValue = 65536;
constexpr uint64_t kMaxAreaBytes = 64ull << 20;
constexpr uint64_t kMaxAncValue = 1ull << 20;
constexpr uint32_t kMaxKag = 1u << 20;
// A 16-byte key and the longest BER length: one prefix byte and eight length bytes.
constexpr size_t kKlvHeaderMax = 25;
constexpr size_t kWindow = size_t(64) << 10;

/// Random index pack key (SMPTE ST 377-1).
constexpr Key kRipKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                         0x0D, 0x01, 0x02, 0x01, 0x01, 0x11, 0x01, 0x00};
/// System Metadata Pack of the generic container system item (SMPTE ST 385).
constexpr Key kSystemMetadataPack = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                     0x0D, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00};

// The numeric order matters: `OpenPackage::begins_new` takes a step down in class as the start of
// a new package.
enum class ItemClass : uint8_t { System = 0, Picture = 1, Sound = 2, Data = 3, Compound = 4 };

std::optional<ItemClass> essence_class(const Key& key)
{
    // Bytes 4 to 7 of the key are not compared, so keys that differ there, for instance in the
    // registry version, are classed alike.
    static constexpr std::array<uint8_t, 4> kGc = {0x0D, 0x01, 0x03, 0x01};
    if (key[0] != 0x06 || key[1] != 0x0E || key[2] != 0x2B || key[3] != 0x34 ||
        !std::equal(kGc.begin(), kGc.end(), key.begin() + 8))
        return std::nullopt;
    switch (key[12]) {
    case 0x04:
    case 0x14: return ItemClass::System;
    case 0x05:
    case 0x15: return ItemClass::Picture;
    case 0x06:
    case 0x16: return ItemClass::Sound;
    case 0x07:
    case 0x17: return ItemClass::Data;
    case 0x18: return ItemClass::Compound;
    default: return std::nullopt;
    }
}

bool is_anc_element_key(const Key& key)
{
    // Byte 12 is the item type and byte 14 the element type. The element count and number, bytes
    // 13 and 15, may be anything.
    return key[12] == 0x17 && key[14] == 0x02;
}

bool is_header_partition_key(const Key& key)
{
    return partition_kind(key) == PartitionKind::Header;
}

std::string key_list(const Key& key)
{
    std::string out = "[";
    for (size_t i = 0; i < key.size(); ++i)
        out += fmt::format("{}{:02x}", i ? ", " : "", key[i]);
    return out + "]";
}

/// KLV headers through a 64 KiB read window, so that walking many small
/// elements costs one read per window and stepping over a large one a read.
class HeaderReader {
public:
    HeaderReader(io::Reader& input, uint64_t end) : input_(input), end_(end) {}

    // Parses the key and length and leaves the value unread. The value is checked to end within
    // the file, so callers can step to `end()` of the element without a check of their own.
    ContainerResult<klv::Klv> read(uint64_t offset)
    {
        const uint64_t available = end_ > offset ? end_ - offset : 0;
        // The shortest header is the 16-byte key and one length byte.
        if (available < 17)
            return fail(ContainerError::invalid("KLV", fmt::format("truncated at {}", offset)));
        const size_t want = size_t(std::min<uint64_t>(available, kKlvHeaderMax));
        // A header that straddles the end of the window moves the window to its own start: with
        // 65536 bytes from offset 0, a header at 65520 wants bytes up to 65545 and causes a read
        // at 65520.
        if (offset < window_start_ || offset + want > window_start_ + window_.size())
            TRY(refill(offset, want));
        const ByteView head = ByteView(window_).subspan(size_t(offset - window_start_), want);
        klv::Klv klv;
        std::copy_n(head.begin(), 16, klv.key.begin());
        const klv::BerLength ber = TRY(klv::decode_ber_length(head.subspan(16)));
        const uint64_t header = 16 + ber.size;
        // Comparing the length with the room left avoids adding a 64-bit length to an offset,
        // which could wrap. With 100 bytes available and a 4-byte length field, the room is 80.
        const uint64_t room = available > header ? available - header : 0;
        if (ber.length > room)
            return fail(
                ContainerError::invalid("KLV", fmt::format("value at {} runs past end of file", offset)));
        klv.offset = offset;
        klv.length = ber.length;
        klv.ber_size = ber.size;
        return klv;
    }

private:
    ContainerResult<void> refill(uint64_t offset, size_t want)
    {
        window_ = TRY(io::read_at(input_, offset, std::min<uint64_t>(kWindow, end_ - offset)));
        window_start_ = offset;
        // A short read is an error only when it does not cover the header that was asked for; a
        // window cut short further on still serves.
        if (window_.size() < want)
            return fail(ContainerError(IoError::unexpected_eof()));
        return {};
    }

    io::Reader& input_;
    uint64_t end_;
    Bytes window_;
    uint64_t window_start_ = 0;
};

/// The open content package of the essence walk. One is kept for the
/// whole walk and reused, so that walking a package allocates nothing.
struct OpenPackage {
    bool active = false;
    PackageInfo info;
    // Keys of the elements added to this package so far; a repeat marks the next package.
    std::vector<Key> keys;
    // Class of the element added last, meaningful only while a package is open.
    ItemClass last = ItemClass::System;

    /// Whether an element of `item_class` with `key` begins a new package:
    /// none is open, the class goes down, or the key comes round again.
    bool begins_new(ItemClass item_class, const Key& key) const
    {
        // System, picture, sound, system: the second system element steps down and begins a
        // package. Where each package is a single picture element the class never goes down, and
        // the repeated key splits them. Two sound elements with different keys stay together.
        return !active || item_class < last || std::find(keys.begin(), keys.end(), key) != keys.end();
    }
};

// Holds references to the reader and to the result, both of which must outlive the walk.
struct Walk {
    io::Reader& input;
    HeaderReader headers;
    uint64_t file_length;
    bool replace;
    PayloadKind kind;
    Analysis& out;
    OpenPackage open;
};

// Reads the value of an ANC element in full; for all other essence elements the walk looks at
// headers alone.
ContainerResult<void> summarise_anc(Walk& walk, const klv::Klv& element, PackageInfo& package)
{
    if (element.length > kMaxAncValue)
        return fail(ContainerError::invalid("ANC element", fmt::format("{} bytes", element.length)));
    const Bytes value = TRY(io::read_exact_at(walk.input, element.value_offset(), element.length));
    package.kept = TRY(analyse_anc_element(value, walk.kind));
    return {};
}

// Ends the open package at `at`, the start of the next one or the place where the essence walk
// stopped, so fill behind its last element belongs to it. Without an open package it does nothing,
// and callers need not ask first.
void close_package(Walk& walk, OpenPackage& open, uint64_t at)
{
    if (!open.active)
        return;
    open.info.end = at;
    // The info is moved from here; `begin_package` assigns a fresh one before it is used again.
    walk.out.packages.push_back(std::move(open.info));
    open.active = false;
}

void begin_package(Walk& walk, PartitionInfo& partition, OpenPackage& open, uint64_t q)
{
    // Closing must come before the comparison below: it adds the previous package to the list, so
    // the sizes are equal only for the partition's first package.
    close_package(walk, open, q);
    if (partition.packages_begin == walk.out.packages.size())
        partition.first_package_offset = q;
    open.active = true;
    open.info = PackageInfo{};
    open.info.start = q;
    // Starts at the package's first byte and stays there if no system, picture or sound element
    // follows.
    open.info.insertion_point = q;
    open.keys.clear();
}

/// Records one essence element in the open package.
ContainerResult<void> add_element(Walk& walk, PackageInfo& package, ItemClass item_class,
                                  const klv::Klv& element)
{
    if (item_class == ItemClass::Compound)
        return fail(ContainerError::unsupported("compound items in content packages"));
    if (item_class == ItemClass::Data && is_anc_element_key(element.key)) {
        // A second ANC element with the same key has already begun a new package, so this refuses
        // one whose key differs.
        if (package.anc)
            return fail(ContainerError::unsupported("more than one ANC element per content package"));
        package.anc = AncElement{element.offset, element.end(), element.ber_size};
        if (walk.replace)
            TRY(summarise_anc(walk, element, package));
        return {};
    }
    // What passes this check is system, picture or sound, and the insertion point moves behind
    // each of them. With a picture at 1000 to 5000 and sound up to 6000 it ends at 6000, ahead of
    // any ANC element, since a lower class after data begins a new package.
    if (item_class == ItemClass::Data)
        return fail(ContainerError::unsupported("data elements other than ST 436 ANC (e.g. VBI)"));
    package.insertion_point = element.end();
    // The offset kept is that of the pack's value, not of its key. An empty pack is not recorded,
    // as it has no byte to point at.
    if (element.key == kSystemMetadataPack && element.length > 0)
        package.system_pack = element.value_offset();
    return {};
}

/// The class of an essence element at `q`, refused where essence cannot be.
ContainerResult<ItemClass> element_class(const PartitionInfo& partition, const klv::Klv& element, uint64_t q)
{
    const auto item_class = essence_class(element.key);
    if (!item_class)
        return fail(ContainerError::unsupported(
            fmt::format("KLV {} in the essence at byte {}", key_list(element.key), q)));
    // BodySID 0 declares that a partition carries no essence.
    if (partition.pack.body_sid == 0)
        return fail(
            ContainerError::invalid("MXF", fmt::format("essence in a partition with BodySID 0 at {}", q)));
    return *item_class;
}

/// Walks the essence of one partition from `q`; returns where it stopped.
ContainerResult<uint64_t> walk_essence(Walk& walk, PartitionInfo& partition, uint64_t q)
{
    OpenPackage& open = walk.open;
    partition.packages_begin = walk.out.packages.size();
    partition.first_package_offset = 0;
    while (q < walk.file_length) {
        const klv::Klv element = TRY(walk.headers.read(q));
        // The element that ends the essence is not consumed: its offset is returned and
        // `walk_file` reads it again.
        if (partition_kind(element.key) || element.key == kRipKey)
            break;
        // Fill neither closes a package nor counts as an element of one.
        if (klv::is_fill_key(element.key)) {
            q = element.end();
            continue;
        }
        const ItemClass item_class = TRY(element_class(partition, element, q));
        if (open.begins_new(item_class, element.key))
            begin_package(walk, partition, open, q);
        TRY(add_element(walk, open.info, item_class, element));
        // The key is noted only after `begins_new` has been asked and `begin_package` has cleared
        // the list; noted earlier, an element would match itself.
        open.keys.push_back(element.key);
        open.last = item_class;
        q = element.end();
    }
    // A package never continues into the next partition.
    close_package(walk, open, q);
    partition.packages_end = walk.out.packages.size();
    // A partition without packages gets the offset where its walk stopped in place of a first
    // package.
    if (partition.packages_begin == partition.packages_end)
        partition.first_package_offset = q;
    return q;
}

/// Reads the partition at `p` with its areas; returns where its essence walk stopped.
ContainerResult<uint64_t> walk_partition(Walk& walk, const klv::Klv& pack_klv)
{
    const uint64_t p = pack_klv.offset;
    if (pack_klv.length > kMaxPackValue)
        return fail(ContainerError::invalid("partition pack", fmt::format("{} bytes", pack_klv.length)));
    PartitionInfo partition;
    partition.offset = p;
    partition.pack_key = pack_klv.key;
    partition.pack_ber_size = pack_klv.ber_size;
    partition.pack_value = TRY(io::read_exact_at(walk.input, pack_klv.value_offset(), pack_klv.length));
    partition.pack = TRY(read_partition_pack(pack_klv.key, partition.pack_value));
    // Big-endian fields at fixed places of the pack value: PreviousPartition follows two 16-bit
    // versions, the 32-bit KAG size and the 64-bit ThisPartition, hence byte 16; BodyOffset is at
    // byte 52.
    partition.previous_partition = load_u64be(partition.pack_value.data() + 16);
    partition.body_offset = load_u64be(partition.pack_value.data() + 52);

    uint64_t q = pack_klv.end();
    // Fill behind the pack belongs to the pack area, and the header byte count is measured from
    // the end of that fill.
    while (q < walk.file_length) {
        const klv::Klv fill = TRY(walk.headers.read(q));
        if (!klv::is_fill_key(fill.key))
            break;
        q = fill.end();
    }
    partition.header_start = q;
    partition.pack_area = q - p;
    partition.header_byte_count = partition.pack.header_byte_count;
    partition.index_byte_count = partition.pack.index_byte_count;
    // Bounding both counts first keeps the sums below from wrapping. With the header at 1024,
    // 16384 header bytes and 4096 index bytes, the index starts at 17408 and the essence at 21504.
    if (partition.header_byte_count > kMaxAreaBytes || partition.index_byte_count > kMaxAreaBytes)
        return fail(ContainerError::invalid("partition pack", "header or index byte count too large"));
    partition.index_start = partition.header_start + partition.header_byte_count;
    partition.essence_start = partition.index_start + partition.index_byte_count;
    if (partition.essence_start > walk.file_length)
        return fail(ContainerError::invalid("partition pack", "byte counts run past the end of the file"));
    if (partition.index_byte_count != 0) {
        const Bytes area =
            TRY(io::read_exact_at(walk.input, partition.index_start, partition.index_byte_count));
        partition.index_items = TRY(split_index_area(area));
    }
    // The essence walk fills in the partition's package range, so the partition joins the list
    // only afterwards.
    const uint64_t stop = TRY(walk_essence(walk, partition, partition.essence_start));
    walk.out.partitions.push_back(std::move(partition));
    return stop;
}

ContainerResult<void> walk_file(Walk& walk)
{
    const klv::Klv first = TRY(walk.headers.read(0));
    if (!is_header_partition_key(first.key))
        return fail(ContainerError::unsupported("MXF with a run-in (no header partition at byte 0)"));
    uint64_t p = 0;
    while (p < walk.file_length) {
        const klv::Klv klv = TRY(walk.headers.read(p));
        if (klv.key == kRipKey) {
            // The random index pack has to be the very last element. A file without one ends when
            // the walk reaches the file length.
            if (klv.end() != walk.file_length)
                return fail(ContainerError::invalid("MXF", "data after the random index pack"));
            walk.out.ends_with_rip = true;
            walk.out.rip_offset = p;
            return {};
        }
        p = TRY(walk_partition(walk, klv));
    }
    return {};
}

ContainerResult<void> check_body_sids(Analysis& analysis)
{
    std::optional<uint32_t> sid;
    for (const PartitionInfo& partition : analysis.partitions) {
        // Partitions without packages, such as those with metadata or index alone, have no say in
        // which stream is the essence.
        if (partition.packages_begin == partition.packages_end)
            continue;
        if (sid && *sid != partition.pack.body_sid)
            return fail(ContainerError::unsupported("more than one essence stream (BodySID)"));
        sid = partition.pack.body_sid;
    }
    analysis.body_sid = sid.value_or(0);
    return {};
}

/// A clip-wrapped file holds its whole essence in one element, which the
/// walk would take for one content package: adding a single caption to it
/// would pass for an embed. A constant-rate index whose edit unit size is
/// not the package size, or a picture track longer than the packages found,
/// shows it.
ContainerResult<void> refuse_clip_wrapping(const Analysis& analysis, const PictureTiming& timing)
{
    // A package's length includes the fill behind it, so for a count of 250000 an element of
    // 249000 bytes followed by 1000 bytes of fill matches.
    if (analysis.edit_unit_byte_count) {
        for (const PackageInfo& package : analysis.packages) {
            if (package.end - package.start != *analysis.edit_unit_byte_count)
                return fail(ContainerError::unsupported(
                    fmt::format("a content package of {} bytes where the index counts {} bytes per edit unit "
                                "(clip-wrapped essence?); only frame-wrapped MXF can carry captions",
                                package.end - package.start, *analysis.edit_unit_byte_count)));
        }
    }
    // One package is legitimate for a track of one edit unit, and a track of unknown duration is
    // let through.
    if (analysis.packages.size() == 1 && timing.duration && *timing.duration > 1)
        return fail(ContainerError::unsupported(
            fmt::format("one content package for a picture track of {} edit units (clip-wrapped essence?); "
                        "only frame-wrapped MXF can carry captions",
                        *timing.duration)));
    return {};
}

Timecode timecode_from_count(uint64_t frames, bool drop, FrameRate rate)
{
    // The drop-frame flag is set before counting because it changes the labels: at 30000/1001,
    // frame 1800 is 00:01:00;02 with drop-frame and 00:01:00:00 without.
    Timecode zero;
    zero.drop_frame = drop;
    return Timecode::add_frames(zero, frames, rate);
}

} // namespace

bool is_index_segment_key(const Key& key)
{
    static constexpr std::array<uint8_t, 7> kSegment = {0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01};
    // Compares key bytes 8 to 14; byte 15 is left open.
    return metadata::is_local_set_key(key) && std::equal(kSegment.begin(), kSegment.end(), key.begin() + 8);
}

// Splits an index area into its KLVs in file order. Index segments are parsed into items;
// everything else, fill included, is kept as raw bytes with key and length. An empty area gives an
// empty list.
ContainerResult<std::vector<IndexItem>> split_index_area(ByteView bytes)
{
    std::vector<IndexItem> items;
    size_t p = 0;
    while (bytes.size() - p >= 17) {
        const klv::BerLength ber = TRY(klv::decode_ber_length(bytes.subspan(p + 16)));
        const uint64_t value = p + 16 + ber.size;
        // The second test subtracts because the sum of position and length could wrap: in an area
        // of 100 bytes with a value at 20, lengths up to 80 pass.
        if (value > bytes.size() || ber.length > bytes.size() - value)
            return fail(ContainerError::invalid("index table", fmt::format("KLV at {} overruns", p)));
        const size_t end = size_t(value + ber.length);
        Key key{};
        std::copy_n(bytes.begin() + ptrdiff_t(p), 16, key.begin());
        if (is_index_segment_key(key)) {
            IndexSegment segment{
                key, TRY(metadata::parse_local_set(bytes.subspan(size_t(value), size_t(ber.length)))),
                ber.size};
            items.emplace_back(std::move(segment));
        } else {
            items.emplace_back(RawKlv{Bytes(bytes.begin() + ptrdiff_t(p), bytes.begin() + ptrdiff_t(end))});
        }
        p = end;
    }
    // Fewer than 17 bytes are left here, too few for another KLV.
    if (p != bytes.size())
        return fail(ContainerError::invalid("index table", "trailing bytes"));
    return items;
}

std::optional<uint64_t> next_edit_unit_byte_count(const std::vector<PartitionInfo>& partitions)
{
    for (const PartitionInfo& partition : partitions) {
        for (const IndexItem& item : partition.index_items) {
            const auto* segment = std::get_if<IndexSegment>(&item);
            if (!segment)
                continue;
            // A count of zero, which stands for edit units of varying size, is passed over and the
            // search goes on to later segments.
            if (const uint64_t count = metadata::integer_item(segment->items, 0x3F05))
                return count;
        }
    }
    return std::nullopt;
}

bool has_anc_track(const HeaderMetadata& header, const LocalSet& file_package)
{
    for (const LocalSet* track : metadata::package_tracks(header, file_package)) {
        const metadata::Item* number = track->find(tag::kTrackNumber);
        // A track number repeats the last four bytes of its essence element key, so its bytes 0
        // and 2 are the key bytes 12 and 14 that `is_anc_element_key` tests.
        if (number && number->value.size() == 4 && number->value[0] == 0x17 && number->value[2] == 0x02)
            return true;
    }
    return false;
}

ContainerResult<Bytes> read_header_block(io::Reader& input, const Analysis& analysis)
{
    // Takes the first partition in file order that has header metadata; later copies are not
    // consulted.
    for (const PartitionInfo& partition : analysis.partitions)
        if (partition.header_byte_count != 0)
            return io::read_exact_at(input, partition.header_start, partition.header_byte_count);
    return fail(ContainerError::invalid("MXF", "no header metadata"));
}

/// The picture's rate, the start timecode and whether an ANC track is
/// there, from the header metadata.
ContainerResult<void> read_header_facts(io::Reader& input, Analysis& analysis);

ContainerResult<Analysis> analyse(io::Reader& input, uint64_t file_length, bool replace, PayloadKind kind)
{
    Analysis analysis;
    analysis.file_length = file_length;
    analysis.payload_kind = kind;
    Walk walk{input, HeaderReader(input, file_length), file_length, replace, kind, analysis, {}};
    TRY(walk_file(walk));
    TRY(check_body_sids(analysis));
    // Packages exist only within partitions, so past this check `front()` has a partition to
    // return.
    if (analysis.packages.empty())
        return fail(ContainerError::invalid("MXF", "no content packages"));
    analysis.kag_size = analysis.partitions.front().pack.kag_size;
    if (analysis.kag_size > kMaxKag)
        return fail(ContainerError::unsupported(fmt::format("a KAG of {} bytes", analysis.kag_size)));
    // Has to be set before the header facts are read, since the clip-wrapping check there compares
    // every package with it.
    analysis.edit_unit_byte_count = next_edit_unit_byte_count(analysis.partitions);

    TRY(read_header_facts(input, analysis));
    return analysis;
}

ContainerResult<void> read_header_facts(io::Reader& input, Analysis& analysis)
{
    const Bytes block = TRY(read_header_block(input, analysis));
    // Checked by hand rather than with TRY: GCC 12 at -O1 takes the moved
    // error's destructor for a free of a non-heap object.
    auto parsed = metadata::parse_header_metadata(block);
    if (!parsed)
        return fail(std::move(parsed.error()));
    const HeaderMetadata& header = *parsed;
    const PictureTiming timing = picture_timecode_origin(header);
    if (!timing.edit_rate)
        return fail(ContainerError::invalid("MXF", "no picture track edit rate"));
    // Edit rates that `FrameRate` cannot represent are refused, because the timecode arithmetic
    // below depends on the rate.
    const auto rate = FrameRate::from_ratio(timing.edit_rate->num, timing.edit_rate->den);
    if (!rate)
        return fail(ContainerError::unsupported(
            fmt::format("edit rate {}/{}", timing.edit_rate->num, timing.edit_rate->den)));
    analysis.frame_rate = *rate;
    TRY(refuse_clip_wrapping(analysis, timing));
    // Without a timecode in the metadata the start timecode keeps its initial value.
    if (timing.timecode)
        analysis.start_timecode =
            timecode_from_count(timing.timecode->start_timecode, timing.timecode->drop_frame, *rate);
    // The file package is looked up by the body SID that the partitions with packages agreed on.
    if (const LocalSet* file_package = find_file_package(header, analysis.body_sid))
        analysis.has_anc_track = has_anc_track(header, *file_package);
    return {};
}

} // namespace lum::mxf::embed
