#pragma once
/// Proves that a file written from a caption-track plan preserves its input:
/// every input track (except the skipped IDs) is still there with the same
/// boxes apart from its chunk-offset tables, the same chunk layout, and
/// byte-identical media in every chunk wherever the chunk now lies.
///
/// Differences are collected as texts (the report); failures to read either
/// file end the verification as errors. Memory is bounded: two 4 MiB buffers
/// and the list of chunk pairs. Single-threaded.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lum-containers/io.h"

namespace lum::mp4::embed {

struct VerifyReport {
    /// One text per difference, in the order found.
    std::vector<std::string> failures;
    /// Chunk pairs taken up (including those found out of range).
    uint64_t chunks_compared = 0;
    /// Bytes read and found equal in both files.
    uint64_t bytes_compared = 0;
    /// Input tracks found in the output.
    uint32_t tracks_compared = 0;
};

/// One queued comparison.
struct ChunkPair {
    uint64_t input_offset = 0;
    uint64_t output_offset = 0;
    uint32_t track_id = 0;
    uint64_t size = 0;
};

/// Compares `output` (written, `output_size` bytes) with `input`. Progress is
/// (bytes compared, total of all queued chunks) after every equal piece.
ContainerResult<VerifyReport> verify_output(io::Reader& input, uint64_t input_size, io::Reader& output,
                                            uint64_t output_size, std::span<const uint32_t> skipped_track_ids,
                                            const ProgressFn& progress);

/// Checks the caption track that a plan added: the output has track
/// `track_id` as a caption track with one sample per planned CDP, each of its
/// planned size and holding "ccdp" and a CDP that parses (SMPTE 334-2, whose
/// checksum catches a changed byte). Differences are appended to `failures`.
ContainerResult<void> verify_caption_track(io::Reader& output, uint64_t output_size, uint32_t track_id,
                                           std::span<const uint32_t> cdp_sizes,
                                           std::vector<std::string>& failures);

} // namespace lum::mp4::embed
