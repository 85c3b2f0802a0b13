#pragma once
/// The MOV/MP4 branch of caption extraction: finds the moov among the
/// top-level boxes (tolerating a file cut short after it), chooses between a
/// QuickTime caption track and A/53 SEI in the H.264/HEVC video, settles the
/// frame rate, the first video frame and the start timecode, places every
/// sample of the chosen track on the video's frames, and hands the list to
/// the MP4 caption source.
///
/// Before the source is returned only box headers, the moov payload and at
/// most 256 KiB of the first video sample are read. Samples held in movie
/// fragments (moof) are not read: a fragmented file whose chosen track has
/// no samples in the moov is refused as "fragmented MP4 (moof/mvex)".

#include <cstdint>
#include <memory>
#include <vector>

#include "lum-containers/extract/types.h"
#include "lum-containers/io.h"
#include "lum-containers/mp4/boxes.h"

namespace lum::mp4 {

inline constexpr size_t kMaxTopLevelBoxes = 100'000;
/// The largest moov payload read.
inline constexpr uint64_t kMaxMoovPayload = uint64_t(512) << 20;
/// At most this much of the first video sample is read to probe for SEI.
inline constexpr uint64_t kSeiProbeBytes = 262'144;

/// The top-level boxes of a file, in file order, with absolute offsets.
struct TopLevel {
    std::vector<boxes::BoxHeader> boxes;
    /// False when a box runs past the end of the input (the file is cut
    /// short); that box is listed with its size cut to what is there.
    bool complete = true;
};

/// Walks the top-level box headers of an input of `input_len` bytes.
ContainerResult<TopLevel> walk_top_level(io::Reader& input, uint64_t input_len);

/// The captions of an MP4 or QuickTime input of `input_len` bytes recognised
/// as `kind`. The extraction owns the input from then on.
ContainerResult<extract::CaptionExtraction> extract_captions(std::unique_ptr<io::Reader> input,
                                                             uint64_t input_len, ContainerKind kind,
                                                             const extract::ExtractOptions& options);

} // namespace lum::mp4
