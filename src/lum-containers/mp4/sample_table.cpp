/*
 * Turns the tables of one stbl payload into flat lists, either a record per sample with its place,
 * size and times, or a byte extent per chunk. `build` and `chunks` follow the same path: sizes
 * give the sample count, chunk offsets give the starting points, and stsc says how many samples
 * each chunk takes. Both walk the chunks in file order and fail unless the samples handed out
 * match the stsz count exactly. Sizes and time entries stay in the caller's bytes and are decoded
 * as the walk reaches them, so those bytes must outlive the helpers.
 */
#include "lum-containers/mp4/sample_table.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "lum-base/checked.h"

#include "lum-containers/extract/types.h"

namespace lum::mp4::sample_table {

namespace {

using io::ByteCursor;

constexpr FourCC kStsz = fourcc("stsz");
constexpr FourCC kStz2 = fourcc("stz2");
constexpr FourCC kStco = fourcc("stco");
constexpr FourCC kCo64 = fourcc("co64");
constexpr FourCC kStsc = fourcc("stsc");
constexpr FourCC kStts = fourcc("stts");
constexpr FourCC kCtts = fourcc("ctts");

/// Entry sizes of the tables (ISO/IEC 14496-12, 8.6.1, 8.7).
constexpr uint64_t kStscEntrySize = 12;
// A run length and a value, four bytes each; stts and ctts share this layout.
constexpr uint64_t kTimeEntrySize = 8;

/// Samples reserved up front. Beyond this the list grows as samples are
/// actually produced, so a damaged count cannot claim memory by itself.
constexpr size_t kReserveSamples = size_t(1) << 20;

/// The entries of an stts or ctts box walked one sample at a time, without
/// expanding them. `open_time_runs` has checked that they cover the samples.
class TimeRuns {
public:
    TimeRuns(ByteView entries, bool is_signed) : entries_(entries), signed_(is_signed) {}

    /// The value of the next sample.
    int64_t take()
    {
        // A loop, because a run may have length 0 and must be stepped over. Entries (2, 100), (0,
        // 7), (1, 50) yield 100, 100, 50. Nothing here checks for the end of the table, so `take`
        // may be called at most `count` times, the number `open_time_runs` checked.
        while (left_ == 0) {
            const uint8_t* entry = entries_.data() + next_ * kTimeEntrySize;
            ++next_;
            left_ = load_u32be(entry);
            const uint32_t raw = load_u32be(entry + 4);
            // The same bytes mean different things by box: 0xFFFFFFFF is -1 in ctts but 4294967295
            // in stts. int64_t holds both ranges.
            value_ = signed_ ? int64_t(int32_t(raw)) : int64_t(raw);
        }
        --left_;
        return value_;
    }

private:
    ByteView entries_;
    bool signed_;
    size_t next_ = 0;
    uint32_t left_ = 0;
    int64_t value_ = 0;
};

/// Finds an stts or ctts box and checks that its entries describe at least
/// `count` samples; entries past them are ignored.
ContainerResult<std::optional<TimeRuns>> open_time_runs(ByteView stbl, FourCC box, uint32_t count)
{
    const auto payload = TRY(boxes::find_child(stbl, box));
    if (!payload)
        return std::nullopt;
    const bool is_ctts = box == kCtts;
    ByteCursor in(*payload, is_ctts ? "ctts" : "stts");
    // Version and flags; the version is not looked at.
    TRY(in.skip(4));
    const uint32_t entries = TRY(in.read_u32_be());
    // Widened to 64 bits before multiplying: 0x20000000 entries times 8 would be 0 in 32 bits and
    // pass the test.
    if (in.remaining() < uint64_t(entries) * kTimeEntrySize)
        return fail(in.invalid("truncated table"));
    const ByteView table = in.rest().first(size_t(entries) * kTimeEntrySize);
    // Adding stops once `count` is reached, so the 64-bit sum cannot overflow. With a count of 0
    // even an empty table passes.
    uint64_t covered = 0;
    for (uint32_t i = 0; i < entries && covered < count; ++i)
        covered += load_u32be(table.data() + size_t(i) * kTimeEntrySize);
    covered = std::min<uint64_t>(covered, count);
    if (covered < count)
        return fail(in.invalid(fmt::format("covers {} of {} samples", covered, count)));
    return TimeRuns(table, is_ctts);
}

/// The stsc entry that covers each chunk, found with one forward cursor
/// (first_chunk values increase strictly, so the covering entry only moves on).
class StscCursor {
public:
    explicit StscCursor(std::span<const StscEntry> entries) : entries_(entries) {}

