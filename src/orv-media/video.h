#pragma once
/// Frame-exact video decoding over FFmpeg: opens a file's video stream,
/// describes it (`VideoInfo`), decodes pictures in presentation order with
/// their frame index and Active Format Description, and seeks so that the
/// next picture delivered is exactly the requested frame.
///
/// Frame indexes come from the stream's timestamps by one rule
/// (`frame_index`): the nearest frame to the timestamp, counted from the
/// stream's start. Every picture, every ANC packet and the decoder worker
/// use it, so an index means the same picture everywhere.
///
/// Threads: a `VideoInput` belongs to one thread at a time (it may be moved
/// to another). `VideoInfo` is plain data and the conversion functions are
/// pure, callable from any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "lum-base/result.h"
#include "orv-media/av_handles.h"
#include "orv-media/error.h"
#include "orv-media/input.h"

namespace orv::media {

struct Rational {
    int32_t num = 0;
    int32_t den = 1;
    bool operator==(const Rational&) const = default;
};

/// The chosen video stream, as the player, the application and SDI playout see it.
struct VideoInfo {
    std::optional<int64_t> frame_count; ///< The stream's frame count when the container states one.
    std::optional<double> duration;     ///< The container's duration in seconds, when known.
    std::string codec;                  ///< The decoder's name ("mpeg2video", "h264").
    /// FFmpeg's pixel format constant without its prefix: "YUV420P", "YUV422P10LE".
    std::string pixel_format;
    std::optional<std::string> timecode; ///< The "timecode" tag of the stream, else of the container.
    /// "unknown", "progressive", "top field first" or "bottom field first".
    std::string field_order;
    uint32_t stream_index = 0;
    /// The container's sample aspect ratio when it states one, else the
    /// bitstream's; 0 in either term when neither states one.
    Rational sample_aspect;
    Rational frame_rate; ///< Average rate, else the real base rate.
    Rational time_base;
    int64_t start_pts = 0; ///< In `time_base`; the first picture's timestamp.
    int32_t width = 0;
    int32_t height = 0;
    uint8_t rate_code = 255; ///< `frame_rate_code(frame_rate)`.
};

/// The user data words of an SMPTE ST 2016-3 AFD and bar data packet: byte 0
/// holds the AFD code in bits 6–3 and the 16:9 flag in bit 2; bytes 1–7 the
/// bar data words as received (zero when built from decoder side data).
using AfdPayload = std::array<uint8_t, 8>;

/// An MXF ancillary data stream (SMPTE ST 436) that FFmpeg exposes.
struct AncStream {
    int index = 0;
    Rational time_base;
};

/// One opened video: the demuxer, its decoder and the AFD read ahead from the
/// ANC stream. Dropping it closes the decoder and the file.
struct VideoInput {
    VideoInfo info;
    std::optional<AncStream> anc_stream;
    Input input;
    av::CodecContext decoder;
    /// AFD by frame index, read from the ANC stream; at most `kMaxAfdEntries`.
    std::map<uint64_t, AfdPayload> afd_map;
    /// The end of the input has been signalled to the decoder.
    bool drained = false;
    /// The packet every read goes through, so that reading allocates none.
    av::Packet packet;
};

inline constexpr size_t kMaxAfdEntries = 256;

/// One decoded picture in its native pixel format.
struct VideoFrame {
    av::Frame picture;
    uint64_t index = 0; ///< By `frame_index` of `pts`.
    int64_t pts = 0;    ///< The timestamp the index came from, in the stream's time base.
    std::optional<AfdPayload> afd;
};

/// Opens the file's best video stream and its decoder (frame-threaded).
/// HLS inputs have their start corrected from the first packets and are
/// opened again from the beginning. A stream without a usable frame rate or
/// time base (a zero or negative term) cannot be indexed and fails with
/// invalid data.
lum::Result<VideoInput, MediaError> open_video(const std::filesystem::path& path);

/// The next picture in presentation order; nothing at the end of the stream.
/// A decoding error leaves the input usable: a later seek starts afresh.
lum::Result<std::optional<VideoFrame>, MediaError> decode_next_video(VideoInput& input);

/// Repositions so that the picture returned is the first whose index is at
/// least `target`: exactly `target` wherever that picture can be decoded.
/// Past the last frame it returns the last picture (index below the target);
/// nothing when no picture could be decoded. When every repositioning fails,
/// the input is left as it was.
lum::Result<std::optional<VideoFrame>, MediaError> seek_video(VideoInput& input, uint64_t target);

/// The nearest frame to timestamp `ts` (half rounding up), counted from
/// `start_pts`; 0 before the start.
uint64_t frame_index(const VideoInfo& info, int64_t ts);

/// The timestamp of frame `frame`, in the stream's time base (start included).
int64_t frame_to_pts(const VideoInfo& info, uint64_t frame);

/// The presentation time of a frame in seconds on the stream's time line:
/// frame 0 of a stream that starts at 10 s gives 10.0.
double frame_to_seconds(const VideoInfo& info, uint64_t frame);

/// The fractional frame position of a time on the stream's time line; 0
/// before the start. Callers truncate or round it.
double seconds_to_frame(const VideoInfo& info, double seconds);

/// The caption frame-rate code 0–7 (23.976, 24, 25, 29.97, 30, 50, 59.94, 60)
/// of a rate within 0.05 frames per second of one of them, the nearest one;
/// 255 for any other rate.
uint8_t frame_rate_code(int32_t num, int32_t den);

/// The AFD of one SMPTE ST 436 ANC element: the first 8-bit coded packet
/// with DID 0x41, SDID 0x05 (SMPTE ST 2016-3) decides; nothing when it has
/// fewer than 8 user data words or there is none.
std::optional<AfdPayload> afd_from_anc(std::span<const uint8_t> element);

} // namespace orv::media
