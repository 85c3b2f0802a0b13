/*
 * Decodes the KLV framing of an MXF file and its partition packs, keeping no state between calls.
 * read_klv fetches only a key and its length field, so a walker can step from one Klv to the next
 * through end() and read just the values it wants. read_partition_at builds on it: it requires a
 * partition key, loads the value and passes it to read_partition_pack, whose label batch goes
 * through read_key_batch.
 */
#include "lum-containers/mxf/klv.h"

#include <algorithm>

#include <fmt/format.h>

namespace lum::mxf {
namespace {

constexpr size_t kKeySize = 16;
/// A key and the longest BER length field.
constexpr uint64_t kKlvHeaderMax = 25;
/// A partition pack longer than this is parsed from its start.
constexpr uint64_t kMaxPartitionPackRead = 65536;

constexpr std::array<uint8_t, 4> kSmpteLabelPrefix = {0x06, 0x0E, 0x2B, 0x34};
constexpr std::array<uint8_t, 5> kFillDesignator = {0x03, 0x01, 0x02, 0x10, 0x01};

} // namespace

std::string format_ul(ByteView bytes)
{
    std::string text;
    text.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            text += '.';
        fmt::format_to(std::back_inserter(text), "{:02x}", bytes[i]);
    }
    return text;
}

std::string_view to_string(PartitionKind kind)
{
    switch (kind) {
    case PartitionKind::Header: return "header";
    case PartitionKind::Body: return "body";
    case PartitionKind::Footer: return "footer";
    }
    return "header";
}

std::optional<PartitionKind> partition_kind(const Key& key)
{
    if (!std::equal(kPartitionKeyPrefix.begin(), kPartitionKeyPrefix.end(), key.begin()))
        return std::nullopt;
    // The primer pack and the random index pack share the 13-byte prefix, so a matching prefix
    // alone does not make a partition key.
    switch (key[kPartitionKindByte]) {
    case 0x02: return PartitionKind::Header;
    case 0x03: return PartitionKind::Body;
    case 0x04: return PartitionKind::Footer;
    default: return std::nullopt;
    }
}

Result<PartitionPack, ContainerError> read_partition_pack(const Key& key, ByteView value)
{
    const auto kind = partition_kind(key);
    if (!kind)
        return fail(ContainerError::invalid("partition pack", "not a partition key"));
    // Fields are read in file order through one cursor, so a value that is not kept must still be
    // read, or all later fields shift.
    io::ByteCursor in(value, "partition pack");
    PartitionPack pack;
    pack.kind = *kind;
    pack.status = key[kPartitionStatusByte];
    pack.major_version = TRY(in.read_u16_be());
    pack.minor_version = TRY(in.read_u16_be());
    pack.kag_size = TRY(in.read_u32_be());
    pack.this_partition = TRY(in.read_u64_be());
    TRY(in.read_u64_be()); // PreviousPartition
    pack.footer_partition = TRY(in.read_u64_be());
    pack.header_byte_count = TRY(in.read_u64_be());
    pack.index_byte_count = TRY(in.read_u64_be());
    TRY(in.read_u32_be()); // IndexSID
    TRY(in.read_u64_be()); // BodyOffset
    pack.body_sid = TRY(in.read_u32_be());
    pack.operational_pattern = TRY(io::read_key16(in));
    const uint32_t count = TRY(in.read_u32_be());
    const uint32_t item_size = TRY(in.read_u32_be());
    // An empty batch passes whatever its item size says, since no item will be read with it.
    if (item_size != kKeySize && count != 0)
        return fail(in.invalid(fmt::format("essence container batch item size {}", item_size)));
    pack.essence_containers = TRY(read_key_batch(in, count));
    return pack;
}

