/*
 * Supplies the byte sources, error texts, container detection and in-memory parsing that container
 * code builds on. Bytes come from a file or from memory through Reader::read, and the wrappers add
 * a buffer, a shared position count or a stop flag by forwarding to the reader they own. The
 * positioned helpers seek first and then loop over short and interrupted reads, while read_exact
 * goes on from the current position. For bytes already in memory, ByteCursor hands out big-endian
 * numbers and views, with its bounds check kept in take().
 */
#include "lum-containers/io.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "lum-base/text.h"

namespace lum {

namespace {

std::string_view kind_name(IoErrorKind kind)
{
    switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::BrokenPipe: return "BrokenPipe";
    case IoErrorKind::Other: return "Other";
    }
    // Reached when `kind` holds a value that no case names.
    return "Other";
}

std::string io_debug(const IoError& error)
{
    return fmt::format("IoError {{ kind: {}, text: {} }}", kind_name(error.kind), lum::quoted(error.text));
}

// Merges several lambdas into one visitor. The using-declaration brings their call operators into
// one overload set; without it the call would be ambiguous between the bases.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

} // namespace

// ---------------------------------------------------------------------------
// ContainerError

uint8_t ContainerError::category() const
{
    if (const auto* io = get_if<Io>()) {
        const IoErrorKind kind = io->error.kind;
        // Damaged or truncated data is reported as 1 like a malformed structure, while other read
        // failures stay 0. An `Output` error is not examined this way and keeps 5 whatever its
        // kind.
        return kind == IoErrorKind::InvalidData || kind == IoErrorKind::UnexpectedEof ? 1 : 0;
    }
    // The number is the position in `Value`, so reordering the alternatives there changes the
    // result.
    return uint8_t(value.index());
}

std::string ContainerError::display() const
{
    return std::visit(
        Overloaded{
            [](const Io& e) { return e.error.text; },
            [](const Invalid& e) { return fmt::format("invalid {}: {}", e.what, e.msg); },
            [](const UnsupportedContainer& e) { return fmt::format("unsupported container: {}", e.text); },
            [](const Unsupported& e) { return fmt::format("unsupported: {}", e.text); },
            [](const NoCaptions& e) { return fmt::format("no captions: {}", e.text); },
            [](const Output& e) { return fmt::format("writing output: {}", e.error.text); },
        },
        value);
}

std::string ContainerError::debug() const
{
    // Doubled braces in the format strings print as single ones. Texts go through `quoted`,
    // whereas display() inserts them as they are.
    return std::visit(
        Overloaded{
            [](const Io& e) { return fmt::format("Io({})", io_debug(e.error)); },
            [](const Invalid& e) {
                return fmt::format("Invalid {{ what: {}, msg: {} }}", lum::quoted(e.what),
                                   lum::quoted(e.msg));
            },
            [](const UnsupportedContainer& e) {
                return fmt::format("UnsupportedContainer({})", lum::quoted(e.text));
            },
            [](const Unsupported& e) { return fmt::format("Unsupported({})", lum::quoted(e.text)); },
            [](const NoCaptions& e) { return fmt::format("NoCaptions({})", lum::quoted(e.text)); },
            [](const Output& e) { return fmt::format("Output({})", io_debug(e.error)); },
        },
        value);
}

bool operator==(const ContainerError& a, const ContainerError& b)
{
    // Must come first: the lambdas below visit `a` and fetch the same alternative from `b`, and
    // std::get throws if `b` holds another one.
    if (a.value.index() != b.value.index())
        return false;
    return std::visit(Overloaded{
                          [&](const ContainerError::Io& e) {
                              const auto& o = std::get<ContainerError::Io>(b.value);
                              return e.error.kind == o.error.kind && e.error.text == o.error.text;
                          },
                          [&](const ContainerError::Invalid& e) {
                              const auto& o = std::get<ContainerError::Invalid>(b.value);
                              return e.what == o.what && e.msg == o.msg;
                          },
                          [&](const ContainerError::UnsupportedContainer& e) {
                              return e.text == std::get<ContainerError::UnsupportedContainer>(b.value).text;
                          },
                          [&](const ContainerError::Unsupported& e) {
                              return e.text == std::get<ContainerError::Unsupported>(b.value).text;
                          },
                          [&](const ContainerError::NoCaptions& e) {
                              return e.text == std::get<ContainerError::NoCaptions>(b.value).text;
                          },
                          [&](const ContainerError::Output& e) {
                              const auto& o = std::get<ContainerError::Output>(b.value);
                              return e.error.kind == o.error.kind && e.error.text == o.error.text;
                          },
                      },
                      a.value);
}

