#pragma once
/// MCC caption files: text files of ancillary data (ANC) packets with time
/// codes, the system's exchange format for CEA-608/708 caption data.
///
/// A file begins with "File Format=MacCaption_MCC V1.0" or "V2.0", then
/// header lines (empty, "//" comments, key=value), then data lines:
///
///     HH:MM:SS:FF[.field] <TAB> payload
///
/// where the payload is one ANC packet (DID, SDID, DC, DC user data words,
/// 8-bit checksum) in hexadecimal, with single letters standing for frequent
/// byte runs (G..O padding triplets, P..R, S, T, U, Z). For caption data the
/// packet is DID 0x61 SDID 0x01 with one CDP (SMPTE 334-2) as its user data.
///
/// This module holds the payload codec, the line parser, a bounded line
/// reader for streaming readers, the whole-file reader, the header values of
/// new files and the file writer. Nothing here keeps state between calls;
/// everything may run on several threads at once (the random key of
/// `random_u64` belongs to the calling thread).

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lum-base/byte_sink.h"
#include "lum-base/bytes.h"
#include "lum-base/format.h"
#include "lum-base/io_error.h"
#include "lum-base/result.h"
#include "lum-base/text.h"
#include "lum-base/unicode_space.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"

namespace lum::mcc {

// ---------------------------------------------------------------------------
// Errors

/// The error of the payload codec and of the file writer.
struct MccError {
    /// An output failure of the writer.
    struct Io {
        IoError error;
    };
    /// A CDP outside 1..=255 bytes cannot be one ANC packet.
    struct CdpTooLarge {
        uint64_t frame = 0; ///< The video frame index.
        uint64_t len = 0;   ///< The CDP's length in bytes.
    };
    /// A frame whose timecode counts drop frame differently from the file.
    struct DropFrameMismatch {
        std::string timecode; ///< The timecode's text, with its own separator.
        uint64_t frame = 0;
    };
    struct InvalidCharacter {
        char32_t character = 0;
    };
    /// The payload ends (or a letter follows) after a single hex digit.
    struct TruncatedHex {};

    std::variant<Io, CdpTooLarge, DropFrameMismatch, InvalidCharacter, TruncatedHex> value;
};

/// "frame 12: a 256-byte CDP does not fit one ANC packet (1..=255)", ...
std::string to_string(const MccError& error);

/// The error of every MCC reading operation.
struct MccReadError {
    /// An input failure; also text that is not UTF-8.
    struct Io {
        IoError error;
    };
    /// The input is not an MCC file at all (bad format line, unknown rate).
    struct NotMcc {
        std::string message;
    };
    /// A fault on one line; `number` counts from 1, blank and comment lines included.
    struct Line {
        std::string message;
        uint64_t number = 0;
    };

    std::variant<Io, NotMcc, Line> value;

    static MccReadError line(uint64_t number, std::string message)
    {
        return MccReadError{Line{std::move(message), number}};
    }
    static MccReadError not_mcc(std::string message) { return MccReadError{NotMcc{std::move(message)}}; }
};

/// "not an MCC file: {}", "line {}: {}", or the I/O error's own text.
std::string to_string(const MccReadError& error);

// ---------------------------------------------------------------------------
// Payload codec and data lines

/// Decodes a payload already cut from its line and trimmed. Stops at the
/// first bad character.
Result<Bytes, MccError> decode_payload(std::string_view text);

/// Appends the payload text of `bytes` to `out`, using the shorthand letters
/// wherever they apply. Decoding the result gives `bytes` back.
void encode_payload(ByteView bytes, std::string& out);

/// The ANC packet 61 01 DC cdp… checksum carrying one CDP; the caller keeps
/// the CDP within 1..=255 bytes.
Bytes cdp_anc_packet(ByteView cdp);
/// The same packet appended to `out`.
void append_cdp_anc_packet(ByteView cdp, Bytes& out);

/// The frame rate of an MCC "Time Code Rate" value ("24", "25", "30DF", "30",
/// "50", "60DF", "60"; exact, case-sensitive); nothing for any other value.
/// No value names 23.976.
std::optional<FrameRate> parse_time_code_rate(std::string_view value);

/// Whether a Time Code Rate value counts drop frame (it ends with "DF").
bool is_drop_frame_rate(std::string_view time_code_rate);

/// One parsed data line.
struct MccLine {
    Bytes data;                   ///< The DC user data words, without DID, SDID, DC and checksum.
    uint64_t line = 0;            ///< 1-based line number in the file.
    std::optional<uint8_t> field; ///< 0 or 1 from a ".N" suffix of the time code.
    Timecode timecode;            ///< Drop frame as the file's Time Code Rate says.
    uint8_t did = 0;
    uint8_t sdid = 0;

