#pragma once
/// Byte helpers shared by every format: one writer that builds big- and
/// little-endian fields into a growing vector, one bounds-checked reader over
/// bytes in memory, and hexadecimal text.
///
/// The reader never throws and never reads out of bounds: every read returns
/// an empty optional when the bytes run out, and a failed read consumes
/// nothing. Format modules turn that into their own error values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lum {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(Bytes initial) : out_(std::move(initial)) {}

    void u8(uint8_t v) { out_.push_back(v); }
    void u16be(uint16_t v);
    void u24be(uint32_t v);
    void u32be(uint32_t v);
    void u64be(uint64_t v);
    void u16le(uint16_t v);
    void u32le(uint32_t v);
    void u64le(uint64_t v);
    void bytes(ByteView v) { out_.insert(out_.end(), v.begin(), v.end()); }
    void text(std::string_view v) { out_.insert(out_.end(), v.begin(), v.end()); }
    void fill(size_t count, uint8_t v) { out_.insert(out_.end(), count, v); }

    /// Overwrites already written bytes, e.g. a length field known only at the end.
    void patch_u8(size_t offset, uint8_t v) { out_.at(offset) = v; }
    void patch_u16be(size_t offset, uint16_t v);
    void patch_u32be(size_t offset, uint32_t v);
    void patch_u64be(size_t offset, uint64_t v);

    size_t size() const { return out_.size(); }
    const Bytes& view() const { return out_; }
    Bytes take() && { return std::move(out_); }

private:
    Bytes out_;
};

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(ByteView data) : data_(data) {}

    std::optional<uint8_t> u8();
    std::optional<uint16_t> u16be();
    std::optional<uint32_t> u24be();
    std::optional<uint32_t> u32be();
    std::optional<uint64_t> u64be();
    std::optional<uint16_t> u16le();
    std::optional<uint32_t> u32le();
    std::optional<uint64_t> u64le();
    /// The next `count` bytes, as a view into the reader's data.
    std::optional<ByteView> take(size_t count);
    /// Like `take`, but does not advance.
    std::optional<ByteView> peek(size_t count) const;
    bool skip(size_t count);

    size_t position() const { return pos_; }
    size_t remaining() const { return data_.size() - pos_; }
    bool empty() const { return pos_ == data_.size(); }
    ByteView rest() const { return data_.subspan(pos_); }
    ByteView data() const { return data_; }

private:
    ByteView data_;
    size_t pos_ = 0;
};

/// Big-endian loads from a span known to be long enough (the caller checked).
inline uint16_t load_u16be(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t load_u32be(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t load_u64be(const uint8_t* p)
{
    return uint64_t(load_u32be(p)) << 32 | load_u32be(p + 4);
}

/// "0A1B…", two upper-case digits per byte, no separators.
std::string to_hex(ByteView bytes);
/// "0a 1b …", lower case, separated by single spaces.
std::string to_hex_spaced(ByteView bytes);
/// Value of one hexadecimal digit, either case.
std::optional<uint8_t> hex_digit(char c);
/// Parses an even number of hexadecimal digits (either case, no separators).
std::optional<Bytes> from_hex(std::string_view text);

} // namespace lum