// ---------------------------------------------------------------------------
// ContainerKind

namespace {

// The partition pack key up to its kind byte (SMPTE ST 377-1), then the kind
// of a header partition.
constexpr uint8_t kMxfPartitionKey[13] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01,
                                          0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};
constexpr uint8_t kMxfHeaderPartition = 0x02;

// Top-level atoms that open a QuickTime file without an ftyp.
constexpr std::string_view kQuicktimeAtoms[] = {"free", "mdat", "moov", "pnot", "skip", "wide"};

constexpr uint8_t kTsSync = 0x47;
constexpr uint8_t kPackStart[4] = {0x00, 0x00, 0x01, 0xBA};
constexpr uint8_t kUtf8Bom[3] = {0xEF, 0xBB, 0xBF};
constexpr std::string_view kPlaylistMagic = "#EXTM3U";

bool bytes_equal(ByteView head, size_t at, std::string_view text)
{
    // The length test guards the memcmp, so a head that is too short is simply no match.
    return head.size() >= at + text.size() && std::memcmp(head.data() + at, text.data(), text.size()) == 0;
}

bool bytes_equal(ByteView head, size_t at, std::span<const uint8_t> bytes)
{
    return head.size() >= at + bytes.size() && std::memcmp(head.data() + at, bytes.data(), bytes.size()) == 0;
}

bool sync_at(ByteView head, size_t at)
{
    return head.size() > at && head[at] == kTsSync;
}

std::string printable_brand(ByteView brand)
{
    // Makes the brand printable ASCII with one character per byte: the bytes 'm' 'p' '4' 0x00
    // become "mp4.".
    std::string text;
    for (uint8_t b : brand)
        text.push_back(b >= 0x20 && b <= 0x7E ? char(b) : '.');
    return text;
}

} // namespace

ContainerKind ContainerKind::detect(ByteView head)
{
    // The 13 key bytes are followed by the kind byte at index 13, hence at least 14 bytes.
    if (bytes_equal(head, 0, kMxfPartitionKey) && head.size() >= 14 && head[13] == kMxfHeaderPartition)
        return Mxf{};
    // An ftyp box starts with a 4-byte size, which is not examined, then the type at 4 and the
    // major brand at 8 to 11. Shorter heads fall through to the later tests.
    if (head.size() >= 12 && bytes_equal(head, 4, "ftyp")) {
        if (bytes_equal(head, 8, "qt  "))
            return Quicktime{std::string("qt  ")};
        return Mp4{printable_brand(head.subspan(8, 4))};
    }
    // A known atom type at offset 4 without an ftyp gives QuickTime with no brand, which debug()
    // shows as `None`.
    if (head.size() >= 8)
        for (std::string_view atom : kQuicktimeAtoms)
            if (bytes_equal(head, 4, atom))
                return Quicktime{};
    // Three sync bytes one packet apart are required, since a single 0x47 is also the letter 'G'.
    // This needs at least 377 bytes of head; a shorter one is not recognised as a transport
    // stream.
    if (sync_at(head, 0) && sync_at(head, 188) && sync_at(head, 376))
        return MpegTs{188};
    // The same test behind a 4-byte prefix: 4, 4 + 192 = 196 and 4 + 384 = 388.
    if (sync_at(head, 4) && sync_at(head, 196) && sync_at(head, 388))
        return MpegTs{192};
    if (bytes_equal(head, 0, kPackStart))
        return MpegPs{};
    // A playlist may begin with a UTF-8 byte order mark, in which case the tag is looked for at
    // offset 3.
    const size_t text_start = bytes_equal(head, 0, kUtf8Bom) ? 3 : 0;
    if (bytes_equal(head, text_start, kPlaylistMagic))
        return Hls{};
    return Unknown{};
}

