#pragma once
/// The reading layer of all container code: the one error value of the
/// container readers, the detected kind of an input, positioned byte sources,
/// and a bounds-checked big-endian cursor over bytes already in memory.
///
/// Container input is always read at absolute offsets: every read of a
/// structure first positions its reader (which drops any buffered bytes), and
/// no buffer for a structure reserves more than 1 MiB before its bytes arrive,
/// whatever size field it was given. A reader or cursor belongs to one thread
/// at a time; only the counting reader's byte counter is shared.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-base/format.h"
#include "lum-base/io_error.h"
#include "lum-base/result.h"
#include "lum-platform/positioned_file.h"

namespace lum {

// ---------------------------------------------------------------------------
// The error of all container code

/// Why a container could not be read or written. The display text is what the
/// operator sees; `debug` is the structural form ("Invalid { what: ... }").
struct ContainerError {
    /// Reading the input failed (open, seek, read, or a short read).
    struct Io {
        IoError error;
    };
    /// A recognised structure is malformed, truncated or out of range. `what`
    /// names the structure ("stbl", "HLS playlist", "MPEG-PS", a cursor label).
    struct Invalid {
        std::string what;
        std::string msg;
    };
    /// The input is not a container that any reader handles.
    struct UnsupportedContainer {
        std::string text;
    };
    /// The container is recognised but uses a feature that is not handled.
    struct Unsupported {
        std::string text;
    };
    /// The input is readable but carries no captions where they were looked for.
    struct NoCaptions {
        std::string text;
    };
    /// Writing an output file failed.
    struct Output {
        IoError error;
    };

    using Value = std::variant<Io, Invalid, UnsupportedContainer, Unsupported, NoCaptions, Output>;
    Value value;

    ContainerError(Io v) : value(std::move(v)) {}
    ContainerError(Invalid v) : value(std::move(v)) {}
    ContainerError(UnsupportedContainer v) : value(std::move(v)) {}
    ContainerError(Unsupported v) : value(std::move(v)) {}
    ContainerError(NoCaptions v) : value(std::move(v)) {}
    ContainerError(Output v) : value(std::move(v)) {}
    /// Every input failure converts into `Io`, so `TRY` passes it up as is.
    ContainerError(IoError error) : value(Io{std::move(error)}) {}

    static ContainerError invalid(std::string_view what, std::string msg)
    {
        return Invalid{std::string(what), std::move(msg)};
    }
    static ContainerError unsupported_container(std::string text)
    {
        return UnsupportedContainer{std::move(text)};
    }
    static ContainerError unsupported(std::string text) { return Unsupported{std::move(text)}; }
    static ContainerError no_captions(std::string text) { return NoCaptions{std::move(text)}; }
    static ContainerError output(IoError error) { return Output{std::move(error)}; }

    template <typename V>
    bool is() const
    {
        return std::holds_alternative<V>(value);
    }
    template <typename V>
    const V* get_if() const
    {
        return std::get_if<V>(&value);
    }

    /// The variant number 0 to 5 in declaration order, except that an `Io`
    /// error of the kind invalid data or unexpected end counts as `Invalid` (1).
    uint8_t category() const;

    /// The operator's text: "invalid {what}: {msg}", "unsupported: {}", ...
    std::string display() const;
    /// The structural text: `Invalid { what: "stbl", msg: "missing stts" }`,
    /// `NoCaptions("...")`, `Io(IoError { kind: UnexpectedEof, text: "..." })`.
    std::string debug() const;

