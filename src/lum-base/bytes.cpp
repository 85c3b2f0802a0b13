/*
 * Serialises integers into a growing vector, reads them back from a span, and converts bytes to
 * and from hexadecimal text. The 32- and 64-bit writes and patches are composed from two calls of
 * half the width, whose order gives the byte order. Multi-byte reads go through `take`, which
 * moves the position only when enough bytes remain, so a field is consumed whole or not at all.
 */
#include "lum-base/bytes.h"

namespace lum {

void ByteWriter::u16be(uint16_t v)
{
    out_.push_back(uint8_t(v >> 8));
    out_.push_back(uint8_t(v));
}

// Bits 24 to 31 of `v` are dropped: 0x01020304 is written as 02 03 04.
void ByteWriter::u24be(uint32_t v)
{
    out_.push_back(uint8_t(v >> 16));
    out_.push_back(uint8_t(v >> 8));
    out_.push_back(uint8_t(v));
}

void ByteWriter::u32be(uint32_t v)
{
    u16be(uint16_t(v >> 16));
    u16be(uint16_t(v));
}

void ByteWriter::u64be(uint64_t v)
{
    u32be(uint32_t(v >> 32));
    u32be(uint32_t(v));
}

void ByteWriter::u16le(uint16_t v)
{
    out_.push_back(uint8_t(v));
    out_.push_back(uint8_t(v >> 8));
}

void ByteWriter::u32le(uint32_t v)
{
    u16le(uint16_t(v));
    u16le(uint16_t(v >> 16));
}

void ByteWriter::u64le(uint64_t v)
{
    u32le(uint32_t(v));
    u32le(uint32_t(v >> 32));
}

// Both bytes must already have been written: `at` throws std::out_of_range past the end instead of
// growing the vector.
void ByteWriter::patch_u16be(size_t offset, uint16_t v)
{
    out_.at(offset) = uint8_t(v >> 8);
    out_.at(offset + 1) = uint8_t(v);
}

void ByteWriter::patch_u32be(size_t offset, uint32_t v)
{
    patch_u16be(offset, uint16_t(v >> 16));
    patch_u16be(offset + 2, uint16_t(v));
}

void ByteWriter::patch_u64be(size_t offset, uint64_t v)
{
    patch_u32be(offset, uint32_t(v >> 32));
    patch_u32be(offset + 4, uint32_t(v));
}

std::optional<ByteView> ByteReader::peek(size_t count) const
{
    // Comparing with `remaining()` instead of adding `count` to `pos_` keeps a huge `count` from
    // wrapping around.
    if (count > remaining())
        return std::nullopt;
    return data_.subspan(pos_, count);
}

std::optional<ByteView> ByteReader::take(size_t count)
{
    auto view = peek(count);
    if (view)
        pos_ += count;
    return view;
}

bool ByteReader::skip(size_t count)
{
    if (count > remaining())
        return false;
    pos_ += count;
    return true;
}

std::optional<uint8_t> ByteReader::u8()
{
    if (empty())
        return std::nullopt;
    return data_[pos_++];
}

namespace {

// Shifts each byte in from the right, so the first ends up highest: 12 34 gives 0x12, then 0x1234.
// With three bytes in a uint32_t the top byte stays zero.
template <typename T>
std::optional<T> read_be(ByteReader& in, size_t width)
{
    auto view = in.take(width);
    if (!view)
        return std::nullopt;
    T v = 0;
    for (uint8_t b : *view)
        v = T(v << 8) | b;
    return v;
}

template <typename T>
std::optional<T> read_le(ByteReader& in, size_t width)
{
    auto view = in.take(width);
    if (!view)
        return std::nullopt;
    T v = 0;
    // Starts at the last byte because it is the most significant: 34 12 gives 0x1234. Testing
    // before the decrement lets the unsigned index reach 0 and still end the loop.
    for (size_t i = width; i-- > 0;)
        v = T(v << 8) | (*view)[i];
    return v;
}

} // namespace

std::optional<uint16_t> ByteReader::u16be()
{
    return read_be<uint16_t>(*this, 2);
}
std::optional<uint32_t> ByteReader::u24be()
{
    return read_be<uint32_t>(*this, 3);
}
std::optional<uint32_t> ByteReader::u32be()
{
    return read_be<uint32_t>(*this, 4);
}
std::optional<uint64_t> ByteReader::u64be()
{
    return read_be<uint64_t>(*this, 8);
}
std::optional<uint16_t> ByteReader::u16le()
{
    return read_le<uint16_t>(*this, 2);
}
std::optional<uint32_t> ByteReader::u32le()
{
    return read_le<uint32_t>(*this, 4);
}
std::optional<uint64_t> ByteReader::u64le()
{
    return read_le<uint64_t>(*this, 8);
}

namespace {

std::string hex(ByteView bytes, const char* digits, bool spaced)
{
    std::string out;
    // Three characters per byte cover the spaced form; the compact form needs two.
    out.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (spaced && i > 0)
            out.push_back(' ');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

} // namespace

std::string to_hex(ByteView bytes)
{
    return hex(bytes, "0123456789ABCDEF", false);
}
std::string to_hex_spaced(ByteView bytes)
{
    return hex(bytes, "0123456789abcdef", true);
}

std::optional<uint8_t> hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return uint8_t(c - '0');
    if (c >= 'a' && c <= 'f')
        return uint8_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return uint8_t(c - 'A' + 10);
    return std::nullopt;
}

std::optional<Bytes> from_hex(std::string_view text)
{
    // Refusing an odd length first keeps `text[i + 1]` below in range. Empty text gives an empty
    // vector, not nullopt.
    if (text.size() % 2 != 0)
        return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        auto hi = hex_digit(text[i]);
        auto lo = hex_digit(text[i + 1]);
        if (!hi || !lo)
            return std::nullopt;
        out.push_back(uint8_t(*hi << 4 | *lo));
    }
    return out;
}

} // namespace lum
