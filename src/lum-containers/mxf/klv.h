#pragma once
/// The lowest layer of the MXF reader (SMPTE ST 377-1): KLV triplets found at
/// byte offsets of a positioned input, their BER-coded lengths, and the
/// partition packs that divide a file into header, body and footer.
///
/// Everything above this module addresses the file as a sequence of `Klv`
/// headers; values are read only by whoever needs them. All integers are
/// big-endian. Failures are `ContainerError` values whose labels and messages
/// reach the operator through the error's display text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-base/result.h"
#include "lum-containers/io.h"

namespace lum::mxf {

using Key = io::Key16;
using Ul = Key;

/// Each byte as two lower-case hex digits joined by "." (16 bytes give 47
/// characters); how notes and messages name keys, labels and element numbers.
std::string format_ul(ByteView bytes);

} // namespace lum::mxf

namespace lum::mxf::klv {

/// One KLV header. The value starts at `value_offset()` and the next KLV at
/// `end()`.
struct Klv {
    Key key{};
    uint64_t offset = 0;  ///< Input offset of the first key byte.
    uint64_t length = 0;  ///< The value length.
    uint8_t ber_size = 1; ///< Bytes of the BER length field, 1 to 9.

    uint64_t value_offset() const { return offset + 16 + ber_size; }
    uint64_t end() const { return value_offset() + length; }
};

struct BerLength {
    uint64_t length = 0;
    uint8_t size = 1;
};

/// The BER length at the start of `bytes`: the short form below 0x80, or
/// 0x80 | n followed by n big-endian bytes (n from 1 to 8).
Result<BerLength, ContainerError> decode_ber_length(ByteView bytes);

/// The key and length of the KLV at `offset`, with one read of at most 25
/// bytes; the value is not read. `end` bounds the region being walked and
/// must not exceed the input's length.
Result<Klv, ContainerError> read_klv(io::Reader& input, uint64_t offset, uint64_t end);

/// The KLV fill item (either registry version): 06 0E 2B 34 .. .. .. .. 03 01 02 10 01.
bool is_fill_key(const Key& key);

} // namespace lum::mxf::klv

namespace lum::mxf {

enum class PartitionKind : uint8_t {
    Header = 0x02,
    Body = 0x03,
    Footer = 0x04,
};

/// "header", "body" or "footer".
std::string_view to_string(PartitionKind kind);

/// Partition pack keys: these 13 bytes, then the kind, the status and a byte
/// that is not examined.
inline constexpr std::array<uint8_t, 13> kPartitionKeyPrefix = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01,
                                                                0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};
inline constexpr size_t kPartitionKindByte = 13;
inline constexpr size_t kPartitionStatusByte = 14;
/// Status byte of a closed and complete partition.
inline constexpr uint8_t kClosedComplete = 0x04;

/// The partition kind of a partition pack key; nothing for any other key.
std::optional<PartitionKind> partition_kind(const Key& key);

struct PartitionPack {
    PartitionKind kind = PartitionKind::Header;
    uint8_t status = 0; ///< Key byte 14 as found: open or closed, complete or not.
    uint16_t major_version = 0;
    uint16_t minor_version = 0;
    uint32_t kag_size = 0;
    uint64_t this_partition = 0;
    uint64_t footer_partition = 0;
    uint64_t header_byte_count = 0;
    uint64_t index_byte_count = 0;
    uint32_t body_sid = 0;
    Ul operational_pattern{};
    std::vector<Ul> essence_containers;
};

struct Partition {
    klv::Klv klv;
    PartitionPack pack;
};

/// The KLV at `offset` must be a partition pack; its value (its first 64 KiB
/// at most) is read and parsed.
Result<Partition, ContainerError> read_partition_at(io::Reader& input, uint64_t offset, uint64_t end);

/// Parses a partition pack value already in memory.
Result<PartitionPack, ContainerError> read_partition_pack(const Key& key, ByteView value);

/// `count` consecutive 16-byte items; the first that does not fit fails with
/// the cursor's error.
Result<std::vector<Key>, ContainerError> read_key_batch(io::ByteCursor& cursor, uint32_t count);

} // namespace lum::mxf
