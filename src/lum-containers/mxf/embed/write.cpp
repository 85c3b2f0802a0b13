/*
 * Builds the byte sequences that go into a rewritten MXF file and offers small readers for the
 * same structures. Metadata items become a local set in encode_local_set, and encode_set wraps the
 * result in a key and a length through klv, with ber_size_for picking the length form. write_fill
 * returns no buffer but streams to a CountingWriter, whose count moves only with bytes the sink
 * accepted. padded_size and write_fill belong together: a gap that the first leaves must be one
 * that the second can fill.
 */
#include "lum-containers/mxf/embed/write.h"

#include <algorithm>
#include <chrono>
#include <random>

#include <fmt/format.h>

namespace lum::mxf::write {
namespace {

constexpr size_t kFillPiece = 8192;
constexpr uint64_t kBer3Max = 0xFFFFFF;
constexpr size_t kBatchHeader = 8;

// Appends the low n bytes of v, most significant first, so callers choose an n that holds v. With
// v = 0x0102 and n = 3 it appends 00 01 02.
void put_be(Bytes& out, uint64_t v, size_t n)
{
    for (size_t i = n; i-- > 0;)
        out.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

Result<void, IoError> CountingWriter::write_all(ByteView bytes)
{
    if (bytes.empty())
        return {};
    TRY(sink_.write(bytes));
    written_ += bytes.size();
    return {};
}

Bytes ber_length(uint64_t length)
{
    Bytes out;
    if (length <= kBer3Max) {
        out.push_back(0x83);
        put_be(out, length, 3);
    } else {
        out.push_back(0x88);
        put_be(out, length, 8);
    }
    return out;
}

uint8_t ber_size_for(uint64_t length, uint8_t ber_size)
{
    if (ber_size == 1 && length < 0x80)
        return 1;
    // A field of ber_size bytes is one prefix byte and ber_size - 1 length bytes. Asking for 3
    // with a length of 70000 is refused, as 70000 >> 16 is 1, and the fallback below gives 4.
    if (ber_size >= 2 && ber_size <= 9) {
        const unsigned bytes = ber_size - 1u;
        // Eight length bytes hold any uint64_t. Testing that first keeps the shift below 64 bits,
        // where it would be undefined.
        if (bytes >= 8 || length >> (8 * bytes) == 0)
            return ber_size;
    }
    return length <= kBer3Max ? 4 : 9;
}

Bytes klv(const Key& key, ByteView value, uint8_t ber_size)
{
    Bytes out(key.begin(), key.end());
    const uint8_t size = ber_size_for(value.size(), ber_size);
    // In the one-byte form the byte is the length itself, which ber_size_for grants only below
    // 0x80, so the top bit stays clear. Otherwise the first byte is 0x80 plus the number of length
    // bytes, such as 83 for a size of 4.
    if (size == 1) {
        out.push_back(uint8_t(value.size()));
    } else {
        out.push_back(uint8_t(0x80 | (size - 1)));
        put_be(out, value.size(), size - 1u);
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

ContainerResult<void> write_fill(CountingWriter& out, uint64_t total)
{
    if (total == 0)
        return {};
    if (total < kMinFill)
        return fail(ContainerError::invalid("fill item", fmt::format("{} bytes", total)));
    Bytes head(kFillKey.begin(), kFillKey.end());
    uint64_t zeros = 0;
    // The length form decides how many zeros remain, so that header and zeros add up to total. A
    // total of 144 leaves 127 zeros behind a one-byte length; 145 would need 128, so it takes the
    // 20-byte header and 125 zeros.
    if (total - kMinFill <= 127) {
        zeros = total - kMinFill;
        head.push_back(uint8_t(zeros));
    } else if (total - 20 <= kBer3Max) {
        zeros = total - 20;
        head.push_back(0x83);
        put_be(head, zeros, 3);
    } else {
        // 25 is the 16-byte key, the 88 prefix and its eight length bytes.
        zeros = total - 25;
        head.push_back(0x88);
        put_be(head, zeros, 8);
    }
    if (auto w = out.write_all(head); !w)
        return fail(ContainerError::output(std::move(w).error()));
    static constexpr std::array<uint8_t, kFillPiece> kZeros{};
    while (zeros > 0) {
        const size_t n = size_t(std::min<uint64_t>(zeros, kFillPiece));
        if (auto w = out.write_all(ByteView(kZeros.data(), n)); !w)
            return fail(ContainerError::output(std::move(w).error()));
        zeros -= n;
    }
    return {};
}

uint64_t padded_size(uint64_t new_len, uint64_t old_len, uint32_t kag)
{
    // The old room is kept only when the leftover is zero or at least kMinFill, since write_fill
    // rejects a gap of 1 to 16 bytes.
    if (old_len == new_len || old_len >= new_len + kMinFill)
        return old_len;
    if (kag < 2)
        return new_len;
    uint64_t m = (new_len + kag - 1) / kag * kag;
    // Steps on while the gap is too small to fill. With a kag of 512, a new_len of 1000 stays at
    // 1024 with a gap of 24, but 1010 would leave 14 and moves on to 1536.
    while (m != new_len && m - new_len < kMinFill)
        m += kag;
    return m;
}

ContainerResult<Bytes> encode_local_set(const std::vector<metadata::Item>& items)
{
    ByteWriter out;
    for (const metadata::Item& item : items) {
        // The length is written as 16 bits, so a longer value would be cut by the cast below and
        // every later item misread.
        if (item.value.size() > 0xFFFF)
            return fail(ContainerError::invalid("local set", fmt::format("item {:04X} too long", item.tag)));
        out.u16be(item.tag);
        out.u16be(uint16_t(item.value.size()));
        out.bytes(item.value);
    }
    return std::move(out).take();
}

// Each item must be item_size bytes long, because batch_items splits the payload by that number
// alone.
Bytes batch(uint32_t item_size, const std::vector<ByteView>& items)
{
    ByteWriter out;
    out.u32be(uint32_t(items.size()));
    out.u32be(item_size);
    for (const ByteView item : items)
        out.bytes(item);
    return std::move(out).take();
}

ContainerResult<Bytes> append_to_batch(ByteView batch, ByteView item)
{
    if (batch.size() < kBatchHeader)
        return fail(ContainerError::invalid("batch", "shorter than its header"));
    const uint32_t count = load_u32be(batch.data());
    const uint32_t size = load_u32be(batch.data() + 4);
    // The 64-bit product keeps a large count times size from wrapping, and the UINT32_MAX test
    // keeps count + 1 from becoming 0. Trailing bytes are refused too, since the new item would
    // land after them.
    if (item.size() != size || batch.size() != uint64_t(count) * size + kBatchHeader || count == UINT32_MAX)
        return fail(ContainerError::invalid("batch", "item size mismatch"));
    Bytes out(batch.begin(), batch.end());
    ByteWriter patch(std::move(out));
    patch.patch_u32be(0, count + 1);
    patch.bytes(item);
    return std::move(patch).take();
}

Key set_key(uint8_t kind)
{
    return {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, kind, 0x00};
}

ContainerResult<Bytes> set_klv(uint8_t kind, const std::vector<metadata::Item>& items)
{
    return encode_set(set_key(kind), items, 4);
}

ContainerResult<Bytes> encode_set(const Key& key, const std::vector<metadata::Item>& items, uint8_t ber_size)
{
    const Bytes value = TRY(encode_local_set(items));
    return klv(key, value, ber_size);
}

std::array<uint8_t, 16> random_uuid()
{
    // One generator per thread, seeded on that thread's first call, so calls need no lock.
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    std::array<uint8_t, 16> uuid{};
    for (size_t i = 0; i < uuid.size(); i += 8) {
        const uint64_t r = generator();
        for (size_t j = 0; j < 8; ++j)
            uuid[i + j] = uint8_t(r >> (8 * j));
    }
    // Sets the version nibble to 4 and the two variant bits to binary 10; the other 122 bits stay
    // random.
    uuid[6] = uint8_t(0x40 | (uuid[6] & 0x0F));
    uuid[8] = uint8_t(0x80 | (uuid[8] & 0x3F));
    return uuid;
}

std::array<uint8_t, 8> timestamp(int64_t unix_seconds)
{
    if (unix_seconds < 0)
        unix_seconds = 0;
    const int64_t days = unix_seconds / 86400;
    const int64_t secs = unix_seconds % 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    const int64_t z = days + 719468;
    // Years start in March here, which puts the leap day last, and 146097 is the days in 400
    // years. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, so 1 January, with the
    // year 369 + 1600 + 1 = 1970.
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {uint8_t(year >> 8),   uint8_t(year),           uint8_t(month),     uint8_t(day),
            uint8_t(secs / 3600), uint8_t(secs / 60 % 60), uint8_t(secs % 60), 0};
}

std::array<uint8_t, 8> timestamp_now()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return timestamp(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

Bytes utf16be(std::string_view utf8)
{
    Bytes out;
    auto unit = [&](uint32_t u) {
        out.push_back(uint8_t(u >> 8));
        out.push_back(uint8_t(u));
    };
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t b = uint8_t(utf8[i]);
        // U+FFFD stays for a byte that cannot start a sequence, and for a sequence cut off by the
        // end of the text, which is replaced as a whole.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            if (i + len <= utf8.size()) {
                // The mask strips the length marker: for E2 82 AC it is 0x0F, which leaves 2, and
                // the two following bytes bring the value to U+20AC.
                cp = b & (0xFF >> (len + 1));
                for (size_t k = 1; k < len; ++k)
                    cp = cp << 6 | (uint8_t(utf8[i + k]) & 0x3F);
            } else {
                len = utf8.size() - i;
            }
        }
        i += len;
        if (cp >= 0x10000) {
            // Splits the value into a surrogate pair. U+1F600 becomes 0xF600, whose upper bits
            // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            cp -= 0x10000;
            unit(0xD800 | (cp >> 10));
            unit(0xDC00 | (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    unit(0);
    return out;
}

Bytes u32_value(uint32_t v)
{
    Bytes out;
    put_be(out, v, 4);
    return out;
}

Bytes u64_value(uint64_t v)
{
    Bytes out;
    put_be(out, v, 8);
    return out;
}

} // namespace lum::mxf::write

namespace lum::mxf::metadata {

void set_item(std::vector<Item>& items, uint16_t tag, Bytes value)
{
    for (Item& item : items) {
        if (item.tag == tag) {
            item.value = std::move(value);
            return;
        }
    }
    items.push_back(Item{tag, std::move(value)});
}

std::vector<ByteView> batch_items(ByteView batch)
{
    // The views point into batch, so its bytes must outlive the result.
    std::vector<ByteView> out;
    if (batch.size() < 8)
        return out;
    const uint32_t count = load_u32be(batch.data());
    const uint32_t size = load_u32be(batch.data() + 4);
    if (count == 0 || size == 0)
        return out;
    const uint64_t n = std::min<uint64_t>(count, (batch.size() - 8) / size);
    for (uint64_t i = 0; i < n; ++i)
        out.push_back(batch.subspan(size_t(8 + i * size), size));
    return out;
}

size_t count_sets_with_uid(ByteView block, const InstanceUid& uid)
{
    size_t count = 0;
    size_t p = 0;
    // 17 bytes are a key and the shortest length field. An unreadable length or a value running
    // past the block also ends the walk, because the next KLV cannot be located then; the count so
    // far is returned.
    while (block.size() - p >= 17) {
        auto ber = klv::decode_ber_length(block.subspan(p + 16));
        if (!ber)
            break;
        const uint64_t start = p + 16 + ber->size;
        if (ber->length > block.size() - start)
            break;
        Key key{};
        std::copy_n(block.begin() + ptrdiff_t(p), 16, key.begin());
        if (is_local_set_key(key)) {
            auto items = parse_local_set(block.subspan(size_t(start), size_t(ber->length)));
            if (items) {
                for (const Item& item : *items) {
                    if (item.tag == tag::kInstanceUid) {
                        if (item.value.size() == 16 && std::equal(uid.begin(), uid.end(), item.value.begin()))
                            ++count;
                        // The first InstanceUID item settles the matter, so a set counts at most
                        // once.
                        break;
                    }
                }
            }
        }
        p = size_t(start + ber->length);
    }
    return count;
}

uint64_t integer_item(const std::vector<Item>& items, uint16_t wanted)
{
    for (const Item& item : items) {
        if (item.tag != wanted)
            continue;
        const Bytes& v = item.value;
        if (v.size() == 1)
            return v[0];
        if (v.size() == 4)
            return load_u32be(v.data());
        if (v.size() == 8)
            return load_u64be(v.data());
        // The first item with the tag decides even when its length is unusable, so a result of 0
        // can mean absent, of another size or a true zero.
        return 0;
    }
    return 0;
}

} // namespace lum::mxf::metadata
