#pragma once
/// The positioned inputs of the container readers: a local file, a remote
/// resource read through a chunk cache, or the segment files of one HLS
/// rendition read as one continuous input.
///
/// A segment list either holds its segment files open, or opens each one when
/// a read first reaches it and closes the one before, so that a rendition of
/// thousands of segments needs one file handle. Lengths are the sizes recorded
/// when the segments were measured; a file that has shrunk since is an error
/// when a read reaches its end. An input belongs to one thread at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "lum-base/io_error.h"
#include "lum-base/result.h"
#include "lum-containers/io.h"
#include "lum-containers/remote.h"

namespace lum::hls {

/// Segment files read as one stream. Reads never return bytes of two
/// segments in one call; callers read in large pieces or through a buffer.
/// A segment's file is positioned only when a read does not continue where
/// the last read of that file ended, so a buffered segment file read in small
/// pieces fills its buffer once per buffer's worth of bytes.
class SegmentList final : public io::Reader {
public:
    /// A segment that is already open.
    struct Segment {
        std::unique_ptr<io::Reader> file;
        uint64_t length = 0;
    };
    /// A segment opened when first read.
    struct SegmentFile {
        std::filesystem::path path;
        uint64_t length = 0;
    };

    SegmentList() = default;
    /// Over segments already open, in playlist order.
    explicit SegmentList(std::vector<Segment> segments);
    /// Over segment files that are opened one at a time, each behind a read
    /// buffer of `buffer_capacity` bytes (0: unbuffered).
    static SegmentList open_on_demand(std::vector<SegmentFile> files, size_t buffer_capacity = 0);

    Result<size_t, IoError> read(std::span<uint8_t> buffer) override;
    /// Sets the position, unchecked; reads past the end return 0.
    Result<uint64_t, IoError> seek(uint64_t offset) override;

    uint64_t total() const { return total_; }
    uint64_t position() const { return pos_; }
    size_t segment_count() const { return entries_.size(); }
    /// Start offset of each segment in the concatenation.
    std::span<const uint64_t> starts() const { return starts_; }
    /// How many segment files are open now.
    size_t open_files() const;

private:
    struct Entry {
        std::unique_ptr<io::Reader> file;
        std::filesystem::path path; ///< Empty for segments given open.
        uint64_t length = 0;
        /// Where the file stands after the last read through this list, when
        /// known: a read that continues from there keeps a buffered file's
        /// bytes instead of positioning (and refilling) it again.
        std::optional<uint64_t> file_pos;
    };

    void add(Entry entry);
    /// The segment holding `pos`: the last whose start is at or before it.
    size_t segment_at(uint64_t pos) const;
    /// The open file of segment `index`, opening it (and closing the one
    /// opened before) when segments are opened on demand.
    Result<io::Reader*, IoError> file_of(size_t index);

    std::vector<Entry> entries_;
    std::vector<uint64_t> starts_;
    uint64_t total_ = 0;
    uint64_t pos_ = 0;
    bool on_demand_ = false;
    size_t buffer_capacity_ = 0;
    std::optional<size_t> open_index_;
};

/// The positioned input of the container code.
class Input final : public io::Reader {
public:
    using Remote = std::unique_ptr<remote::RemoteReader>;
    using Value = std::variant<io::FileReader, Remote, SegmentList>;

    explicit Input(io::FileReader file) : value_(std::move(file)) {}
    explicit Input(Remote remote) : value_(std::move(remote)) {}
    explicit Input(SegmentList segments) : value_(std::move(segments)) {}

    /// A local file, opened read-only.
    static Result<Input, IoError> open_file(const std::filesystem::path& path);

    /// Reads at the position: a file from its own position (a broken pipe is
    /// the end), a remote resource through its cache, segments in turn.
    Result<size_t, IoError> read(std::span<uint8_t> buffer) override;
    /// Sets the absolute position (remote and segments: unchecked).
    Result<uint64_t, IoError> seek(uint64_t offset) override;

    /// The length of the input in bytes.
    Result<uint64_t, IoError> length() const;

    const Value& value() const { return value_; }
    Value& value() { return value_; }

private:
    Value value_;
};

} // namespace lum::hls
