#pragma once
/// QuickTime caption tracks ('c608' and 'c708' sample entries): one sample is
/// a sequence of atoms with ordinary box headers — 'cdat' (CEA-608 field 1
/// byte pairs), 'cdt2' (field 2 pairs) or 'ccdp' (one complete CDP, SMPTE
/// 334-2).

#include <cstdint>
#include <optional>
#include <span>

#include "lum-base/bytes.h"
#include "lum-base/result.h"
#include "lum-containers/io.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"
#include "lum-core/triplet.h"

namespace lum::mp4::captions {

/// What one caption sample holds.
struct CaptionSample {
    /// A 'ccdp' atom's payload as it stands (a view into the sample); when
    /// present, pairs of earlier atoms are not used.
    std::optional<ByteView> cdp;
    /// The 'cdat' pairs as field 1 triplets and the 'cdt2' pairs as field 2
    /// triplets (cc_valid set), each in atom order.
    std::vector<CcTriplet> field1;
    std::vector<CcTriplet> field2;

    bool empty() const { return !cdp && field1.empty() && field2.empty(); }
};

/// The caption data of one sample. A sample may last several frames and hold
/// more pairs than one frame's cc_count: placing them is up to the caller.
ContainerResult<CaptionSample> read_caption_sample(ByteView sample);

} // namespace lum::mp4::captions

namespace lum::mp4::sei {

/// One sample to visit, placed on the video's frames by the extraction.
struct SampleRef {
    /// Video frame index, 0 = first frame in presentation order.
    uint64_t frame = 0;
    /// File offset of the sample's first byte.
    uint64_t offset = 0;
    uint32_t size = 0;
    Timecode timecode;
    /// Frames the sample lasts, from its duration; 0 for a duration shorter
    /// than a frame (muxers give the last sample of a track a duration of 0).
    uint32_t frames = 1;

    friend bool operator==(const SampleRef&, const SampleRef&) = default;
};

/// What the samples hold (the numbers are stored).
enum class SampleKind : uint8_t {
    H264Sei = 0,
    HevcSei = 1,
    CaptionTrack = 2,
};

} // namespace lum::mp4::sei

namespace lum::mp4::captions {

/// The samples whose frame equals the frame of the sample just before them.
uint64_t count_shared_frames(std::span<const sei::SampleRef> samples);

} // namespace lum::mp4::captions
