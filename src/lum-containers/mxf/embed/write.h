#pragma once
/// The writing primitives of the MXF embedder (SMPTE ST 377-1): BER lengths,
/// KLVs, fill items, local sets, batches, instance UIDs and timestamps, and the
/// byte-counting writer through which a new file is produced.
///
/// New KLV lengths are written in the four-byte form 83 xx xx xx unless a
/// caller asks to keep the size of a length field it replaces. A fill item is
/// either absent or at least 17 bytes long.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "lum-base/byte_sink.h"
#include "lum-base/bytes.h"
#include "lum-base/result.h"
#include "lum-containers/io.h"
#include "lum-containers/mxf/klv.h"
#include "lum-containers/mxf/metadata.h"

namespace lum::mxf::write {

/// The smallest fill item: a 16-byte key and a one-byte length of 0.
inline constexpr uint64_t kMinFill = 17;
/// KLV fill item key written (SMPTE ST 377-1, registry version 2).
inline constexpr Key kFillKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02,
                                 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};

/// Writes through a caller's sink and counts the bytes written, so that the
/// writer always knows its offset in the output.
class CountingWriter {
public:
    explicit CountingWriter(ByteSink& sink) : sink_(sink) {}

    /// All of `bytes`, or the sink's first error (nothing is counted then).
    Result<void, IoError> write_all(ByteView bytes);
    uint64_t written() const { return written_; }

private:
    ByteSink& sink_;
    uint64_t written_ = 0;
};

/// 83 xx xx xx when `length` fits in 3 bytes, else 88 and 8 bytes.
Bytes ber_length(uint64_t length);

/// The size of the length field that `klv` writes for `length` when asked
/// for `ber_size`.
uint8_t ber_size_for(uint64_t length, uint8_t ber_size);

/// Key, BER length and value. `ber_size` asks for the size of the length
/// field (1 to 9): honoured when the length fits in it, else the 83/88 forms.
Bytes klv(const Key& key, ByteView value, uint8_t ber_size);

/// One fill item of exactly `total` bytes (0 writes nothing), its zeros
/// written in pieces of at most 8 KiB. 1 to 16 bytes cannot hold a fill
/// item and fail with an `Invalid` error before anything is written; a
/// write failure is an `Output` error.
ContainerResult<void> write_fill(CountingWriter& out, uint64_t total);

/// The room a rewritten region of `new_len` bytes takes where the input had
/// `old_len`: the old room when it fits with no gap or a fillable one, else
/// `new_len` rounded up to the KAG so that any gap can hold a fill item.
uint64_t padded_size(uint64_t new_len, uint64_t old_len, uint32_t kag);

/// Each item as tag u16, length u16, value. An item over 65,535 bytes fails
/// with "item {:04X} too long".
ContainerResult<Bytes> encode_local_set(const std::vector<metadata::Item>& items);

/// count u32, `item_size` u32, then the items concatenated.
Bytes batch(uint32_t item_size, const std::vector<ByteView>& items);

/// The batch with its count raised by one and `item` appended.
ContainerResult<Bytes> append_to_batch(ByteView batch, ByteView item);

/// The local set key 06 0E 2B 34 02 53 01 01 0D 01 01 01 01 01 kk 00.
Key set_key(uint8_t kind);

/// A set with its key, a four-byte length and the encoded items.
ContainerResult<Bytes> set_klv(uint8_t kind, const std::vector<metadata::Item>& items);

/// The same for a set that carries its own key (copied from an input).
ContainerResult<Bytes> encode_set(const Key& key, const std::vector<metadata::Item>& items,
                                  uint8_t ber_size = 4);

/// A random version-4 UUID.
std::array<uint8_t, 16> random_uuid();

/// The current UTC time as an MXF timestamp (year u16, month, day, hour,
/// minute, second, quarter-milliseconds 0).
std::array<uint8_t, 8> timestamp_now();
/// The same for seconds since 1970 (negative counts as 1970-01-01).
std::array<uint8_t, 8> timestamp(int64_t unix_seconds);

/// UTF-16 big-endian code units and a terminating 0x0000.
Bytes utf16be(std::string_view utf8);

/// Helpers for set items.
Bytes u32_value(uint32_t v);
Bytes u64_value(uint64_t v);

} // namespace lum::mxf::write

namespace lum::mxf::metadata {

/// Replaces the value of the first item with `tag`, or appends the item.
void set_item(std::vector<Item>& items, uint16_t tag, Bytes value);

/// The items of a batch: none below 8 bytes, with item size 0 or count 0;
/// otherwise the first min(count, (length − 8) / item size).
std::vector<ByteView> batch_items(ByteView batch);

/// Over the KLVs of a header metadata block, the local sets that parse and
/// whose 16-byte InstanceUID equals `uid`.
size_t count_sets_with_uid(ByteView block, const InstanceUid& uid);

/// The first item with `tag` as an unsigned big-endian number when it is 1,
/// 4 or 8 bytes long; 0 otherwise.
uint64_t integer_item(const std::vector<Item>& items, uint16_t tag);

} // namespace lum::mxf::metadata