    friend bool operator==(const ContainerError& a, const ContainerError& b);
};

inline std::string to_string(const ContainerError& error)
{
    return error.display();
}

/// A `Result` of container code.
template <typename T>
using ContainerResult = Result<T, ContainerError>;

// ---------------------------------------------------------------------------
// The kind of an input

/// The container recognised from the first bytes of an input.
struct ContainerKind {
    struct Mp4 {
        std::string major_brand; ///< The ftyp major brand, four characters.
        friend bool operator==(const Mp4&, const Mp4&) = default;
    };
    struct Quicktime {
        /// Present only when the file starts with an ftyp box.
        std::optional<std::string> major_brand;
        friend bool operator==(const Quicktime&, const Quicktime&) = default;
    };
    struct Mxf {
        friend bool operator==(const Mxf&, const Mxf&) = default;
    };
    struct MpegTs {
        uint16_t packet_size = 188; ///< 188, or 192 with a 4-byte prefix.
        friend bool operator==(const MpegTs&, const MpegTs&) = default;
    };
    struct MpegPs {
        friend bool operator==(const MpegPs&, const MpegPs&) = default;
    };
    struct Hls {
        friend bool operator==(const Hls&, const Hls&) = default;
    };
    struct Unknown {
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };

    using Value = std::variant<Mp4, Quicktime, Mxf, MpegTs, MpegPs, Hls, Unknown>;
    Value value = Unknown{};

    ContainerKind() = default;
    template <typename V>
    requires std::is_constructible_v<Value, V> ContainerKind(V v) : value(std::move(v)) {}

    template <typename V>
    bool is() const
    {
        return std::holds_alternative<V>(value);
    }
    template <typename V>
    const V* get_if() const
    {
        return std::get_if<V>(&value);
    }

    /// Recognises the container from the first bytes of an input (any length;
    /// callers pass up to 1,024 bytes). Never fails: what it does not know is
    /// `Unknown`.
    static ContainerKind detect(ByteView head);

    /// The operator's text: "MP4 (brand 'isom')", "QuickTime MOV", "MXF",
    /// "MPEG-TS (188-byte packets)", "MPEG-PS", "HLS playlist", "unknown".
    std::string describe() const;
    /// The structural text: `Mp4 { major_brand: "isom" }`,
    /// `Quicktime { major_brand: None }`, `MpegTs { packet_size: 192 }`, `Mxf`.
    std::string debug() const;

    friend bool operator==(const ContainerKind&, const ContainerKind&) = default;
};

inline std::string to_string(const ContainerKind& kind)
{
    return kind.describe();
}

/// Progress of a long container operation (writing or verifying a file):
/// bytes done out of a total, both in the operation's own unit. Called on the
/// operation's thread.
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

namespace io {

// ---------------------------------------------------------------------------
// Positioned byte sources

/// Bytes of a seekable input: a file, a buffered file, a concatenation of
/// segment files. Reads continue from the last position; `seek` sets an
/// absolute position, which may lie beyond the end (reads there return 0).
class Reader {
public:
    virtual ~Reader() = default;

    /// Reads up to `buffer.size()` bytes at the current position and advances
    /// by the count returned; 0 means the end of the input. An `Interrupted`
    /// failure may simply be retried.
    virtual Result<size_t, IoError> read(std::span<uint8_t> buffer) = 0;

    /// Moves to the absolute `offset` and returns it.
    virtual Result<uint64_t, IoError> seek(uint64_t offset) = 0;
};

/// Initial capacity of a buffer whose size comes from the input.
inline constexpr uint64_t kMaxReserve = uint64_t(1) << 20;

/// Reads up to `len` bytes at the absolute `offset` into a new buffer; fewer
/// bytes mean the input ended first. Interrupted reads are repeated; other
/// failures are `Io` and drop what was read.
ContainerResult<Bytes> read_at(Reader& reader, uint64_t offset, uint64_t len);

/// As `read_at`, but a short read is the `Io` error (unexpected end) "wanted
/// {len} bytes at offset {offset}, the input ends after {got}".
ContainerResult<Bytes> read_exact_at(Reader& reader, uint64_t offset, uint64_t len);

/// The same into the caller's buffer, for fixed-size structures read often.
ContainerResult<void> read_exact_at(Reader& reader, uint64_t offset, std::span<uint8_t> out);

/// Fills `out` from the current position, repeating short and interrupted
/// reads; an end of input first is `IoError::unexpected_eof()` ("failed to
/// fill whole buffer"), with the bytes read so far consumed.
Result<void, IoError> read_exact(Reader& reader, std::span<uint8_t> out);

/// An unbuffered local file read at its own position. A broken pipe counts as
/// the end of the input.
class FileReader final : public Reader {
public:
    explicit FileReader(platform::PositionedFile file) : file_(std::move(file)) {}
    static Result<FileReader, IoError> open(const std::filesystem::path& path);