    /// samples_per_chunk of the entry with the largest first_chunk ≤ `chunk`;
    /// chunks must be asked for in increasing order.
    ContainerResult<uint32_t> samples_in(uint64_t chunk)
    {
        // An entry holds until the next one starts, and the last has no upper end. With
        // first_chunk 1 (3 samples) and 4 (2 samples), chunks 1 to 3 get 3 and every later chunk
        // gets 2.
        while (at_ + 1 < entries_.size() && entries_[at_ + 1].first_chunk <= chunk)
            ++at_;
        // Emptiness is tested first because `at_` indexes nothing then. The second test catches a
        // table that starts too late, such as one whose first entry is chunk 2 when chunk 1 is
        // asked for.
        if (entries_.empty() || entries_[at_].first_chunk > chunk)
            return fail(ContainerError::invalid("stsc", fmt::format("no entry covers chunk {}", chunk)));
        return entries_[at_].samples_per_chunk;
    }

private:
    std::span<const StscEntry> entries_;
    size_t at_ = 0;
};

ContainerError more_samples_than_stsz()
{
    return ContainerError::invalid("stbl", "stsc describes more samples than stsz");
}

// Reported after the walk, when the chunks ran out early; a surplus has already been refused
// inside the loop.
ContainerError samples_mismatch(uint64_t held, uint32_t listed)
{
    return ContainerError::invalid("stbl",
                                   fmt::format("chunks hold {} samples but stsz lists {}", held, listed));
}

} // namespace

uint32_t sample_count(const SampleSizes& sizes)
{
    return std::visit([](const auto& s) { return s.count; }, sizes);
}

// A `TableSizes` result points into `stbl` and owns nothing. Its length is checked here once, so
// `at` is valid for any index below `count`.
ContainerResult<SampleSizes> read_sample_sizes(ByteView stbl, uint32_t limit)
{
    const auto stsz = TRY(boxes::find_child(stbl, kStsz));
    if (!stsz) {
        if (TRY(boxes::find_child(stbl, kStz2)))
            return fail(ContainerError::unsupported("compact sample sizes (stz2)"));
        return fail(ContainerError::invalid("stbl", "missing stsz"));
    }
    ByteCursor in(*stsz, "stsz");
    TRY(in.skip(4));
    const uint32_t sample_size = TRY(in.read_u32_be());
    const uint32_t count = TRY(in.read_u32_be());
    if (count > limit)
        return fail(ContainerError::unsupported(fmt::format("track with {} samples", count)));
    // A non-zero common size means no table follows, so this must return before the length check
    // below.
    if (sample_size != 0)
        return ConstantSizes{sample_size, count};
    if (in.remaining() < uint64_t(count) * 4)
        return fail(in.invalid("truncated sample size table"));
    return TableSizes{count, in.rest().first(size_t(count) * 4)};
}

ContainerResult<std::vector<uint64_t>> read_chunk_offsets(ByteView stbl)
{
    auto box = TRY(boxes::find_child(stbl, kStco));
    // Decides the entry width for both the length check and the reader: 4 bytes in stco, 8 in
    // co64. co64 is consulted only when stco is absent.
    const bool wide = !box;
    if (wide)
        box = TRY(boxes::find_child(stbl, kCo64));
    if (!box)
        return fail(ContainerError::invalid("stbl", "missing stco/co64"));
    ByteCursor in(*box, "chunk offsets");
    TRY(in.skip(4));
    const uint32_t count = TRY(in.read_u32_be());
    if (in.remaining() < uint64_t(count) * (wide ? 8 : 4))
        return fail(in.invalid("truncated table"));
    std::vector<uint64_t> offsets;
    offsets.reserve(count); // the bytes for them are there
    // The loop below just stops when `next` gives nothing, so `error` has to be checked
    // afterwards; otherwise a list cut short by a failure would pass as complete.
    std::optional<ContainerError> error;
    ChunkOffsets entries(in, wide, count, error);
    while (const auto offset = entries.next())
        offsets.push_back(*offset);
    if (error)
        return fail(std::move(*error));
    return offsets;
}

ContainerResult<std::vector<StscEntry>> read_sample_to_chunk(ByteView stbl)
{
    const auto stsc = TRY(boxes::find_child(stbl, kStsc));
    if (!stsc)
        return fail(ContainerError::invalid("stbl", "missing stsc"));
    ByteCursor in(*stsc, "stsc");
    TRY(in.skip(4));
    const uint32_t count = TRY(in.read_u32_be());
    if (in.remaining() < uint64_t(count) * kStscEntrySize)
        return fail(in.invalid("truncated table"));
    std::vector<StscEntry> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        StscEntry entry;
        entry.first_chunk = TRY(in.read_u32_be());
        entry.samples_per_chunk = TRY(in.read_u32_be());
        TRY(in.skip(4)); // sample_description_index
        // A floor of 0 refuses first_chunk 0, and later on duplicates and steps backwards, which
        // `StscCursor` relies on. A table starting at 2 passes here and fails when the cursor is
        // asked for chunk 1.
        const uint32_t floor = entries.empty() ? 0 : entries.back().first_chunk;
        if (entry.first_chunk <= floor)
            return fail(in.invalid("first_chunk values must increase from 1"));
        entries.push_back(entry);
    }
    return entries;
}