    /// For a CDP line (61 01 with more than 6 data bytes starting 96 69), the
    /// rate named by the CDP header's frame-rate field; nothing otherwise.
    std::optional<FrameRate> cdp_frame_rate() const;
};

/// Parses one data line: `text` has its trailing white space removed and is
/// neither empty nor a comment; `number` is its line number; `time_code_rate`
/// the file's Time Code Rate value, already known to `parse_time_code_rate`.
/// The line's drop-frame flag comes from that rate, not from the separator
/// the line uses before its frames. Every failure is `MccReadError::Line`.
Result<MccLine, MccReadError> parse_line(std::string_view text, uint64_t number,
                                         std::string_view time_code_rate);

// ---------------------------------------------------------------------------
// Bounded line reading

/// The longest line, line feed included, that the readers accept.
inline constexpr size_t kMaxLineBytes = 4096;

/// A buffered byte input: `fill_buffer` returns the bytes available ahead
/// (refilling when none are buffered; empty at the end of the input) and
/// `consume(n)` drops the first n of them. An `Interrupted` error is retried.
template <typename T>
concept BufferedInput = requires(T& in, size_t n)
{
    {
        in.fill_buffer()
        } -> std::same_as<Result<ByteView, IoError>>;
    in.consume(n);
};

/// A `BufferedInput` over bytes in memory.
class MemoryInput {
public:
    explicit MemoryInput(ByteView bytes) : bytes_(bytes) {}
    Result<ByteView, IoError> fill_buffer() { return bytes_.subspan(pos_); }
    void consume(size_t count) { pos_ += std::min(count, bytes_.size() - pos_); }
    size_t position() const { return pos_; }

private:
    ByteView bytes_;
    size_t pos_ = 0;
};

namespace detail {
/// Checks the `taken` bytes appended to `buffer` after `start` (UTF-8, length).
Result<uint64_t, MccReadError> finish_line(std::string& buffer, size_t start, size_t taken, uint64_t number,
                                           std::optional<IoError> read_error);
} // namespace detail

/// Appends the next line of `input`, its line feed included, to `buffer` and
/// returns the number of bytes taken; 0 at the end of the input. At most
/// `kMaxLineBytes + 1` bytes are taken: a longer line fails with
/// "line longer than 4096 bytes" (as `MccReadError::Line` with `number`) and
/// the rest of it stays unread. Text that is not UTF-8 fails with an I/O
/// error and leaves `buffer` as it was. A carriage return before the line
/// feed stays in the text.
template <BufferedInput Input>
Result<uint64_t, MccReadError> read_line_limited(Input& input, std::string& buffer, uint64_t number)
{
    const size_t start = buffer.size();
    size_t taken = 0;
    std::optional<IoError> read_error;
    while (taken <= kMaxLineBytes) {
        auto available = input.fill_buffer();
        if (!available) {
            if (available.error().kind == IoErrorKind::Interrupted)
                continue;
            read_error = std::move(available).error();
            break;
        }
        const ByteView bytes = *available;
        if (bytes.empty())
            break;
        const size_t room = kMaxLineBytes + 1 - taken;
        const ByteView window = bytes.first(std::min(room, bytes.size()));
        const auto* feed = static_cast<const uint8_t*>(std::memchr(window.data(), '\n', window.size()));
        const size_t count = feed ? size_t(feed - window.data()) + 1 : window.size();
        buffer.append(reinterpret_cast<const char*>(window.data()), count);
        input.consume(count);
        taken += count;
        if (feed)
            break;
    }
    return detail::finish_line(buffer, start, taken, number, std::move(read_error));
}

// ---------------------------------------------------------------------------
// Whole files

/// The header lines of an MCC file.
struct MccHeader {
    std::string time_code_rate = "30DF"; ///< "30DF" when the file gives none.
    /// Every other key=value line, in file order, duplicates kept.
    std::vector<std::pair<std::string, std::string>> extra;
    std::optional<std::string> uuid;
    std::optional<std::string> creation_program;
    std::optional<std::string> creation_date;
    std::optional<std::string> creation_time;
    bool version2 = false; ///< "V2.0" rather than "V1.0".

