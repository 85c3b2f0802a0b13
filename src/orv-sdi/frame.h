#pragma once
/// Per-frame preparation of SDI playout: everything the card needs for one
/// output frame (the v210 picture, its ancillary packets and its RP188
/// timecode), built on the playout thread from the current segment.
///
/// A segment either plays a decoder (`Playing`: source pictures mapped onto
/// the output frame grid, repeated when the output rate is higher and
/// skipped when lower) or shows one picture again and again (`Still`). The
/// engine thread steers it only through the `PlayoutControl` mailbox: a
/// posted `SegmentCommand` or burn-in setting replaces an unread earlier
/// one and is taken at the start of the next frame.
///
/// A frame's captions travel as a CDP (SMPTE 334-2) in an ANC packet DID
/// 0x61 SDID 0x01: a playing segment's comes from the caption cadence over the
/// opened file's caption track (lum-core/cadence.h, the same converter as the
/// embed command's caption input); a still's is an empty CDP, with ANC line
/// 0 (the output library's default line). The AFD and bar data packet
/// (SMPTE ST 2016-3, DID 0x41 SDID 0x05) goes on line 12 of 486-line
/// output and line 11 otherwise.
///
/// Output frames are numbered from 0 at the start of playout, one per
/// frame slot of the card; a segment's relative frame r is its start output
/// frame + r.
///
/// Threads: `prepare_frame` and everything it owns (segment, burn-in,
/// still counter) belong to the playout thread. `PlayoutControl` is shared
/// with the engine thread behind one lock, held only to move a value in or
/// out. Pictures are shared read-only.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-core/cadence.h"
#include "lum-core/frame_rate.h"
#include "orv-captions/track_loader.h"
#include "orv-media/v210.h"
#include "orv-media/video.h"
#include "orv-sdi/burn.h"
#include "orv-sdi/feed.h"

namespace orv::sdi {

inline constexpr uint8_t kCdpDid = 0x61;
inline constexpr uint8_t kCdpSdid = 0x01;
inline constexpr uint8_t kAfdDid = 0x41;
inline constexpr uint8_t kAfdSdid = 0x05;
/// The AFD packet's line: 12 on 486-line (525) output, 11 elsewhere.
inline constexpr uint32_t kAfdLine486 = 12;
inline constexpr uint32_t kAfdLine = 11;
/// ANC line 0 asks the output library for its default CDP line.
inline constexpr uint32_t kDefaultAncLine = 0;
/// A still-CDP rate code that sends no CDP on still frames.
inline constexpr uint8_t kNoStillCdp = lum::FrameRate::kUnknownCode;
/// Entries kept in the prepare log.
inline constexpr size_t kPrepareLogSize = 64;
/// Pictures already shown that a continued segment skips at most.
inline constexpr uint64_t kMaxContinueSkip = 30;

/// An RP188 timecode of one output frame.
struct Rp188 {
    uint8_t hours = 0;
    uint8_t minutes = 0;
    uint8_t seconds = 0;
    uint8_t frames = 0;
    bool drop_frame = false;
    /// The second flag bit of the output libraries; never set here.
    bool second_flag = false;

    friend bool operator==(const Rp188&, const Rp188&) = default;
};

/// One ancillary packet of an output frame.
struct VancPacket {
    lum::Bytes payload;
    uint32_t line = 0;
    uint8_t did = 0;
    uint8_t sdid = 0;