std::string ContainerKind::describe() const
{
    return std::visit(
        Overloaded{
            [](const Mp4& k) { return fmt::format("MP4 (brand '{}')", k.major_brand); },
            [](const Quicktime&) { return std::string("QuickTime MOV"); },
            [](const Mxf&) { return std::string("MXF"); },
            [](const MpegTs& k) { return fmt::format("MPEG-TS ({}-byte packets)", k.packet_size); },
            [](const MpegPs&) { return std::string("MPEG-PS"); },
            [](const Hls&) { return std::string("HLS playlist"); },
            [](const Unknown&) { return std::string("unknown"); },
        },
        value);
}

std::string ContainerKind::debug() const
{
    return std::visit(
        Overloaded{
            [](const Mp4& k) { return fmt::format("Mp4 {{ major_brand: {} }}", lum::quoted(k.major_brand)); },
            [](const Quicktime& k) {
                if (!k.major_brand)
                    return std::string("Quicktime { major_brand: None }");
                return fmt::format("Quicktime {{ major_brand: Some({}) }}", lum::quoted(*k.major_brand));
            },
            [](const Mxf&) { return std::string("Mxf"); },
            [](const MpegTs& k) { return fmt::format("MpegTs {{ packet_size: {} }}", k.packet_size); },
            [](const MpegPs&) { return std::string("MpegPs"); },
            [](const Hls&) { return std::string("Hls"); },
            [](const Unknown&) { return std::string("Unknown"); },
        },
        value);
}