    Result<size_t, IoError> read(std::span<uint8_t> buffer) override;
    Result<uint64_t, IoError> seek(uint64_t offset) override;

    uint64_t position() const { return pos_; }
    Result<uint64_t, IoError> size() const { return file_.size(); }
    const platform::PositionedFile& file() const { return file_; }

private:
    platform::PositionedFile file_;
    uint64_t pos_ = 0;
};

/// `read_at` over an unbuffered file.
ContainerResult<Bytes> read_file_at(FileReader& file, uint64_t offset, uint64_t len);

/// A reader behind a read buffer (1 MiB unless told otherwise). Requests
/// smaller than the buffer fill it once and are served from it; larger ones
/// read directly. Seeking drops the buffered bytes.
class BufferedReader final : public Reader {
public:
    static constexpr size_t kDefaultCapacity = size_t(1) << 20;

    explicit BufferedReader(std::unique_ptr<Reader> inner, size_t capacity = kDefaultCapacity);

    Result<size_t, IoError> read(std::span<uint8_t> buffer) override;
    Result<uint64_t, IoError> seek(uint64_t offset) override;

    /// Skips `n` bytes forward: inside the buffer by moving in it, beyond it
    /// by one seek of the inner reader.
    Result<void, IoError> skip(uint64_t n);
    /// The position of the next byte that `read` returns.
    uint64_t position() const { return pos_; }

    Reader& inner() { return *inner_; }

private:
    std::unique_ptr<Reader> inner_;
    Bytes buffer_;
    size_t begin_ = 0; ///< Next unread byte in `buffer_`.
    size_t end_ = 0;   ///< End of the valid bytes in `buffer_`.
    uint64_t pos_ = 0;
};

/// A shared count of input bytes consumed, for progress shown by another
/// thread. Created at 0 by the wrapper's owner.
using ByteCounter = std::shared_ptr<std::atomic<uint64_t>>;

/// Wraps a reader and keeps `counter` at the position reached: a seek sets it,
/// every read adds the bytes it returned.
class CountingReader final : public Reader {
public:
    CountingReader(std::unique_ptr<Reader> inner, ByteCounter counter)
        : inner_(std::move(inner)), counter_(std::move(counter))
    {
    }

    Result<size_t, IoError> read(std::span<uint8_t> buffer) override;
    Result<uint64_t, IoError> seek(uint64_t offset) override;

    const ByteCounter& counter() const { return counter_; }

private:
    std::unique_ptr<Reader> inner_;
    ByteCounter counter_;
};

/// Wraps a reader that its owner may give up on from another thread: once
/// `stop` is set, every read and seek fails ("reading stopped"), so that a
/// walk through a long programme ends at its next read rather than at the
/// end of the file. `stop` must outlive the reader.
class StoppableReader final : public Reader {
public:
    StoppableReader(std::unique_ptr<Reader> inner, const std::atomic<bool>& stop)
        : inner_(std::move(inner)), stop_(&stop)
    {
    }

    Result<size_t, IoError> read(std::span<uint8_t> buffer) override;
    Result<uint64_t, IoError> seek(uint64_t offset) override;

private:
    std::unique_ptr<Reader> inner_;
    const std::atomic<bool>* stop_;
};

/// A reader over bytes in memory (tests, and structures already read whole).
class MemoryReader final : public Reader {
public:
    explicit MemoryReader(Bytes data) : data_(std::move(data)) {}

