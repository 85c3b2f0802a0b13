#pragma once
// Shared pieces of the MPEG-TS/PS embed tests: a caption programme whose
// pop-on captions appear on known frames, the caption frame source built
// from it, the three passes run over files or bytes, and a small transport
// stream walker of its own (PCRs, continuity counters, packet counts) that
// does not use the code under test.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lum-containers/io.h"
#include "lum-containers/mpeg/embed/plan.h"
#include "lum-containers/mpeg/embed/verify.h"
#include "lum-containers/mpeg/embed/write.h"
#include "lum-core/frame_rate.h"
#include "lum-core/triplet.h"

namespace orv::test::mpeg_embed {

/// A pop-on caption of CC1 whose End Of Caption lands on `frame`.
struct Cue {
    size_t frame;
    std::string text; ///< Up to 8 plain ASCII characters.
};

/// The triplets of caption frame `index` for `cues` (empty on idle frames).
std::vector<lum::CcTriplet> cue_triplets(const std::vector<Cue>& cues, size_t index);

/// A frame source for `codec` that yields `frames` frames of `cues`, padded
/// to the rate's cc_count.
lum::mpeg::embed::FrameSource cue_source(const std::vector<Cue>& cues, lum::mpeg::embed::VideoCodec codec,
                                         lum::FrameRate rate, size_t frames);

struct Embedded {
    lum::mpeg::embed::VideoScan scan;
    lum::mpeg::embed::ts::EmbedResult result;
    lum::Bytes output;
};

/// Scans and embeds `input` in memory; the error of whichever pass failed.
lum::ContainerResult<Embedded> embed_bytes(const lum::Bytes& input, const lum::ContainerKind& kind,
                                           const std::vector<Cue>& cues, bool replace = false,
                                           lum::mpeg::embed::ts::EmbedOptions options = {});

/// Verifies `output` against `input` as `scan` planned it.
lum::ContainerResult<lum::mpeg::embed::VerifyReport>
verify_bytes(const lum::Bytes& input, const lum::mpeg::embed::VideoScan& scan, const lum::Bytes& output);

/// What the walker sees of a transport stream.
struct TsWalk {
    size_t packets = 0;
    /// Per PID, the packets whose continuity_counter did not follow the
    /// previous one of that PID (repeats of a packet with payload allowed).
    std::map<uint16_t, size_t> cc_breaks;
    /// Per PID, the PCR values in order with the packet index of each.
    std::map<uint16_t, std::vector<std::pair<uint64_t, size_t>>> pcrs;
    std::map<uint16_t, size_t> packets_per_pid;
    /// Per PID, the first and last continuity_counter of packets with payload.
    std::map<uint16_t, std::pair<int, int>> first_last_cc;
};
TsWalk walk_ts(const lum::Bytes& bytes, size_t packet_size);

/// FFmpeg's 608 captions of the video side data as (start seconds, text).
std::vector<std::pair<double, std::string>> ffmpeg_cues(const std::filesystem::path& media);

/// FFmpeg's framemd5 lines (hashes of decoded frames) for `stream` ("v" or
/// "a"), optionally after seeking to `seek` seconds.
std::vector<std::string> framemd5(const std::filesystem::path& media, const std::string& stream,
                                  std::optional<double> seek = std::nullopt);

lum::Bytes read_all(const std::filesystem::path& path);
void write_all(const std::filesystem::path& path, const lum::Bytes& bytes);

} // namespace orv::test::mpeg_embed
