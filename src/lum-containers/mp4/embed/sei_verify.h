#pragma once
/// Proves that a file written from an SEI plan preserves its input: the other
/// tracks verify as after a caption-track embed; the video track's boxes
/// differ only in stsz and chunk offsets; it has as many samples; and in
/// every access unit the NAL units in front of the first slice are the
/// input's once A/53 data is taken out of both, the output carries exactly
/// one A/53 SEI, and the slice data is byte for byte the input's.
///
/// Differences are texts; the comparison of access units stops at 20 of them.
/// Memory: two 4 MiB buffers and one access unit's prefix at a time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lum-containers/io.h"
#include "lum-containers/mp4/embed/sei_embed.h"

namespace lum::mp4::sei_embed {

/// The comparison of access units stops once this many failures are known.
inline constexpr size_t kMaxSeiFailures = 20;

struct SeiVerifyReport {
    /// Those of the other tracks first.
    std::vector<std::string> failures;
    uint64_t chunks_compared = 0;
    uint64_t access_units_compared = 0;
    uint64_t slice_bytes_compared = 0;
    uint64_t bytes_compared = 0;
    uint32_t tracks_compared = 0;
};

/// Progress is (bytes compared, total) over the other tracks' chunks and the
/// input's video samples.
ContainerResult<SeiVerifyReport> verify_output(io::Reader& input, const SeiScan& scan, io::Reader& output,
                                               uint64_t output_size, const ProgressFn& progress);

/// A copy of the payload of the index-th trak of a moov payload.
ContainerResult<std::optional<Bytes>> nth_trak(ByteView moov, size_t index);

/// The video trak without stsz, stco and co64.
ContainerResult<Bytes> normalise_video_trak(ByteView trak);

/// The units with A/53 taken out (rebuilt or dropped), and how many carried
/// A/53 caption data.
std::pair<std::vector<Bytes>, uint64_t> nal_units_without_a53(std::span<const PrefixNal> nals, bool hevc);

} // namespace lum::mp4::sei_embed