namespace io {

// ---------------------------------------------------------------------------
// Positioned reads

namespace {

/// Reads until `out` is full or the input ends; returns the count read.
Result<size_t, IoError> fill(Reader& reader, std::span<uint8_t> out)
{
    size_t filled = 0;
    while (filled < out.size()) {
        auto n = reader.read(out.subspan(filled));
        if (!n) {
            // Nothing was consumed by an interrupted read, so the same remainder is asked for
            // again.
            if (n.error().kind == IoErrorKind::Interrupted)
                continue;
            return fail(std::move(n).error());
        }
        if (*n == 0)
            break;
        filled += *n;
    }
    return filled;
}

// Builds an `IoError` that converts into `ContainerError::Io`. Its kind, UnexpectedEof, makes
// category() report 1.
ContainerError short_read(uint64_t len, uint64_t offset, uint64_t got)
{
    return IoError{IoErrorKind::UnexpectedEof,
                   fmt::format("wanted {} bytes at offset {}, the input ends after {}", len, offset, got)};
}

} // namespace

ContainerResult<Bytes> read_at(Reader& reader, uint64_t offset, uint64_t len)
{
    TRY(reader.seek(offset));
    Bytes out;
    out.reserve(size_t(std::min(len, kMaxReserve)));
    // Grow as bytes arrive, so that a damaged size field costs at most the
    // bytes that the input really holds.
    while (out.size() < len) {
        // Each step is 1 MiB or the size reached so far, whichever is larger, capped at what is
        // missing. A `len` of 5 MiB is read in steps of 1, 1, 2 and 1 MiB, so large reads need few
        // passes.
        const uint64_t step =
            std::min<uint64_t>(len - out.size(), std::max<uint64_t>(kMaxReserve, out.size()));
        const size_t before = out.size();
        out.resize(before + size_t(step));
        const size_t got = TRY(fill(reader, std::span(out).subspan(before)));
        // Cuts off the zero bytes that the resize added beyond what was read. With `len` at 4 GiB
        // and 10 bytes of input, the result holds 10 bytes after one step.
        out.resize(before + got);
        // fill() returns a short count just at the end of the input, so another pass could bring
        // nothing.
        if (got < step)
            break;
    }
    return out;
}

ContainerResult<Bytes> read_exact_at(Reader& reader, uint64_t offset, uint64_t len)
{
    Bytes out = TRY(read_at(reader, offset, len));
    if (out.size() < len)
        return fail(short_read(len, offset, out.size()));
    return out;
}

ContainerResult<void> read_exact_at(Reader& reader, uint64_t offset, std::span<uint8_t> out)
{
    TRY(reader.seek(offset));
    // Writes straight into the caller's buffer, so after a failure `out` may be partly
    // overwritten.
    const size_t got = TRY(fill(reader, out));
    if (got < out.size())
        return fail(short_read(out.size(), offset, got));
    return {};
}

Result<void, IoError> read_exact(Reader& reader, std::span<uint8_t> out)
{
    // There is no seek here, and the error stays an `IoError` without offset or length in its
    // text.
    const size_t got = TRY(fill(reader, out));
    if (got < out.size())
        return fail(IoError::unexpected_eof());
    return {};
}

ContainerResult<Bytes> read_file_at(FileReader& file, uint64_t offset, uint64_t len)
{
    return read_at(file, offset, len);
}

// ---------------------------------------------------------------------------
// FileReader

Result<FileReader, IoError> FileReader::open(const std::filesystem::path& path)
{
    return FileReader(TRY(platform::PositionedFile::open(path)));
}

Result<size_t, IoError> FileReader::read(std::span<uint8_t> buffer)
{
    // The position is passed with each read and moves on success alone, so a retry after a failure
    // asks for the same bytes.
    auto n = file_.read_at(pos_, buffer);
    if (!n) {
        if (n.error().kind == IoErrorKind::BrokenPipe)
            return size_t(0);
        return fail(std::move(n).error());
    }
    pos_ += *n;
    return *n;
}

Result<uint64_t, IoError> FileReader::seek(uint64_t offset)
{
    // Just records the position without touching the file, so an offset beyond the end is accepted
    // here.
    pos_ = offset;
    return pos_;
}

// ---------------------------------------------------------------------------
// BufferedReader

BufferedReader::BufferedReader(std::unique_ptr<Reader> inner, size_t capacity)
    : inner_(std::move(inner)), buffer_(std::max<size_t>(capacity, 1))
{
}

Result<size_t, IoError> BufferedReader::read(std::span<uint8_t> out)
{
    // Answered without a fill of the buffer. The 0 returned here does not mean the end of the
    // input.
    if (out.empty())
        return size_t(0);
    if (begin_ == end_) {
        // With the buffer drained, a request at least as large as the buffer goes straight to the
        // inner reader, which saves a copy.
        if (out.size() >= buffer_.size()) {
            const size_t n = TRY(inner_->read(out));
            pos_ += n;
            return n;
        }
        // Both indexes are reset before the inner read. If that read fails, the buffer still
        // counts as empty and old bytes are not served again.
        begin_ = end_ = 0;
        end_ = TRY(inner_->read(buffer_));
    }
    // Hands out what is buffered without topping it up: a request for 100 bytes with 30 left
    // returns 30, so callers that need all of them must loop. After a fill that brought nothing,
    // this is 0, the end of the input.
    const size_t n = std::min(out.size(), end_ - begin_);
    std::memcpy(out.data(), buffer_.data() + begin_, n);
    begin_ += n;
    pos_ += n;
    return n;
}

Result<uint64_t, IoError> BufferedReader::seek(uint64_t offset)
{
    // The inner reader stands ahead of `pos_` by the unread bytes, so these no longer fit once it
    // moves. They are dropped even if the target lies inside the buffer.
    begin_ = end_ = 0;
    pos_ = TRY(inner_->seek(offset));
    return pos_;
}

Result<void, IoError> BufferedReader::skip(uint64_t n)
{
    const size_t buffered = end_ - begin_;
    // Skipping exactly the buffered count just empties the buffer; the next read goes on from
    // there without a seek.
    if (n <= buffered) {
        begin_ += size_t(n);
        pos_ += n;
        return {};
    }
    // Counted from `pos_`, not from the inner reader's position. At position 100 with 50 bytes
    // buffered, a skip of 80 seeks to 180 although the inner reader stands at 150. A sum beyond
    // 2^64 - 1 is clamped, not wrapped to a small offset.
    const uint64_t target =
        pos_ > std::numeric_limits<uint64_t>::max() - n ? std::numeric_limits<uint64_t>::max() : pos_ + n;
    TRY(seek(target));
    return {};
}

// ---------------------------------------------------------------------------
// CountingReader

Result<size_t, IoError> CountingReader::read(std::span<uint8_t> buffer)
{
    const size_t n = TRY(inner_->read(buffer));
    // Failed reads have already returned, so they leave the count alone. Relaxed order is enough
    // for a number that is shown as progress and does not announce other data.
    counter_->fetch_add(n, std::memory_order_relaxed);
    return n;
}

Result<uint64_t, IoError> CountingReader::seek(uint64_t offset)
{
    const uint64_t pos = TRY(inner_->seek(offset));
    // Stores rather than adds, so a seek backwards lowers the count.
    counter_->store(pos, std::memory_order_relaxed);
    return pos;
}

// ---------------------------------------------------------------------------
// StoppableReader

namespace {

// The kind is Other and not Interrupted, so the retry loop in fill() gives up and passes the error
// on.
IoError reading_stopped()
{
    return IoError{IoErrorKind::Other, "reading stopped"};
}

} // namespace

Result<size_t, IoError> StoppableReader::read(std::span<uint8_t> buffer)
{
    // The flag is looked at before the inner call, so a read already under way still completes and
    // the next one fails.
    if (stop_->load(std::memory_order_relaxed))
        return fail(reading_stopped());
    return inner_->read(buffer);
}

Result<uint64_t, IoError> StoppableReader::seek(uint64_t offset)
{
    if (stop_->load(std::memory_order_relaxed))
        return fail(reading_stopped());
    return inner_->seek(offset);
}

// ---------------------------------------------------------------------------
// MemoryReader

Result<size_t, IoError> MemoryReader::read(std::span<uint8_t> buffer)
{
    // A seek may have put `pos_` beyond the end; this test also keeps the subtraction below from
    // wrapping.
    if (pos_ >= data_.size())
        return size_t(0);
    const size_t n = std::min<size_t>(buffer.size(), size_t(data_.size() - pos_));
    std::memcpy(buffer.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
}

Result<uint64_t, IoError> MemoryReader::seek(uint64_t offset)
{
    pos_ = offset;
    return pos_;
}

// ---------------------------------------------------------------------------
// ByteCursor

ContainerError ByteCursor::truncated() const
{
    return invalid(fmt::format("truncated at byte {}", pos_));
}

ContainerError ByteCursor::invalid(std::string msg) const
{
    return ContainerError::invalid(what_, std::move(msg));
}

ContainerResult<const uint8_t*> ByteCursor::take(uint64_t n)
{
    // Compared with the bytes left, not as `pos_ + n`, which could overflow for a huge `n` from
    // the input. It relies on `pos_` never passing the size. With 10 bytes and position 8, asking
    // for 4 fails with "truncated at byte 8" and the position stays at 8.
    if (n > data_.size() - pos_)
        return fail(truncated());
    const uint8_t* p = data_.data() + pos_;
    pos_ += n;
    return p;
}

ContainerResult<uint8_t> ByteCursor::read_u8()
{
    return *TRY(take(1));
}
ContainerResult<uint16_t> ByteCursor::read_u16_be()
{
    return load_u16be(TRY(take(2)));
}
ContainerResult<uint32_t> ByteCursor::read_u24_be()
{
    const uint8_t* p = TRY(take(3));
    // The first byte is the most significant: 01 02 03 gives 0x010203, and the top byte of the
    // result stays 0.
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}
ContainerResult<uint32_t> ByteCursor::read_u32_be()
{
    return load_u32be(TRY(take(4)));
}
ContainerResult<uint64_t> ByteCursor::read_u64_be()
{
    return load_u64be(TRY(take(8)));
}
ContainerResult<int16_t> ByteCursor::read_i16_be()
{
    // The bits are reinterpreted as two's complement, so FF FE reads as -2.
    return int16_t(load_u16be(TRY(take(2))));
}
ContainerResult<int32_t> ByteCursor::read_i32_be()
{
    return int32_t(load_u32be(TRY(take(4))));
}
ContainerResult<int64_t> ByteCursor::read_i64_be()
{
    return int64_t(load_u64be(TRY(take(8))));
}

ContainerResult<ByteView> ByteCursor::read_bytes(uint64_t n)
{
    const uint8_t* p = TRY(take(n));
    // No bytes are copied: the view points into the cursor's data and lasts no longer than that
    // data.
    return ByteView(p, size_t(n));
}

ContainerResult<void> ByteCursor::skip(uint64_t n)
{
    TRY(take(n));
    return {};
}

ContainerResult<Key16> read_key16(ByteCursor& cursor)
{
    const ByteView bytes = TRY(cursor.read_bytes(16));
    Key16 key;
    // The key is copied out, so unlike the view it does not depend on the cursor's data
    // afterwards.
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

std::optional<Key16> KeyBatch::next()
{
    // The end of the batch and a failed read both return nullopt, so the caller has to look at the
    // error slot after the loop to tell them apart.
    if (index_ >= count_)
        return std::nullopt;
    // Advanced before the read, so after the first key index() is 1, and a failed read is counted
    // too.
    ++index_;
    auto key = read_key16(cursor_);
    if (!key) {
        // Closing the batch here keeps later calls from reading on. If the third of five keys
        // fails, index() and count() are both 3 afterwards.
        error_ = std::move(key).error();
        // The iteration ends with the first failure.
        count_ = index_;
        return std::nullopt;
    }
    return *key;
}

// ---------------------------------------------------------------------------
// Offset helpers

uint64_t shift_offset(std::span<const uint64_t> starts, std::span<const int64_t> shifts, uint64_t x)
{
    // upper_bound finds the first start above `x`, so the range is the one before it. With starts
    // 100 and 200, `x` = 200 gives p = 2 and index 1, while `x` = 50 gives p = 0 and falls back to
    // index 0.
    const size_t p = size_t(std::upper_bound(starts.begin(), starts.end(), x) - starts.begin());
    const size_t index = p == 0 ? 0 : p - 1;
    const int64_t shift = index < shifts.size() ? shifts[index] : 0;
    if (shift >= 0) {
        const uint64_t up = uint64_t(shift);
        // The comparison is arranged so that it cannot overflow itself; a sum that would wrap
        // gives the largest value instead.
        return x > std::numeric_limits<uint64_t>::max() - up ? std::numeric_limits<uint64_t>::max() : x + up;
    }
    // The magnitude of a negative shift, without overflowing at INT64_MIN.
    const uint64_t down = uint64_t(-(shift + 1)) + 1;
    // Clamped at the start of the file: `x` = 20 with a shift of -30 gives 0.
    return x < down ? 0 : x - down;
}

uint64_t count_spacing_changes(std::span<const std::pair<uint64_t, uint64_t>> pairs)
{
    uint64_t changes = 0;
    // Starts at the second pair, so an empty or single-element list gives 0. The pairs (0,0),
    // (10,5), (20,15) give 1: the first step is 10 against 5, the second 10 against 10.
    for (size_t k = 1; k < pairs.size(); ++k) {
        const uint64_t first = pairs[k].first - pairs[k - 1].first;
        const uint64_t second = pairs[k].second - pairs[k - 1].second;
        if (first != second)
            ++changes;
    }
    return changes;
}

} // namespace io

} // namespace lum
