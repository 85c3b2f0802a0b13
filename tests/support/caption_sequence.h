#pragma once
// One caption programme for tests that carry the same captions in every
// container: a few hundred frames of CEA-608 and CEA-708 caption data as it
// leaves a caption encoder, one list of cc_data triplets per video frame.
// CC1 (field 1) has two pop-on captions and then roll-up rows, CC3 (field 2)
// one pop-on caption, and DTVCC service 1 two packets spread over several
// frames. No frame holds more than 10 triplets, the cc_count of 59.94 and 60
// (SMPTE 334-2), so every rate carries the programme unchanged. Written from
// CEA-608 and CEA-708 directly, not with the decoders' tables.
//
// Beside it: the forms in which carriages hold a frame (padded cc_data, a
// CDP, QuickTime byte pairs), the triplets a carriage must hand back, and the
// decode order of pictures with B-pictures.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"
#include "lum-core/triplet.h"

namespace orv::test::captions {

using Triplets = std::vector<lum::CcTriplet>;

/// The most triplets the programme puts on one frame.
inline constexpr size_t kMaxTripletsPerFrame = 10;

/// The programme's first `frames` frames (at least 300 for all of it).
std::vector<Triplets> caption_programme(size_t frames = 300);

/// The triplets that carry caption data: cc_valid set, and for 608 not the
/// null pair 80 80 that encoders send on idle frames. What comes out of a
/// carriage is compared on these.
Triplets significant(std::span<const lum::CcTriplet> triplets);
/// The same, CEA-608 ones only (what a c608 track can hold).
Triplets significant_608(std::span<const lum::CcTriplet> triplets);

/// The triplets padded to the rate's cc_count, as an A/53 encoder sends
/// them: a field-1 null pair first when the frame has no field-1 data, then
/// FA 00 00.
Triplets padded(std::span<const lum::CcTriplet> triplets, lum::FrameRate rate);

/// The CDP (SMPTE 334-2) of one frame: header, time code section when
/// `timecode` is given, cc_data padded to the rate's cc_count, footer with
/// the checksum. Written byte by byte here.
lum::Bytes frame_cdp(std::span<const lum::CcTriplet> triplets, lum::FrameRate rate, uint16_t counter,
                     const lum::Timecode* timecode = nullptr);

/// The 608 byte pairs of `field` (1 or 2) of a frame, as a QuickTime 'cdat'
/// or 'cdt2' atom holds them; field 1 gets the null pair when it has none.
lum::Bytes field_pairs(std::span<const lum::CcTriplet> triplets, int field);

/// The presentation index of each picture in decode order: closed GOPs of
/// `gop` pictures, an anchor every third picture and the two B-pictures
/// between anchors sent after the later one (I0 P3 B1 B2 P6 B4 B5 ...).
std::vector<size_t> decode_order(size_t pictures, size_t gop);

} // namespace orv::test::captions
