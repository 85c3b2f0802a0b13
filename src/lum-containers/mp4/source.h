#pragma once
/// The caption source of an MP4 or QuickTime file: visits the samples that the
/// extraction placed on the video's frames, reads each one's caption data —
/// a QuickTime caption-track sample, or the A/53 SEI in front of the first
/// slice of an H.264/HEVC video sample — and yields one CDP per visited
/// sample with its frame index and timecode. The CEA-608 pairs of a caption
/// sample that lasts several frames go out on those frames at the caption
/// data rate, so that a 'c608' track written from an SCC file (one sample per
/// line, seconds long) shows each caption when its pairs have arrived.
///
/// Video samples are never read whole: NAL headers are walked in windows of
/// at most 2 KiB and only SEI units are read in full. Buffers are reused from
/// sample to sample. A source belongs to one thread at a time; it touches the
/// shared note list only through its lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-containers/essence/es_source.h"
#include "lum-containers/essence/sei.h"
#include "lum-containers/extract/types.h"
#include "lum-containers/io.h"
#include "lum-containers/mp4/captions.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"

namespace lum::mp4::sei {

/// The largest caption-track sample read.
inline constexpr uint32_t kMaxCaptionSample = 65'536;
/// Window in which a video sample's NAL headers are walked.
inline constexpr uint32_t kNalWindow = 2'048;
/// The largest SEI NAL unit read.
inline constexpr uint64_t kMaxSeiNal = 1'048'576;

/// What the extraction hands the source.
struct Mp4CaptionsSetup {
    std::unique_ptr<io::Reader> input;
    /// The input's length, when known.
    std::optional<uint64_t> input_len;
    /// In the order to visit (presentation order, equal frames in table order).
    std::vector<SampleRef> samples;
    SampleKind kind = SampleKind::CaptionTrack;
    /// From the video sample entry's avcC/hvcC; only the SEI kinds use it.
    uint8_t nal_length_size = 4;
    /// The video frame rate: the CDPs' rate and the cc_count per frame.
    FrameRate rate = FrameRate::Fps29_97;
    extract::NoteList notes;
};

class Mp4Captions final : public extract::CaptionSource {
public:
    explicit Mp4Captions(Mp4CaptionsSetup setup);

    /// The next frame, an error for a sample that could not be read (the
    /// sample is consumed; the next call goes on), or the end. Several
    /// samples on one video frame give several frames with that index.
    extract::CaptionItem next() override;
    std::optional<uint64_t> failed_frame() const override { return failed_frame_; }

    /// The CDP of one frame of an SEI carriage: carried triplets first, then
    /// those of `cc_data`, padded to the rate's cc_count.
    ContainerResult<Bytes> assemble_cc_data(const std::optional<essence::CcData>& cc_data);

private:
    ContainerResult<std::optional<Bytes>> visit(const SampleRef& sample);
    ContainerResult<std::optional<Bytes>> read_caption_sample(const SampleRef& sample);
    ContainerResult<std::optional<essence::CcData>> scan_access_unit(const SampleRef& sample);
    /// Starts placing a caption sample's 608 pairs on the frames it lasts
    /// and returns the CDP of its first frame.
    ContainerResult<Bytes> start_pairs(const SampleRef& sample, const captions::CaptionSample& held);
    /// The CDP of the next frame of the sample being placed, while its pairs
    /// last; nothing once they have all gone out.
    extract::CaptionItem next_paced_frame();
    ContainerResult<Bytes> paced_cdp();
    /// Reads up to `len` bytes at `offset` into the window.
    ContainerResult<void> fill_window(uint64_t offset, uint64_t len);
    extract::CaptionItem finish();

    std::unique_ptr<io::Reader> input_;
    std::optional<uint64_t> input_len_;
    std::vector<SampleRef> samples_;
    size_t next_sample_ = 0;
    SampleKind kind_;
    uint8_t nal_length_size_;
    FrameRate rate_;
    extract::NoteList notes_;
    essence::CcBacklog backlog_;
    /// The 608 pairs of the caption sample being placed, one queue per field:
    /// each frame of the sample sends the pairs whose line 21 slots (one per
    /// field every 1/29.97 s) fall in it, and from its last frame on each
    /// frame sends up to the cc_count, until the next sample.
    essence::CcBacklog field1_;
    essence::CcBacklog field2_;
    /// The frame whose pairs were sent last, the sample's first frame with its
    /// timecode, and the frame after the last one it may use.
    uint64_t paced_frame_ = 0;
    std::pair<uint64_t, Timecode> paced_start_;
    uint64_t paced_end_ = 0;
    /// The frame after the last one that sends the pairs at the line 21
    /// rate; from it on each frame sends up to the cc_count.
    uint64_t paced_rate_end_ = 0;
    /// Caption samples some of whose pairs did not fit before the next sample.
    uint64_t samples_over_ = 0;
    /// The highest frame produced so far, with its timecode.
    std::optional<std::pair<uint64_t, Timecode>> last_;
    /// The frame of the sample that failed last.
    std::optional<uint64_t> failed_frame_;
    /// The next CDP's sequence counter, shared by both carriages.
    uint16_t sequence_ = 0;

    Bytes sample_bytes_;
    Bytes window_;
    uint64_t window_offset_ = 0;
    Bytes sei_bytes_;
};

} // namespace lum::mp4::sei

namespace lum::mp4 {

/// NoCaptions "--carriage track: the file has no caption track".
ContainerError error_no_caption_track();
/// Invalid mp4 "video sample entry has no avcC/hvcC".
ContainerError error_no_avcc();

} // namespace lum::mp4
