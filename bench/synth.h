#pragma once
// Synthetic caption data for the benchmarks: a long programme of CC1 pop-on
// captions, a new one every two seconds, each a row of text.

#include <cstdint>
#include <vector>

#include "lum-core/triplet.h"
#include "orv-captions/track.h"

namespace orv::bench {

/// The 608 field-1 triplets of frame `frame` (none on most frames).
std::vector<lum::CcTriplet> synthetic_608_frame(uint64_t frame);

/// A caption track of `frames` frames at 29.97 built from those triplets.
captions::CaptionTrack synthetic_608_track(uint64_t frames);

} // namespace orv::bench