    Result<size_t, IoError> read(std::span<uint8_t> buffer) override;
    Result<uint64_t, IoError> seek(uint64_t offset) override;

    const Bytes& data() const { return data_; }

private:
    Bytes data_;
    uint64_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// Parsing bytes in memory

/// A 16-byte key (an SMPTE universal label).
using Key16 = std::array<uint8_t, 16>;

/// Bounds-checked big-endian reads over bytes in memory. A read that does not
/// fit fails with `Invalid { what: <label>, msg: "truncated at byte {pos}" }`
/// and leaves the position where it was. The cursor borrows the bytes and its
/// label, which must outlive it (labels are string literals).
class ByteCursor {
public:
    ByteCursor(ByteView data, std::string_view what) : data_(data), what_(what) {}

    ContainerResult<uint8_t> read_u8();
    ContainerResult<uint16_t> read_u16_be();
    ContainerResult<uint32_t> read_u24_be();
    ContainerResult<uint32_t> read_u32_be();
    ContainerResult<uint64_t> read_u64_be();
    ContainerResult<int16_t> read_i16_be();
    ContainerResult<int32_t> read_i32_be();
    ContainerResult<int64_t> read_i64_be();
    /// The next `n` bytes as a view into the cursor's data.
    ContainerResult<ByteView> read_bytes(uint64_t n);
    /// Skips `n` bytes; 0 always succeeds.
    ContainerResult<void> skip(uint64_t n);

    uint64_t pos() const { return pos_; }
    uint64_t size() const { return data_.size(); }
    uint64_t remaining() const { return data_.size() - pos_; }
    bool at_end() const { return pos_ == data_.size(); }
    ByteView data() const { return data_; }
    /// The bytes from the position to the end.
    ByteView rest() const { return data_.subspan(size_t(pos_)); }
    std::string_view what() const { return what_; }

    /// The truncation error at the current position, for callers that check
    /// a length themselves.
    ContainerError truncated() const;
    /// `Invalid` with this cursor's label and the given message.
    ContainerError invalid(std::string msg) const;

private:
    /// The start of `n` bytes at the position, advancing past them, or the
    /// truncation error.
    ContainerResult<const uint8_t*> take(uint64_t n);

    ByteView data_;
    std::string_view what_;
    uint64_t pos_ = 0;
};

/// 16 raw bytes, as stored.
ContainerResult<Key16> read_key16(ByteCursor& cursor);

/// The keys of a counted batch lying one after another in a cursor. The first
/// failed read goes into the error slot (replacing what it held) and ends the
/// iteration; the caller returns that error if there is one.
class KeyBatch {
public:
    KeyBatch(ByteCursor& cursor, uint32_t count, std::optional<ContainerError>& error)
        : cursor_(cursor), count_(count), error_(error)
    {
    }

    std::optional<Key16> next();

    uint32_t index() const { return index_; }
    uint32_t count() const { return count_; }

private:
    ByteCursor& cursor_;
    uint32_t index_ = 0;
    uint32_t count_;
    std::optional<ContainerError>& error_;
};

// ---------------------------------------------------------------------------
// Offset helpers

/// Relocates an input offset: `starts` (ascending) open the ranges whose
/// shift is the entry of `shifts` at the same index. An `x` below the first
/// start takes the first shift; a missing shift is 0. The sum is clamped to
/// 0 ... 2^64 − 1.
uint64_t shift_offset(std::span<const uint64_t> starts, std::span<const int64_t> shifts, uint64_t x);

/// The number of neighbouring pairs whose second members are spaced
/// differently from their first members (differences modulo 2^64).
uint64_t count_spacing_changes(std::span<const std::pair<uint64_t, uint64_t>> pairs);

} // namespace io

} // namespace lum

LUM_FORMAT_AS_STRING(lum::ContainerError);
LUM_FORMAT_AS_STRING(lum::ContainerKind);