    friend bool operator==(const VancPacket&, const VancPacket&) = default;
};

/// One output frame, ready to push.
struct PreparedFrame {
    /// The CDP packet (when there is one), then the AFD packet (when there is one).
    std::vector<VancPacket> anc;
    Picture picture;
    /// The source picture shown; 0 for black.
    uint64_t source_frame = 0;
    std::optional<Rp188> timecode;
};

/// A picture held on air, with what goes with it on every frame.
struct StillPicture {
    Picture picture;
    uint64_t source_frame = 0;
    std::optional<Rp188> timecode;
    std::optional<VancPacket> afd;
};

/// A decoded source picture in v210.
struct DecodedPicture {
    Picture picture;
    uint64_t source_frame = 0;
    std::optional<media::AfdPayload> afd;
};

/// What the RP188 and CDP time codes count.
enum class DropMode : uint8_t {
    NonDrop = 0,
    DropFrame = 1, ///< Drop-frame labels at 29.97 and 59.94; non-drop at other rates.
    NoTimecode = 2,
};

/// The caption cadence of a playing segment over the opened file's caption
/// track: source frame k of the track (from the segment's first source
/// frame) enters the cadence at its own rate, and one CDP leaves per output
/// frame with its own running sequence counter.
struct CaptionCadence {
    /// `source_rate` is the track's (the video's) rate; a video at none of
    /// the eight caption rates is read at the output rate.
    CaptionCadence(std::shared_ptr<const captions::timeline::SharedTrack> track, lum::FrameRate source_rate,
                   lum::FrameRate output_rate, uint64_t first_source_frame);

    std::shared_ptr<const captions::timeline::SharedTrack> track;
    lum::FrameRate source_rate;
    lum::FrameRate output_rate;
    uint64_t first_source_frame = 0;
    /// The next source frame to read from the track.
    uint64_t next_source_frame = 0;
    lum::cadence::CadenceConverter converter;
    uint16_t sequence_counter = 0;
};

/// How a playing segment's packets and timecodes are made.
struct FrameCaptionConfig {
    /// Present when the segment carries the file's captions.
    std::optional<CaptionCadence> cadence;
    /// The output's frame-rate code, 0–7.
    uint8_t rate_code = lum::FrameRate::Fps29_97;
    DropMode drop_mode = DropMode::NoTimecode;
    /// The segment's relative frame 0 as a frame count at the output rate.
    uint64_t start_count = 0;
    /// ANC line of the CDP packet.
    uint32_t anc_line = 9;
    /// RP188 timecode on.
    bool rp188 = false;
};

/// The decoder side of a `Playing` segment, built by the engine.
struct SegmentVideo {
    SegmentVideo(media::VideoInput decoder, media::v210::V210Converter converter);

    media::VideoInput decoder;
    media::v210::V210Converter converter;
    /// The output rate is time_scale / frame_duration.
    int64_t frame_duration = 1001;
    int64_t time_scale = 30000;
    uint32_t output_height = 0;
    /// Frames per second of the source.
    double source_rate = 0;
    /// The source frame shown at relative frame 0.
    uint64_t first_source_frame = 0;
    /// Relative output frames the segment lasts, when limited.
    std::optional<uint64_t> frame_limit;
    std::optional<uint64_t> last_delivered;
    std::optional<DecodedPicture> current;
    bool end_of_stream = false;
    /// Send the AFD packet of pictures that have AFD data.
    bool send_afd = false;
    FrameCaptionConfig captions;
    /// The segment's audio; none when the file has none.
    std::optional<AudioFeed> audio;
};

struct PlayingSegment {
    std::unique_ptr<SegmentVideo> video;
    uint64_t id = 0;
    /// The output frame at which relative frame 0 is shown.
    uint64_t start = 0;
    uint8_t still_cdp_rate = kNoStillCdp;
    /// The last picture shown; none before the first.
    std::optional<StillPicture> last;
};

struct StillSegment {
    StillPicture still;
    uint8_t still_cdp_rate = kNoStillCdp;
};

using PlayoutSegment = std::variant<StillSegment, PlayingSegment>;

/// Play a decoder from the next frame. With `continue_segment` and the same
/// id as the playing segment, pictures already shown are skipped (at most
/// 30).
struct PlayCommand {
    uint64_t id = 0;
    std::unique_ptr<SegmentVideo> video;
    uint8_t still_cdp_rate = kNoStillCdp;
    bool continue_segment = false;
};
/// Keep the last picture of the playing segment on air.
struct HoldCommand {};
/// Show this picture.
struct StillCommand {
    StillPicture still;
    uint8_t still_cdp_rate = kNoStillCdp;
};
using SegmentCommand = std::variant<PlayCommand, HoldCommand, StillCommand>;

/// One prepared output frame, for the engine's status.
struct PrepareLogEntry {
    /// A picture newly taken from the decoder (else a still repeat).
    bool new_picture = false;
    uint64_t segment_id = 0; ///< Meaningful when `new_picture`.
    uint64_t output_frame = 0;
    uint64_t source_frame = 0;

