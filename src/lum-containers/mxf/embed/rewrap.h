#pragma once
/// The rewrap writer: a new copy of an analysed OP1a file in which every
/// content package carries a new or rebuilt ST 436 ANC element with its edit
/// unit's caption payload, the header metadata gains an ANC data track when
/// the input had none, and the index tables, partition packs and random
/// index pack follow the new offsets. Every other byte of the essence is
/// copied unchanged, but for the data-item-present flag of a System Metadata
/// Pack when a track is added.
///
/// A plan phase sizes everything without writing; the write phase then
/// produces the file front to back through the caller's sink and checks each
/// element and the total against the plan. On a failure in the write phase
/// the sink holds a partial file, which the caller discards.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "lum-base/byte_sink.h"
#include "lum-base/bytes.h"
#include "lum-containers/io.h"
#include "lum-containers/mxf/embed/analysis.h"

namespace lum::mxf::embed {

struct RewrapOptions {
    /// The line of a new CDP packet in a package that had none to take it from.
    uint16_t anc_line = 9;
    /// Captions already embedded may be replaced.
    bool replace = false;
};

/// Yields each edit unit's payload in order: for `PayloadKind::Cdp` one CDP,
/// for `PayloadKind::Op47` a run of complete ST 436 ANC packets without a
/// leading count. None when the payloads have run out.
using PayloadSource = std::function<std::optional<Bytes>()>;

struct RewrapReport {
    uint64_t edit_units = 0;
    uint64_t kept_packets = 0;     ///< ANC packets kept from the input's elements.
    uint64_t resized_packages = 0; ///< Content packages whose size changed.
    uint64_t resized_regions = 0;  ///< Pack, header metadata and index areas whose size changed.
    int64_t size_change = 0;       ///< Output size minus input size.
    uint64_t output_bytes = 0;
    bool added_track = false;
    bool cbr_index = false;
};

/// Writes the new file to `output`. `sizes` holds each edit unit's payload
/// size from a first pass; `payloads` must yield payloads of exactly those
/// sizes. `progress(written, total)` is called after every 256th edit unit
/// and once at the end with the output size twice.
ContainerResult<RewrapReport> rewrap(io::Reader& input, const Analysis& analysis, ByteSink& output,
                                     const std::vector<uint32_t>& sizes, const PayloadSource& payloads,
                                     const RewrapOptions& options, const ProgressFn& progress);

} // namespace lum::mxf::embed
