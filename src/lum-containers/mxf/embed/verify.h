#pragma once
/// Verification of a rewrapped MXF file against its input: the output is
/// analysed like an input, its partitions and index tables are checked, and
/// every content package is compared with the input's up to its ANC element,
/// byte for byte (the data-item-present flag of a System Metadata Pack may
/// differ). When the caller gives the fingerprints of the captions it
/// embedded, each output ANC element must carry them too.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lum-containers/io.h"
#include "lum-containers/mxf/embed/analysis.h"

namespace lum::mxf::embed {

/// The fingerprint of the captions of one edit unit: the CRC-32 (ISO 3309)
/// of the user data words of its caption packets of `kind`, concatenated in
/// element order. For a CDP payload that is the CRC of the CDP; for OP-47 that
/// of the subtitling data packets one after the other.
uint32_t caption_fingerprint(std::span<const ByteView> packet_words);

/// The fingerprint of a rewrap payload (a CDP, or a run of OP-47 packets).
ContainerResult<uint32_t> payload_fingerprint(ByteView payload, PayloadKind kind);

/// Compares the written `output` with `input`. Returns the problems found
/// (empty when the output passed): index table problems, a missing ANC track,
/// then the package count or up to 10 edit unit problems. `fingerprints`,
/// when not empty, holds one per input package. `progress(done, total)`
/// counts compared bytes, every 256 edit units and once at the end.
ContainerResult<std::vector<std::string>>
verify_output(io::Reader& input, const std::vector<PackageInfo>& input_packages, io::Reader& output,
              uint64_t output_length, PayloadKind kind, std::span<const uint32_t> fingerprints,
              const ProgressFn& progress);

} // namespace lum::mxf::embed
