#pragma once
/// The sample table boxes of one track (stsz, stco/co64, stsc, stts, ctts in
/// its stbl, ISO/IEC 14496-12 8.6–8.7) turned into explicit lists: one record
/// per sample (`build`) or one per chunk (`chunks`).
///
/// The tables are checked against one another while the lists are built; a
/// track is refused whole rather than read in part. The input is always the
/// stbl payload view of a `boxes::Track`; nothing here reads the file. Times
/// are in the track's media timescale.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-base/result.h"
#include "lum-containers/io.h"
#include "lum-containers/mp4/boxes.h"

namespace lum::mp4::sample_table {

/// The most samples `build` accepts in one track.
inline constexpr uint32_t kMaxSamples = 10'000'000;

struct Sample {
    /// File offset of the sample's first byte.
    uint64_t offset = 0;
    /// Decode time: the sum of the durations of all earlier samples.
    uint64_t dts = 0;
    /// From ctts; 0 without it.
    int64_t cts_offset = 0;
    /// Counted from 0 in decode order.
    uint32_t index = 0;
    uint32_t size = 0;
    /// The stts delta.
    uint32_t duration = 0;

    /// dts + cts_offset as a signed 64-bit sum (wrapping, never undefined).
    int64_t presentation_time() const { return int64_t(dts + uint64_t(cts_offset)); }

    friend bool operator==(const Sample&, const Sample&) = default;
};

/// The samples of one track in decode order.
using SampleTable = std::vector<Sample>;

struct Chunk {
    uint64_t offset = 0;
    /// The sum of its samples' sizes.
    uint64_t size = 0;

    friend bool operator==(const Chunk&, const Chunk&) = default;
};

/// stsz with a non-zero sample_size: every sample has that size.
struct ConstantSizes {
    uint32_t size = 0;
    uint32_t count = 0;
};
/// stsz with a per-sample table: `entries` holds `count` big-endian u32.
struct TableSizes {
    uint32_t count = 0;
    ByteView entries;

    uint32_t at(uint32_t i) const { return load_u32be(entries.data() + size_t(i) * 4); }
};
using SampleSizes = std::variant<ConstantSizes, TableSizes>;

uint32_t sample_count(const SampleSizes& sizes);

/// One stsc entry; the sample_description_index is read past.
struct StscEntry {
    /// 1-based.
    uint32_t first_chunk = 0;
    uint32_t samples_per_chunk = 0;

    friend bool operator==(const StscEntry&, const StscEntry&) = default;
};

/// Every sample of the track. `file_size` bounds the sample count before
/// anything is allocated (a sample takes at least a byte).
ContainerResult<SampleTable> build(ByteView stbl, uint64_t file_size);

/// The byte extent of every chunk, in chunk order.
ContainerResult<std::vector<Chunk>> chunks(ByteView stbl);

/// `limit` is inclusive.
ContainerResult<SampleSizes> read_sample_sizes(ByteView stbl, uint32_t limit);
ContainerResult<std::vector<uint64_t>> read_chunk_offsets(ByteView stbl);
ContainerResult<std::vector<StscEntry>> read_sample_to_chunk(ByteView stbl);
/// `box` is 'stts' (unsigned deltas) or 'ctts' (signed offsets, whatever the
/// version); one value per sample for `count` samples. Absent without the box.
ContainerResult<std::optional<std::vector<int64_t>>> read_time_to_sample(ByteView stbl, FourCC box,
                                                                         uint32_t count);

/// The smallest `dts + cts_offset` of a run (signed); absent when it is empty.
std::optional<int64_t> earliest_presentation(std::span<const Sample> samples);

/// Sample indices sorted by presentation time, equal times by index.
std::vector<uint32_t> presentation_order(const SampleTable& table);

} // namespace lum::mp4::sample_table

namespace lum::mp4::boxes {

/// The chunks of a trak payload (mdia/minf/stbl); empty when a level or both
/// chunk offset tables are missing.
ContainerResult<std::vector<sample_table::Chunk>> trak_chunks(ByteView trak);

} // namespace lum::mp4::boxes

namespace lum::mp4 {

/// The earliest presentation time of a run of samples (the name the
/// extraction front end uses).
inline std::optional<int64_t> min_chunk_end(std::span<const sample_table::Sample> samples)
{
    return sample_table::earliest_presentation(samples);
}

} // namespace lum::mp4