ContainerResult<std::optional<std::vector<int64_t>>> read_time_to_sample(ByteView stbl, FourCC box,
                                                                         uint32_t count)
{
    auto runs = TRY(open_time_runs(stbl, box, count));
    if (!runs)
        return std::nullopt;
    std::vector<int64_t> values(count);
    for (int64_t& value : values)
        value = runs->take();
    return values;
}

ContainerResult<std::vector<Chunk>> chunks(ByteView stbl)
{
    // The full 32-bit range is accepted because memory here grows with the chunks, not the
    // samples.
    const SampleSizes sizes = TRY(read_sample_sizes(stbl, std::numeric_limits<uint32_t>::max()));
    const std::vector<uint64_t> offsets = TRY(read_chunk_offsets(stbl));
    const std::vector<StscEntry> stsc = TRY(read_sample_to_chunk(stbl));
    const uint32_t count = sample_count(sizes);

    std::vector<Chunk> list;
    list.reserve(offsets.size());
    StscCursor covering(stsc);
    uint64_t consumed = 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
        // stsc numbers chunks from 1, the offset list from 0.
        const uint32_t k = TRY(covering.samples_in(uint64_t(i) + 1));
        // Must precede the size lookups, since `at` does no bounds check. `consumed` is 64-bit, so
        // the sum cannot wrap.
        if (consumed + k > count)
            return fail(more_samples_than_stsz());
        uint64_t size = 0;
        if (const auto* constant = std::get_if<ConstantSizes>(&sizes)) {
            size = uint64_t(k) * constant->size;
        } else {
            const auto& table = std::get<TableSizes>(sizes);
            for (uint64_t s = consumed; s < consumed + k; ++s)
                size += table.at(uint32_t(s));
        }
        if (!checked_add(offsets[i], size))
            return fail(ContainerError::invalid("stbl", "chunk extends past 2^64"));
        list.push_back({offsets[i], size});
        consumed += k;
    }
    if (consumed != count)
        return fail(samples_mismatch(consumed, count));
    return list;
}

