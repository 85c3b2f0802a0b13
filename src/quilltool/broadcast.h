#pragma once
// Frame-based caption output: cues as CEA-608 pop-on captions on CC1 and
// CEA-708 pop-on windows on service 1, preloaded so that each caption
// appears on the frame its start time falls on (the nearest frame).
//
// A caption is wrapped to 32 columns and loaded into the non-displayed
// memory (608) or a hidden window (708) in the frames before its start;
// on its start frame End Of Caption (608) and ToggleWindows or
// DisplayWindows (708) put it on screen. A caption whose end comes before
// the next one's start is erased there (EDM, HideWindows). When captions
// follow each other too closely to load in between, the later one is
// shown as soon as it is loaded.
//
// Italic and underline follow the runs of each line. In 708 a SetPenAttributes
// comes wherever the style changes; in 608 an italic row starts with the
// italic preamble (column 0) or a mid-row code in the cell before it, and a
// change of style between words is a mid-row code in place of the space
// (a change inside a word waits for the next space: a mid-row code would
// take a cell of its own).
//
// Above 30 frames/s CC1 lives in the first field's frames, every second
// one (the slot parity of the caption cadence), so a 608 caption whose start
// frame carries the second field appears one frame later; 708 is exact.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "lum-base/bytes.h"
#include "lum-base/result.h"
#include "orv-captions/track.h"
#include "quilltool/captions.h"

namespace quill {

/// The 608 byte pairs of CC1, one per 608 frame slot, with parity.
struct Schedule608 {
    std::map<uint64_t, uint16_t> words; ///< frame -> word (first byte high)
    std::set<uint64_t> line_starts;     ///< frames where a code sequence begins
};

/// DTVCC service blocks of service 1, at most one per frame.
struct Schedule708 {
    std::map<uint64_t, lum::Bytes> blocks; ///< frame -> service block data (without header)
};

/// The frame a time falls on at `rate`: the nearest one.
uint64_t frame_of(double seconds, lum::FrameRate rate);

Schedule608 schedule_608(const Captions& captions, lum::FrameRate rate);
Schedule708 schedule_708(const Captions& captions, lum::FrameRate rate);

/// SCC text (always 29.97, drop frame as asked).
std::string write_scc(const Captions& captions, bool drop_frame);
/// MCC V2.0 text: one CDP per frame from the first caption data to the last.
lum::Result<std::string, std::string> write_mcc(const Captions& captions, const Timing& timing);

/// The cues of frame-based captions (SCC or MCC read into a track).
Captions decoded_captions(const orv::captions::CaptionTrack& track, lum::FrameRate rate,
                          const Channel& channel);

} // namespace quill
