#pragma once
/// QuickTime caption tracks ('c608' and 'c708' sample entries): one sample is
/// a sequence of atoms with ordinary box headers — 'cdat' (CEA-608 field 1
/// byte pairs), 'cdt2' (field 2 pairs) or 'ccdp' (one complete CDP, SMPTE
/// 334-2) — and becomes one CDP here.

#include <cstdint>
#include <optional>
#include <span>

#include "lum-base/bytes.h"
#include "lum-base/result.h"
#include "lum-containers/io.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"

namespace lum::mp4::captions {

/// Kept by the caller for one caption track across its samples.
struct CaptionSampleContext {
    /// cdp_hdr_sequence_cntr of the next CDP built here; wraps 65535 → 0.
    uint16_t sequence_counter = 0;
    /// Written into the CDPs built here; sets their cc_count.
    FrameRate frame_rate = FrameRate::Fps29_97;
};

/// The CDP of one caption sample: a 'ccdp' atom's payload as it stands (the
/// counter is not touched), or the 'cdat'/'cdt2' pairs padded to the rate's
/// cc_count (the counter advances). Absent when the sample has neither.
/// More pairs than the cc_count are refused, not spread over frames.
ContainerResult<std::optional<Bytes>> parse_caption_sample(ByteView sample, CaptionSampleContext& context);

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