ContainerResult<SampleTable> build(ByteView stbl, uint64_t file_size)
{
    const SampleSizes sizes = TRY(read_sample_sizes(stbl, kMaxSamples));
    const uint32_t count = sample_count(sizes);
    if (file_size < count)
        return fail(ContainerError::invalid(
            "stsz", fmt::format("{} samples cannot fit in a {}-byte file", count, file_size)));
    const std::vector<uint64_t> offsets = TRY(read_chunk_offsets(stbl));
    const std::vector<StscEntry> stsc = TRY(read_sample_to_chunk(stbl));
    // stts is required, while a missing ctts just means an offset of 0 for every sample.
    auto durations = TRY(open_time_runs(stbl, kStts, count));
    if (!durations)
        return fail(error_missing_stts());
    auto composition = TRY(open_time_runs(stbl, kCtts, count));

    const auto* constant = std::get_if<ConstantSizes>(&sizes);
    const auto* table = std::get_if<TableSizes>(&sizes);
    SampleTable samples;
    samples.reserve(std::min<size_t>(count, kReserveSamples));
    StscCursor covering(stsc);
    uint32_t index = 0;
    uint64_t dts = 0;
    for (size_t c = 0; c < offsets.size(); ++c) {
        const uint32_t per_chunk = TRY(covering.samples_in(uint64_t(c) + 1));
        // Samples lie back to back within a chunk: one at 1000 with sizes 40, 60, 10 puts them at
        // 1000, 1040 and 1100.
        uint64_t position = offsets[c];
        for (uint32_t k = 0; k < per_chunk; ++k) {
            // Guards both `at` and `take`, which are valid only for the first `count` samples.
            if (index == count)
                return fail(more_samples_than_stsz());
            Sample sample;
            sample.offset = position;
            sample.dts = dts;
            sample.index = index;
            sample.size = constant ? constant->size : table->at(index);
            sample.duration = uint32_t(durations->take());
            sample.cts_offset = composition ? composition->take() : 0;
            samples.push_back(sample);
            // Checked after the last sample of a chunk too, so offset plus size fits in 64 bits
            // for every sample returned. The end is not compared with `file_size`.
            const auto end = checked_add(position, uint64_t(sample.size));
            if (!end)
                return fail(error_sample_offset_overflow());
            position = *end;
            dts += sample.duration; // wraps, as the decode clock of a damaged file may
            ++index;
        }
    }
    if (index != count)
        return fail(samples_mismatch(index, count));
    return samples;
}

std::optional<int64_t> earliest_presentation(std::span<const Sample> samples)
{
    // Kept optional rather than started from a sentinel, as negative times are valid. Every sample
    // is visited because ctts offsets can put a later one first.
    std::optional<int64_t> earliest;
    for (const Sample& sample : samples) {
        const int64_t t = sample.presentation_time();
        if (!earliest || t < *earliest)
            earliest = t;
    }
    return earliest;
}

std::vector<uint32_t> presentation_order(const SampleTable& table)
{
    std::vector<uint32_t> order(table.size());
    // Starting from decode order is what makes the stable sort leave equal times by index.
    // Presentation times 1, 4, 2, 3 give the order 0, 2, 3, 1.
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return table[a].presentation_time() < table[b].presentation_time();
    });
    return order;
}

} // namespace lum::mp4::sample_table

namespace lum::mp4::boxes {

ContainerResult<std::vector<sample_table::Chunk>> trak_chunks(ByteView trak)
{
    const auto stbl = TRY(find_path(trak, {fourcc("mdia"), fourcc("minf"), fourcc("stbl")}));
    if (!stbl)
        return std::vector<sample_table::Chunk>{};
    // Tested up front because `read_chunk_offsets` treats the absence of both tables as an error.
    // A table that is present but damaged still fails.
    if (!TRY(find_child(*stbl, fourcc("stco"))) && !TRY(find_child(*stbl, fourcc("co64"))))
        return std::vector<sample_table::Chunk>{};
    return sample_table::chunks(*stbl);
}

} // namespace lum::mp4::boxes
