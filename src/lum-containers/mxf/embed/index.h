#pragma once
/// Index table segments (SMPTE ST 377-1, section 11) for the embedder: their
/// index and delta entries, the place of a new ANC element in each content
/// package such that one delta entry describes it in every edit unit, the
/// rewrite of each segment for the output's offsets, and the check of a
/// written file's partitions and index tables.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lum-containers/io.h"
#include "lum-containers/mxf/embed/analysis.h"
#include "lum-containers/mxf/metadata.h"

namespace lum::mxf {

/// Local tags of an index table segment.
namespace index_tag {
inline constexpr uint16_t kEditUnitByteCount = 0x3F05;
inline constexpr uint16_t kSliceCount = 0x3F08;
inline constexpr uint16_t kDeltaEntryArray = 0x3F09;
inline constexpr uint16_t kIndexEntryArray = 0x3F0A;
inline constexpr uint16_t kIndexStartPosition = 0x3F0C;
inline constexpr uint16_t kPosTableCount = 0x3F0E;
} // namespace index_tag

struct IndexEntry {
    uint64_t stream_offset = 0;
    std::vector<uint32_t> slice_offsets;
};

struct DeltaEntry {
    int8_t pos_table_index = 0;
    uint8_t slice = 0;
    uint32_t element_delta = 0;

    friend bool operator==(const DeltaEntry&, const DeltaEntry&) = default;
};

} // namespace lum::mxf

namespace lum::mxf::write {

/// The index entries of a segment; an entry size other than 11 + 4 NSL +
/// 8 NPE fails ("entry length does not match the slice count").
ContainerResult<std::vector<IndexEntry>> index_entry_array(const std::vector<metadata::Item>& segment);

/// The delta entries of a segment (items of 5 bytes or fewer give none).
std::vector<DeltaEntry> delta_entry_array(const std::vector<metadata::Item>& segment);

/// Writes the DeltaEntryArray as a batch of 6-byte items.
void set_delta_entry_array(std::vector<metadata::Item>& segment, const std::vector<DeltaEntry>& entries);

/// Puts new stream offsets into the segment's IndexEntryArray.
ContainerResult<void> write_index_segment(std::vector<metadata::Item>& segment,
                                          const std::vector<uint64_t>& stream_offsets);

} // namespace lum::mxf::write

namespace lum::mxf::embed {

/// The delta entry of a new ANC element, shared by all segments of one pass.
struct AncDelta {
    uint8_t slice = 0;
    uint32_t element_delta = 0;

    friend bool operator==(const AncDelta&, const AncDelta&) = default;
};

/// For each content package, the planned distance from its start to its ANC
/// element in the output.
ContainerResult<std::vector<uint64_t>> read_index_entries(const Analysis& analysis, bool new_anc);

/// Rewrites one segment of the input for the output (in place).
ContainerResult<void> plan_index_table(std::vector<metadata::Item>& segment,
                                       const std::vector<uint64_t>& input_offsets,
                                       const std::vector<uint64_t>& output_offsets,
                                       const std::vector<uint64_t>& output_sizes,
                                       const std::vector<uint64_t>& anc_offsets, bool add_delta,
                                       std::optional<AncDelta>& anc_delta);

/// The inconsistencies of a written file's partitions and index tables, at
/// most 20.
std::vector<std::string> check_index_tables(const Analysis& analysis);

} // namespace lum::mxf::embed