Result<std::vector<Key>, ContainerError> read_key_batch(io::ByteCursor& cursor, uint32_t count)
{
    std::vector<Key> keys;
    // The count comes from the file: the cursor's bytes bound the reservation.
    keys.reserve(std::min<uint64_t>(count, cursor.remaining() / kKeySize));
    std::optional<ContainerError> error;
    io::KeyBatch batch(cursor, count, error);
    while (const auto key = batch.next())
        keys.push_back(*key);
    // next() returns nothing both at the end of the batch and on a failure; only `error` tells the
    // two apart.
    if (error)
        return fail(std::move(*error));
    return keys;
}

Result<Partition, ContainerError> read_partition_at(io::Reader& input, uint64_t offset, uint64_t end)
{
    const klv::Klv klv = TRY(klv::read_klv(input, offset, end));
    if (!partition_kind(klv.key))
        return fail(ContainerError::invalid("mxf", fmt::format("no partition pack at byte {}", offset)));
    // The fixed fields take 88 bytes, so the 65,536-byte cap leaves room for 4,090 labels; a pack
    // that claims more fails in read_key_batch.
    const Bytes value =
        TRY(io::read_at(input, klv.value_offset(), std::min(klv.length, kMaxPartitionPackRead)));
    return Partition{klv, TRY(read_partition_pack(klv.key, value))};
}

} // namespace lum::mxf

namespace lum::mxf::klv {

Result<BerLength, ContainerError> decode_ber_length(ByteView bytes)
{
    if (bytes.empty())
        return fail(ContainerError::invalid("BER length", "empty"));
    const uint8_t first = bytes[0];
    if (first < 0x80)
        return BerLength{first, 1};
    const size_t n = first & 0x7F;
    // 0x80 alone announces an indefinite length, and more than 8 bytes would not fit the 64-bit
    // result.
    if (n == 0 || n >= 9)
        return fail(ContainerError::invalid("BER length", fmt::format("unsupported length-of-length {}", n)));
    if (bytes.size() <= n)
        return fail(ContainerError::invalid("BER length", "truncated"));
    // Bytes 83 00 01 00 give n = 3, a length of 256 and a size of 4, the leading byte included.
    uint64_t length = 0;
    for (size_t i = 1; i <= n; ++i)
        length = length << 8 | bytes[i];
    return BerLength{length, uint8_t(n + 1)};
}

Result<Klv, ContainerError> read_klv(io::Reader& input, uint64_t offset, uint64_t end)
{
    const uint64_t available = end > offset ? end - offset : 0;
    if (available < kKeySize + 1)
        return fail(ContainerError::invalid("KLV", fmt::format("truncated at {}", offset)));
    // `end` lies within the input, so the header bytes are all there; an
    // input that ends first is reported as the short read it is.
    std::array<uint8_t, kKlvHeaderMax> head{};
    const size_t want = size_t(std::min(available, kKlvHeaderMax));
    TRY(io::read_exact_at(input, offset, std::span(head).first(want)));
    Klv klv;
    std::copy_n(head.begin(), kKeySize, klv.key.begin());
    // Only the bytes really read are passed on, so a length field cut off by `end` is reported as
    // truncated instead of being completed from the zeros in `head`.
    const BerLength ber = TRY(decode_ber_length(ByteView(head).subspan(kKeySize, want - kKeySize)));
    const uint64_t header = kKeySize + ber.size;
    // Comparing the length with the room left, rather than adding it to the offset, cannot
    // overflow. It also guarantees that end() of the result lies past `offset` but not past `end`,
    // so walks move forward and stay in bounds.
    const uint64_t room = available > header ? available - header : 0;
    if (ber.length > room)
        return fail(ContainerError::invalid("KLV", fmt::format("value at {} runs past end of file", offset)));
    klv.offset = offset;
    klv.length = ber.length;
    klv.ber_size = ber.size;
    return klv;
}

bool is_fill_key(const Key& key)
{
    return std::equal(kSmpteLabelPrefix.begin(), kSmpteLabelPrefix.end(), key.begin()) &&
           std::equal(kFillDesignator.begin(), kFillDesignator.end(), key.begin() + 8);
}

} // namespace lum::mxf::klv
