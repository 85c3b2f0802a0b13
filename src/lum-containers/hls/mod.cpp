/*
 * Presents a run of media segments as one continuous byte stream, and wraps a local file, a
 * segment list or a remote input behind one read, seek and length interface. A segment list
 * records the offset at which each segment starts; seek only stores a position, and read later
 * finds the segment that covers it. Segments are either supplied with open readers or opened on
 * demand, in which case moving to another segment closes the previous one.
 */
#include "lum-containers/hls/mod.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace lum::hls {

// ---------------------------------------------------------------------------
// SegmentList

SegmentList::SegmentList(std::vector<Segment> segments)
{
    entries_.reserve(segments.size());
    starts_.reserve(segments.size());
    for (Segment& segment : segments)
        add(Entry{std::move(segment.file), {}, segment.length});
}

SegmentList SegmentList::open_on_demand(std::vector<SegmentFile> files, size_t buffer_capacity)
{
    SegmentList list;
    list.on_demand_ = true;
    list.buffer_capacity_ = buffer_capacity;
    list.entries_.reserve(files.size());
    list.starts_.reserve(files.size());
    for (SegmentFile& file : files)
        list.add(Entry{nullptr, std::move(file.path), file.length});
    return list;
}

// Keeps entries_ and starts_ in step: index i means the same segment in both. Lengths 100, 50, 0
// and 70 give starts 0, 100, 150 and 150 and a total of 220.
void SegmentList::add(Entry entry)
{
    starts_.push_back(total_);
    // Lengths come from file sizes; a sum past 2^64 cannot be addressed anyway.
    total_ = entry.length > std::numeric_limits<uint64_t>::max() - total_
                 ? std::numeric_limits<uint64_t>::max()
                 : total_ + entry.length;
    entries_.push_back(std::move(entry));
}

size_t SegmentList::open_files() const
{
    return size_t(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.file != nullptr; }));
}

size_t SegmentList::segment_at(uint64_t pos) const
{
    // Takes the last segment that starts at or before pos, which passes over empty ones: with
    // starts 0, 100, 150 and 150, position 149 gives segment 1 and position 150 gives segment 3.
    // Index 0 is also the answer for an empty list, so callers must check the position against
    // total_ first.
    const size_t p = size_t(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin());
    return p == 0 ? 0 : p - 1;
}

// The returned pointer is borrowed. In on-demand mode it is valid only until another segment is
// asked for, because that closes this one.
Result<io::Reader*, IoError> SegmentList::file_of(size_t index)
{
    Entry& entry = entries_[index];
    if (entry.file)
        return entry.file.get();
    // The old file is closed before the new one is opened, so two are never held at once. Its
    // remembered position goes too, as a reopened file does not continue from there.
    if (open_index_ && *open_index_ != index) {
        entries_[*open_index_].file.reset();
        entries_[*open_index_].file_pos.reset();
    }
    // Cleared before the open, so a failure leaves no segment marked as open and a later read
    // simply tries again.
    open_index_.reset();
    auto file = TRY(io::FileReader::open(entry.path));
    if (buffer_capacity_ > 0)
        entry.file = std::make_unique<io::BufferedReader>(std::make_unique<io::FileReader>(std::move(file)),
                                                          buffer_capacity_);
    else
        entry.file = std::make_unique<io::FileReader>(std::move(file));
    open_index_ = index;
    return entry.file.get();
}

// One call delivers bytes from a single segment and may return fewer than asked. With segments of
// 100 and 50 bytes, a 64-byte read at position 90 returns 10, and the next call starts the second
// segment.
Result<size_t, IoError> SegmentList::read(std::span<uint8_t> buffer)
{
    if (buffer.empty())
        return size_t(0);
    while (pos_ < total_) {
        const size_t i = segment_at(pos_);
        Entry& entry = entries_[i];
        const uint64_t within = pos_ - starts_[i];
        if (within >= entry.length) {
            // Only the last segment can leave `pos` past its end here.
            pos_ = starts_[i] + entry.length;
            if (i + 1 == entries_.size())
                return size_t(0);
            continue;
        }
        io::Reader* file = TRY(file_of(i));
        // Sequential reads skip the seek. An unknown position compares unequal to every offset and
        // so forces one, as on the first read of a segment.
        if (entry.file_pos != within) {
            entry.file_pos.reset();
            TRY(file->seek(within));
        }
        // Never asks beyond the recorded length, so bytes added to a file after its length was
        // taken do not shift the segments behind it.
        const size_t want = size_t(std::min<uint64_t>(buffer.size(), entry.length - within));
        auto n = file->read(buffer.first(want));
        // Forgotten until the read has succeeded; after a failure the file's real position is
        // uncertain and the next attempt must seek.
        entry.file_pos.reset();
        if (!n && n.error().kind != IoErrorKind::BrokenPipe)
            return fail(std::move(n).error());
        if (n && *n > 0) {
            entry.file_pos = within + *n;
            pos_ += *n;
            return *n;
        }
        // Reached on a read of 0 bytes or a broken pipe. Moving on to the next segment instead
        // would put its bytes at the wrong offsets, so a segment shorter than its recorded length
        // is an error; pos_ stays where it was.
        return fail(
            IoError{IoErrorKind::UnexpectedEof, fmt::format("segment {} ended before its size", i + 1)});
    }
    return size_t(0);
}

Result<uint64_t, IoError> SegmentList::seek(uint64_t offset)
{
    // Opens nothing and checks no range. An offset at or past the end is accepted, and the next
    // read then returns 0 bytes.
    pos_ = offset;
    return pos_;
}

// ---------------------------------------------------------------------------
// Input

Result<Input, IoError> Input::open_file(const std::filesystem::path& path)
{
    return Input(TRY(io::FileReader::open(path)));
}

Result<size_t, IoError> Input::read(std::span<uint8_t> buffer)
{
    return std::visit(
        [&](auto& input) -> Result<size_t, IoError> {
            // Remote is held through a pointer while the other alternatives are held by value, so
            // the call syntax is chosen at compile time for each type.
            if constexpr (std::is_same_v<std::decay_t<decltype(input)>, Remote>)
                return input->read(buffer);
            else
                return input.read(buffer);
        },
        value_);
}

Result<uint64_t, IoError> Input::seek(uint64_t offset)
{
    return std::visit(
        [&](auto& input) -> Result<uint64_t, IoError> {
            if constexpr (std::is_same_v<std::decay_t<decltype(input)>, Remote>)
                return input->seek(offset);
            else
                return input.seek(offset);
        },
        value_);
}

Result<uint64_t, IoError> Input::length() const
{
    if (const auto* file = std::get_if<io::FileReader>(&value_))
        return file->size();
    if (const auto* remote = std::get_if<Remote>(&value_))
        return (*remote)->total();
    // Only a segment list can be left at this point. A further alternative in the variant would
    // need its own test above, or std::get throws.
    return std::get<SegmentList>(value_).total();
}

} // namespace lum::hls
