#pragma once
/// SCC caption files: CEA-608 field-1 data as text. After the header line
/// "Scenarist_SCC V1.0" every line holds a timecode and the two-byte words
/// (four hex digits each) sent on consecutive frames from that timecode on:
///
///     00:00:01:00	9420 9420 94ae 94ae 9452 9452 97a1 97a1
///
/// The frame rate is always 29.97 (frames counted as by 30-frame timecode,
/// drop frame when the timecode says so). Each word becomes one cc_data
/// triplet FC hh ll on its frame, parity bits kept as written, so that the
/// 608 decoder that shows embedded captions shows the file.

#include <cstdint>
#include <functional>
#include <string_view>

#include "lum-base/result.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"
#include "lum-core/triplet.h"
#include "orv-captions/track.h"

namespace orv::captions::sidecar {

/// The fixed rate of SCC files.
inline constexpr lum::FrameRate kSccFrameRate = lum::FrameRate::Fps29_97;

/// What a read found besides the caption data itself.
struct SccStats {
    bool drop_frame = false; ///< The first caption line's timecode counts drop frame.
    uint64_t byte_pairs = 0; ///< Words read.
    /// Caption lines whose first frame lies before the end of the previous line.
    uint64_t overlaps = 0;
};

/// An SCC file read into a caption track.
struct SccCaptions {
    CaptionTrack track; ///< One triplet per word, frames at 29.97.
    bool drop_frame = false;
    uint64_t byte_pairs = 0;
    uint64_t overlaps = 0;
};

/// Reads SCC text (UTF-8) into a caption track, or fails with the
/// operator's message ("line 7: bad word \"94g0\"", "not an SCC file
/// (header \"\")", "SCC file has no caption lines", ...). The first fault
/// ends the read and nothing of the file is kept.
lum::Result<SccCaptions> read_scc(std::string_view text);

/// Receives each word in file order: its frame index (counted from
/// 00:00:00:00 of the file's timecodes), that frame's timecode and the triplet.
/// One word goes to each frame: a line whose timecode falls before the end
/// of the previous line starts right after it instead (and counts as an
/// overlap), so no word is lost and no two lines share a frame.
using SccWordSink =
    std::function<void(uint64_t frame_index, const lum::Timecode& timecode, const lum::CcTriplet& triplet)>;

/// The same read, handing every word to `push` instead of a track. On a
/// fault the words already delivered count for nothing and the caller drops
/// them.
lum::Result<SccStats> parse_scc(std::string_view text, const SccWordSink& push);

/// The frame index of a line's timecode at 29.97: 30 frames to the timecode
/// second, minus the labels that drop-frame counting skips.
uint64_t scc_frame_index(const lum::Timecode& timecode);
/// Frame `frame_index` written back as a 30-frame timecode of the given kind
/// (wrapping at 24 hours).
lum::Timecode scc_timecode(uint64_t frame_index, bool drop_frame);

} // namespace orv::captions::sidecar
