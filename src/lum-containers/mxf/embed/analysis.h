#pragma once
/// The analysis of an OP1a MXF file before captions are embedded into it:
/// one walk from byte 0 to the end that finds every partition, header
/// metadata block, index table and content package, where each package's ST
/// 436 ANC element sits or would go, the KAG, the one BodySID, the picture
/// edit rate and start timecode, and whether an ANC data track exists. Every
/// layout that the rewrap cannot reproduce byte for byte is refused here.
///
/// Only KLV headers are read in the essence (through the caller's buffered
/// reader); values are read for partition packs, index areas, the header
/// metadata and, when captions are to be replaced, existing ANC elements.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-containers/io.h"
#include "lum-containers/mxf/embed/anc_build.h"
#include "lum-containers/mxf/klv.h"
#include "lum-containers/mxf/metadata.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"

namespace lum::mxf::embed {

/// An ANC element found in a content package.
struct AncElement {
    uint64_t offset = 0; ///< Its key.
    uint64_t end = 0;    ///< The first byte after its value.
    uint8_t ber_size = 4;
};

/// One content package (one edit unit); offsets are absolute in the input.
struct PackageInfo {
    uint64_t start = 0; ///< The first byte of its first element.
    uint64_t end = 0;   ///< The first byte after it (trailing fill included).
    std::optional<AncElement> anc;
    /// The end of the last element before the ANC element, fill not counted
    /// (or of the last element when there is no ANC element): where a new ANC
    /// element goes.
    uint64_t insertion_point = 0;
    /// The offset of the System Metadata Pack's value, when it has one.
    std::optional<uint64_t> system_pack;
    AncSummary kept; ///< Filled only when captions are to be replaced.
};

/// One KLV of an index area: a parsed index table segment or raw bytes.
struct IndexSegment {
    Key key{};
    std::vector<metadata::Item> items;
    uint8_t ber_size = 4;
};
struct RawKlv {
    Bytes bytes; ///< Key, length and value as found.
};
using IndexItem = std::variant<IndexSegment, RawKlv>;

struct PartitionInfo {
    uint64_t offset = 0; ///< The partition pack's key.
    Key pack_key{};
    uint8_t pack_ber_size = 4;
    Bytes pack_value; ///< As read.
    PartitionPack pack;
    uint64_t previous_partition = 0;
    uint64_t body_offset = 0;
    uint64_t pack_area = 0; ///< The pack KLV and the fill after it.
    uint64_t header_start = 0;
    uint64_t header_byte_count = 0;
    uint64_t index_start = 0;
    uint64_t index_byte_count = 0;
    uint64_t essence_start = 0;
    std::vector<IndexItem> index_items;
    /// The first package's start, or the end of the essence area without one.
    uint64_t first_package_offset = 0;
    size_t packages_begin = 0; ///< Range of `Analysis::packages` in this partition.
    size_t packages_end = 0;
};

struct Analysis {
    bool ends_with_rip = false;
    uint64_t rip_offset = 0;
    uint64_t file_length = 0;
    /// The first non-zero EditUnitByteCount of the index tables (a constant
    /// bytes-per-edit-unit index).
    std::optional<uint64_t> edit_unit_byte_count;
    std::vector<PartitionInfo> partitions;
    std::vector<PackageInfo> packages;
    uint32_t kag_size = 0;
    uint32_t body_sid = 0;
    bool has_anc_track = false;
    PayloadKind payload_kind = PayloadKind::Cdp;
    std::optional<Timecode> start_timecode;
    FrameRate frame_rate = FrameRate::Fps25;
};

/// Analyses the whole input; `replace` reads and summarises existing ANC
/// elements for `kind`.
ContainerResult<Analysis> analyse(io::Reader& input, uint64_t file_length, bool replace, PayloadKind kind);

/// Whether the package has a track of ST 436 ANC elements (TrackNumber
/// 17 xx 02 xx).
bool has_anc_track(const metadata::HeaderMetadata& header, const metadata::LocalSet& file_package);

/// Splits an index area into its KLVs.
ContainerResult<std::vector<IndexItem>> split_index_area(ByteView bytes);

/// The first non-zero EditUnitByteCount (1, 4 or 8 bytes) of the index table
/// segments of the partitions, in order.
std::optional<uint64_t> next_edit_unit_byte_count(const std::vector<PartitionInfo>& partitions);

/// Whether a key is an index table segment key.
bool is_index_segment_key(const Key& key);

/// The header metadata block of the first partition that has one.
ContainerResult<Bytes> read_header_block(io::Reader& input, const Analysis& analysis);

} // namespace lum::mxf::embed