    bool is_drop_frame() const { return is_drop_frame_rate(time_code_rate); }
    /// The rate of `time_code_rate` (always known in a file that was read).
    std::optional<FrameRate> frame_rate() const { return parse_time_code_rate(time_code_rate); }
};

/// A file read whole: it owns all its text and bytes.
struct MccFile {
    MccHeader header;
    std::vector<MccLine> lines; ///< Data lines in file order.
};

/// Reads a complete MCC file held in memory. Stops at the first error and
/// then returns no partial file.
Result<MccFile, MccReadError> read_mcc(ByteView bytes);
Result<MccFile, MccReadError> read_mcc(std::string_view text);

/// Where the header of a streamed file ends: the header, and the first data
/// line's text (trailing white space removed) with its number, or nothing
/// when the file has no data lines.
struct HeaderEnd {
    MccHeader header;
    std::optional<std::pair<std::string, uint64_t>> first_data_line;
};

namespace detail {
/// The header rules of `read_mcc`, fed one line at a time.
class HeaderParser {
public:
    /// Line 1; `line` is empty only at the end of the input.
    Result<void, MccReadError> format_line(std::string_view line);
    /// A later line, without its line end. Returns true when it is the first
    /// data line, which ends the header.
    Result<bool, MccReadError> header_line(std::string_view line, uint64_t number);
    /// The header once the header lines are over (checks the rate).
    Result<MccHeader, MccReadError> finish() &&;

private:
    MccHeader header_;
};
} // namespace detail

/// Reads the format line and the header of a streamed file with
/// `read_line_limited`, under the same rules as `read_mcc`. `number` is the
/// number of the last line read when it returns (0 before the first).
template <BufferedInput Input>
Result<HeaderEnd, MccReadError> read_header(Input& input, uint64_t& number)
{
    detail::HeaderParser parser;
    std::string line;
    number = 1;
    const uint64_t first = TRY(read_line_limited(input, line, number));
    if (first == 0)
        return fail(MccReadError::not_mcc("empty file"));
    TRY(parser.format_line(line));
    HeaderEnd end;
    for (;;) {
        line.clear();
        if (TRY(read_line_limited(input, line, number + 1)) == 0)
            break;
        ++number;
        if (TRY(parser.header_line(line, number))) {
            end.first_data_line.emplace(std::string(trim_end_unicode(line)), number);
            break;
        }
    }
    end.header = TRY(std::move(parser).finish());
    return end;
}

// ---------------------------------------------------------------------------
// New files

/// The header values of a new file.
struct MccNewHeader {
    std::string uuid;
    std::string creation_program;
    std::string creation_date; ///< "Monday, December 21, 2026".
    std::string creation_time; ///< "HH:MM:SS", UTC.
};

/// Header values for a file created now; `program` is kept unchanged (the
/// product's name and version).
MccNewHeader header_now(std::string_view program);
/// The same for the given moment (times before 1970 count as 1970).
MccNewHeader header_at(std::string_view program, std::chrono::system_clock::time_point now);

/// The date of day `days` after 1970-01-01 (proleptic Gregorian), as
/// "Thursday, January 1, 1970".
std::string format_creation_date(uint64_t days);
/// A new random version-4 UUID, "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx".
std::string new_uuid();
/// One 64-bit random value (SipHash-1-3 of the ordinal and the clock under a
/// per-thread key from the operating system's random source).
uint64_t random_u64(uint64_t ordinal);

/// The "Time Code Rate" text written for a rate: "30DF"/"60DF" for 29.97 and
/// 59.94 in drop-frame mode, else "24" (also for 23.976), "25", "30", "50", "60".
std::string_view time_code_rate_text(FrameRate rate, bool drop_frame);

/// The header of a written file, lines 1 to 10 (format line, the format's
/// comment block, UUID, creation program, date, time, Time Code Rate, empty
/// line), every line ended by CR LF.
std::string header_text(FrameRate rate, bool drop_frame, const MccNewHeader& header);

/// Writes an MCC V2.0 file, one CDP per data line, into a sink that the
/// caller owns and keeps (a `platform::FileSink` with its buffer for a file).
/// Each line is built in one reused text buffer and handed to the sink
/// whole. After a failed `write_frame` the caller abandons the writer; lines
/// already handed on stay in the output.
class MccWriter {
public:
    /// Writes the header. The file counts drop frame only when `drop_frame`
    /// is set and the rate is 29.97 or 59.94.
    static Result<MccWriter, MccError> create(ByteSink& out, FrameRate rate, bool drop_frame,
                                              const MccNewHeader& header);

    /// One data line: the timecode, a TAB and the packet 61 01 DC cdp
    /// checksum as payload text. The CDP must be 1..=255 bytes and the
    /// timecode's drop flag must match the file's mode.
    Result<void, MccError> write_frame(ByteView cdp, uint64_t frame_index, const Timecode& timecode);

    /// Flushes the sink; the caller then closes it.
    Result<void, MccError> finish();

    bool drop_frame() const { return drop_frame_; }

private:
    MccWriter(ByteSink& out, bool drop_frame);
    Result<void, MccError> write(std::string_view text);

    ByteSink* out_;
    std::string line_; ///< Reused for every data line.
    Bytes packet_;     ///< Reused for every packet.
    bool drop_frame_;
};

} // namespace lum::mcc

LUM_FORMAT_AS_STRING(lum::mcc::MccError);
LUM_FORMAT_AS_STRING(lum::mcc::MccReadError);