    friend bool operator==(const PrepareLogEntry&, const PrepareLogEntry&) = default;
};

/// The mailbox between the engine thread and the playout thread.
class PlayoutControl {
public:
    /// Replaces an unread command.
    void post_command(SegmentCommand command);
    /// Replaces an unread burn-in setting; null turns burn-in off.
    void post_burn(std::unique_ptr<BurnState> burn);
    /// The id of the last segment whose video ran out, taken out.
    std::optional<uint64_t> take_ended();
    /// The last (up to 64) prepared frames, oldest first.
    std::vector<PrepareLogEntry> prepare_log() const;

    // The playout thread's side.
    std::optional<std::unique_ptr<BurnState>> take_burn();
    std::optional<SegmentCommand> take_command();
    void set_ended(uint64_t segment_id);
    void log(const PrepareLogEntry& entry);

private:
    mutable std::mutex lock_;
    std::optional<std::unique_ptr<BurnState>> burn_;
    std::optional<SegmentCommand> command_;
    std::optional<uint64_t> ended_;
    std::array<PrepareLogEntry, kPrepareLogSize> log_{};
    size_t log_next_ = 0;
    size_t log_size_ = 0;
};

/// The per-frame part of the playout thread's state.
struct FrameState {
    /// Playout starts on a black still of the output size, no timecode, no
    /// AFD, no still CDP, burn-in off.
    FrameState(uint32_t output_width, uint32_t output_height);

    PlayoutSegment segment;
    std::unique_ptr<BurnState> burn;
    /// The last picture that burn-in drew into in place. Such a picture
    /// is the playing segment's own, packed for the frame that first showed
    /// it; when a later frame of it needs another overlay or none, the
    /// segment is given a clean copy in its place.
    DrawnPicture drawn;
    uint16_t still_counter = 0;
    uint32_t output_width = 0;
    uint32_t output_height = 0;
};

namespace engine {

/// Output frame `b` (called once per frame, in increasing `b`). Never
/// fails: when nothing can be decoded the last picture (or black) stays on
/// air as a still.
PreparedFrame prepare_frame(FrameState& state, PlayoutControl& control, uint64_t b);

/// Relative frame `r` of a playing segment; none when the video has ended
/// before it or `r` is past the frame limit.
std::optional<PreparedFrame> next_playing_frame(SegmentVideo& video, uint64_t r);

/// Converts a decoded picture (the one a seek returned) and makes it the
/// current picture; false when it cannot be converted.
bool adopt_picture(SegmentVideo& video, const media::VideoFrame& frame);

/// Zero or one CDP packet for relative frame `r`.
std::vector<VancPacket> caption_packets(FrameCaptionConfig& config, uint64_t r);

/// The RP188 timecode of relative frame `r`; none when timecode is off.
std::optional<Rp188> rp188_timecode(const FrameCaptionConfig& config, uint64_t r);

/// Frame count `n` as a timecode at rate code `rate_code`: drop-frame
/// labels when `drop_frame` and the rate is 29.97 or 59.94; hours wrap at 24.
Rp188 timecode_of_count(uint64_t n, uint8_t rate_code, bool drop_frame);

/// A CDP without caption content: cc_count null triplets (FC 80 80, FD 80
/// 80, then FA 00 00), caption service active, the time code section when
/// a time code is given. Empty when it cannot be written.
lum::Bytes empty_cdp(uint8_t rate_code, uint16_t counter, const std::optional<Rp188>& timecode);

/// A playing segment's start timecode at the output rate.
struct StartTimecode {
    uint64_t count = 0;
    uint8_t rate_code = 0;
    bool drop_frame = false;
};

/// The media's start timecode `text` (none or unparsable: 0) converted
/// from the source rate code (255: unknown) to the output rate code, plus
/// the segment's first source frame `source_frame` in output frames.
StartTimecode segment_start_timecode(std::optional<std::string_view> text, uint8_t source_code,
                                     uint8_t output_code, uint64_t source_frame, double source_rate);

} // namespace engine
} // namespace orv::sdi
