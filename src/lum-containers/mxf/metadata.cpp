/*
 * Turns the header metadata block of an MXF partition into a map of local sets and follows the
 * references between them. read_header_metadata finds and loads the block, then
 * parse_header_metadata walks its KLVs, splits each local set into items and files it under its
 * instance UID. On that map a caller takes an item with LocalSet::find and hands it to resolve, or
 * expands a batch with reference_batch or package_tracks. Returned set pointers point into the
 * map, so it must outlive them and keep those entries.
 */
#include "lum-containers/mxf/metadata.h"

#include <algorithm>
#include <random>

#include <fmt/format.h>

namespace lum::mxf::metadata {
namespace {

constexpr size_t kKeySize = 16;
constexpr size_t kSetKindByte = 14;
constexpr size_t kUidSize = 16;
constexpr size_t kBatchHeader = 8;

/// A hash seed drawn once per process, so that crafted UIDs cannot line up
/// in one bucket.
uint64_t process_seed()
{
    static const uint64_t seed = [] {
        std::random_device device;
        return uint64_t(device()) << 32 | device();
    }();
    return seed;
}

/// Items while more than 3 bytes remain; returns the count of leftover bytes.
Result<size_t, ContainerError> parse_items(ByteView value, std::vector<Item>& items)
{
    io::ByteCursor in(value, "local set");
    // An item header alone takes 4 bytes, so fewer cannot start another item. A length that runs
    // past the value fails the whole set.
    while (in.remaining() > 3) {
        Item item;
        item.tag = TRY(in.read_u16_be());
        const uint16_t length = TRY(in.read_u16_be());
        const ByteView bytes = TRY(in.read_bytes(length));
        item.value.assign(bytes.begin(), bytes.end());
        items.push_back(std::move(item));
    }
    return size_t(in.remaining());
}

} // namespace

const Item* LocalSet::find(uint16_t wanted) const
{
    for (const Item& item : items)
        if (item.tag == wanted)
            return &item;
    return nullptr;
}

size_t UidHash::operator()(const InstanceUid& uid) const
{
    // FNV-1a over the seeded bytes: cheap and good enough for random UUIDs.
    uint64_t h = 0xCBF29CE484222325ull ^ process_seed();
    for (const uint8_t b : uid) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    return size_t(h ^ (h >> 29));
}

bool is_local_set_key(const Key& key)
{
    return key[0] == 0x06 && key[1] == 0x0E && key[2] == 0x2B && key[3] == 0x34 && key[4] == 0x02 &&
           key[5] == 0x53;
}

Result<HeaderMetadata, ContainerError> parse_header_metadata(ByteView bytes)
{
    HeaderMetadata header;
    uint64_t p = 0;
    // The size test comes first because the subtraction would wrap on a block under 17 bytes. A
    // tail too short for a key and one length byte is ignored.
    while (bytes.size() >= kKeySize + 1 && p <= bytes.size() - (kKeySize + 1)) {
        Key key;
        std::copy_n(bytes.begin() + p, kKeySize, key.begin());
        const auto ber = TRY(klv::decode_ber_length(bytes.subspan(size_t(p + kKeySize))));
        const uint64_t value_start = p + kKeySize + ber.size;
        // Cannot wrap: decode_ber_length has already made sure that the whole length field lies
        // within the block.
        const uint64_t room = bytes.size() - value_start;
        if (ber.length > room)
            return fail(ContainerError::invalid("header metadata", fmt::format("KLV at {} overruns", p)));
        const uint64_t next = value_start + ber.length;
        if (is_local_set_key(key)) {
            LocalSet set;
            set.kind = key[kSetKindByte];
            // Leftover bytes at the end of a set are tolerated here, unlike in parse_local_set,
            // but an item that overruns its set fails the whole block.
            TRY(parse_items(bytes.subspan(size_t(value_start), size_t(ber.length)), set.items));
            const Item* uid = set.find(tag::kInstanceUid);
            if (uid && uid->value.size() == kUidSize) {
                InstanceUid id;
                // The UID is copied out before the set is moved, since `uid` points into the set's
                // own items.
                std::copy_n(uid->value.begin(), kUidSize, id.begin());
                header.insert_or_assign(id, std::move(set));
            }
        }
        p = next;
    }
    return header;
}

Result<std::vector<Item>, ContainerError> parse_local_set(ByteView value)
{
    std::vector<Item> items;
    const size_t leftover = TRY(parse_items(value, items));
    if (leftover != 0)
        return fail(ContainerError::invalid("local set", "trailing bytes"));
    return items;
}

std::vector<InstanceUid> reference_batch(const LocalSet& set, uint16_t wanted)
{
    std::vector<InstanceUid> refs;
    const Item* item = set.find(wanted);
    if (!item || item->value.size() < kBatchHeader)
        return refs;
    const uint32_t count = load_u32be(item->value.data());
    const uint32_t size = load_u32be(item->value.data() + 4);
    if (size != kUidSize || count == 0)
        return refs;
    const size_t fits = (item->value.size() - kBatchHeader) / kUidSize;
    // A batch that claims 3 items in a 48-byte value has (48 - 8) / 16 = 2 whole ones, so 2 are
    // returned.
    const size_t n = std::min<size_t>(count, fits);
    refs.resize(n);
    for (size_t i = 0; i < n; ++i)
        std::copy_n(item->value.begin() + kBatchHeader + i * kUidSize, kUidSize, refs[i].begin());
    return refs;
}

std::vector<const LocalSet*> package_tracks(const HeaderMetadata& header, const LocalSet& package)
{
    std::vector<const LocalSet*> tracks;
    const Item* item = package.find(tag::kTracks);
    if (!item || item->value.size() < kBatchHeader)
        return tracks;
    const uint32_t count = load_u32be(item->value.data());
    const uint32_t size = load_u32be(item->value.data() + 4);
    if (count == 0 || size == 0)
        return tracks;
    const uint64_t n = std::min<uint64_t>(count, (item->value.size() - kBatchHeader) / size);
    if (size != kUidSize)
        return tracks;
    for (uint64_t i = 0; i < n; ++i) {
        InstanceUid id;
        std::copy_n(item->value.begin() + kBatchHeader + i * kUidSize, kUidSize, id.begin());
        const auto found = header.find(id);
        // UIDs that name no set, or a set of another kind, are dropped silently, so the result can
        // be shorter than the batch.
        if (found != header.end() && found->second.kind == kind::kTrack)
            tracks.push_back(&found->second);
    }
    return tracks;
}

// Accepts the direct result of find(), null included. The kind of the set found is not checked,
// which leaves that to the caller.
const LocalSet* resolve(const HeaderMetadata& header, const Item* reference)
{
    if (!reference || reference->value.size() != kUidSize)
        return nullptr;
    InstanceUid id;
    std::copy_n(reference->value.begin(), kUidSize, id.begin());
    const auto found = header.find(id);
    return found == header.end() ? nullptr : &found->second;
}

} // namespace lum::mxf::metadata

namespace lum::mxf {
namespace {

/// Header metadata larger than this is refused rather than read.
constexpr uint64_t kMaxHeaderMetadata = 0x4000000;

} // namespace

Result<metadata::HeaderMetadata, ContainerError>
read_header_metadata(io::Reader& input, const Partition& partition, uint64_t end)
{
    const uint64_t count = partition.pack.header_byte_count;
    if (count == 0)
        return metadata::HeaderMetadata{};
    if (count > kMaxHeaderMetadata)
        return fail(ContainerError::invalid("header metadata", fmt::format("{} bytes", count)));
    uint64_t start = partition.klv.end();
    // The loop ends because each KLV lies beyond the one before; fill that runs right up to `end`
    // makes read_klv fail as truncated.
    for (;;) {
        const klv::Klv klv = TRY(klv::read_klv(input, start, end));
        if (!klv::is_fill_key(klv.key))
            break;
        start = klv.end();
    }
    const uint64_t room = end > start ? end - start : 0;
    // A byte count that reaches past `end` is not an error in itself: the block is cut to the
    // bytes there and the parser works on those.
    const Bytes block = TRY(io::read_at(input, start, std::min(room, count)));
    return metadata::parse_header_metadata(block);
}

} // namespace lum::mxf
