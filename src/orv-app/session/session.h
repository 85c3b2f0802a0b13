#pragma once
/// The session of one opened media file: the video decoder worker with its
/// stream description, the media's own caption track and its decoder, the
/// caption files added beside it, the DVB TTML, caption, MediaInfo and audio
/// timeline jobs, the audio player with its meters, and the transport state
/// that the per-frame update turns into pictures.
///
/// Everything here runs on the user-interface thread and never touches the
/// toolkit. Time is passed in: every operation that starts, anchors or times
/// something takes `now`, a steady-clock instant, so that the clock logic is
/// exercised with an injected clock. Frames are 0-based indexes of the
/// video stream (`orv::media::frame_index`); seconds are media time.
///
/// Ownership: the `Session` owns its `Player` (dropping it stops "orv-decode"
/// and waits for it), its `AudioPlayer` (stops "orv-audio-decode" and the
/// output stream), the caption loader's cells (dropping raises its cancel
/// flag; the thread is never waited for), the HLS scan handle (cancelled on
/// drop) and the handles of its one-shot jobs ("orv-dvb-ttml", "orv-sidecar",
/// "orv-mediainfo"), which finish on their own and release their results
/// with their last holder. Shared cells are read under their own locks.
/// While handed to SDI output it holds a second handle to the application's
/// SDI engine, through which it only sends commands; the application's own
/// handle decides when the engine ends.
///
/// The fields are public: the panels read them every frame and the
/// dispatcher sets a few (`caption_choice`, `choice_set_by_user`,
/// `preferred_choice`, `scrub_audio`, `loudness_standard`). The transport
/// fields are changed through the operations below, which keep them
/// consistent.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "lum-base/result.h"
#include "orv-app/session/caption_choice.h"
#include "orv-app/session/device_retry.h"
#include "orv-audio/lib/output_device.h"
#include "orv-audio/lib/player.h"
#include "orv-audio/loudness/live_meter.h"
#include "orv-audio/loudness/scan.h"
#include "orv-audio/waveform/detail.h"
#include "orv-audio/waveform/overview_job.h"
#include "orv-captions/cea608.h"
#include "orv-captions/cea708.h"
#include "orv-captions/cue.h"
#include "orv-captions/cues.h"
#include "orv-captions/decoder_state.h"
#include "orv-captions/dvb_ttml/loader.h"
#include "orv-captions/hls/playlists.h"
#include "orv-captions/hls/scan.h"
#include "orv-captions/jobs.h"
#include "orv-captions/loader.h"
#include "orv-captions/sidecar/loader.h"
#include "orv-captions/teletext_cues.h"
#include "orv-captions/track_loader.h"
#include "orv-captions/xds.h"
#include "orv-info/mediainfo.h"
#include "orv-media/audio/channels.h"
#include "orv-media/display.h"
#include "orv-media/worker.h"
#include "orv-sdi/engine.h"

namespace orv::app {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

/// What the caption loader, the caption scan and the DVB TTML loader read:
/// a local media file, or one variant of an HLS master playlist.
using MediaSource = captions::timeline::MediaSource;

// ---------------------------------------------------------------------------
// Transport records

/// The picture on screen with the frame and seek generation it belongs to.
struct ShownFrame {
    std::shared_ptr<const media::DecodedFrame> picture;
    uint64_t index = 0;
    uint64_t generation = 0;
};

/// Where the play clock started: present exactly while the session plays.
struct PlayAnchor {
    Instant at;
    uint64_t frame = 0;
};

/// A decoder seek sent and not yet answered by a picture.
struct PendingSeek {
    uint64_t frame = 0;
    Instant sent;
};

/// How the picture is shown. Stored in the preferences as "frame",
/// "fields", "top", "bottom".
enum class FieldView : uint8_t {
    Frame = 0,  ///< The whole picture.
    Fields = 1, ///< Both fields, one after the other (field steps).
    Top = 2,    ///< The top field only.
    Bottom = 3, ///< The bottom field only.
};

/// Which part of the shown picture the video texture holds.
enum class DisplayPart : uint8_t {
    TopField = 0,
    BottomField = 1,
    Whole = 2,
};

/// What one per-frame `present` did.
struct FrameUpdate {
    /// A picture of the current seek generation was taken from the queue
    /// and is now the shown one.
    bool new_frame = false;
};

/// A playback speed asked of the jog ring or the slow-motion keys, and
/// whether it was applied.
struct SpeedChange {
    bool applied = false;
    double speed = 0.0;
};

// ---------------------------------------------------------------------------
// Caption records

/// How a caption file's times were aligned to the media's frames.
inline constexpr std::string_view kAlignedAsTimecodeTrack =
    "SMPTE timecode, aligned to the media's timecode track";
inline constexpr std::string_view kAlignedAsMediaTime = "media time, starting at the first frame";
inline constexpr std::string_view kAlignedCueTimesAsTimecode =
    "times at or after the media's start timecode: aligned as timecode";
inline constexpr std::string_view kAlignedCueTimesAsMediaTime =
    "times before the media's start timecode: treated as media time";

/// One caption file added to the session, numbered from 1 in the order
/// added (0 stands for the media's own captions).
struct CaptionFileTrack {
    /// The decoder of a file that carries cc_data, brought to the shown
    /// frame while the file is the chosen source.
    captions::DecoderState decoder;
    /// Frames added to a media frame to find the file's own frame or time;
    /// none until the file has loaded and been aligned.
    std::optional<int64_t> offset;
    /// The file's path and its loader's shared state.
    captions::sidecar::SidecarJob loader;
    /// One of the four `kAligned…` texts; empty until aligned.
    std::string alignment_note;
    /// The offset chosen at alignment, for display with the note.
    int64_t alignment_offset = 0;
    /// Per 708 service 1..6: the whole file lays the service out 16:9;
    /// unknown until aligned.
    std::optional<std::array<bool, 6>> wide_708;
    /// DTVCC packets of the whole file cut short by the next packet start;
    /// unknown until aligned.
    std::optional<uint64_t> dtvcc_cut_short;
};

/// The media's caption timeline loader ("orv-captions-load"). Dropping it
/// raises the loader's cancel flag; the thread is never waited for.
class TimelineJob {
public:
    TimelineJob(std::filesystem::path source_path, captions::timeline::CaptionLoaderHandle cells);
    TimelineJob(TimelineJob&&) noexcept = default;
    TimelineJob& operator=(TimelineJob&& other) noexcept;
    TimelineJob(const TimelineJob&) = delete;
    TimelineJob& operator=(const TimelineJob&) = delete;
    ~TimelineJob();

    /// The plain file's path, or the HLS variant's media playlist.
    const std::filesystem::path& source_path() const { return source_path_; }
    /// The track being filled; take its read lock to look inside.
    const captions::timeline::SharedTrack& track() const { return *cells_.track; }
    /// The source description once published (its start timecode and
    /// drop-frame flag), else nothing.
    std::shared_ptr<const captions::CaptionSourceInfo> description() const;
    /// A copy of the loader's status: `Running` until it ends.
    captions::JobStatus status() const;
    /// The OP-47 teletext subtitles once read, else nothing.
    std::shared_ptr<const captions::TeletextCues> teletext() const;
    const captions::timeline::CaptionLoaderHandle& cells() const { return cells_; }

private:
    void cancel();

    std::filesystem::path source_path_;
    captions::timeline::CaptionLoaderHandle cells_;
};

/// The media's start timecode as a frame count since midnight.
struct StartTimecode {
    uint64_t frames = 0;
    uint8_t rate_code = 0;   ///< 0..7 (`lum::FrameRate` code).
    bool drop_frame = false; ///< Only ever set at 29.97 and 59.94.
    friend bool operator==(const StartTimecode&, const StartTimecode&) = default;
};

/// Cue rows of one caption choice, in media frames (a caption file's rows
/// may start before frame 0). Shared read-only with the cue cache.
using CueRows = std::shared_ptr<const std::vector<captions::DecodedCue>>;

/// The cue rows are not available yet (a loader is still running).
struct CuesReading {
    friend bool operator==(CuesReading, CuesReading) = default;
};
/// Why there are no cue rows ("No such track", a loader's error text, …).
struct CuesMessage {
    std::string text;
    friend bool operator==(const CuesMessage&, const CuesMessage&) = default;
};
/// The answer of `Session::cues_for_choice`.
using ChoiceCues = std::variant<CuesReading, CuesMessage, CueRows>;

/// One cached cue list: the choice, the track offset it was built with and
/// its rows.
struct CueCacheEntry {
    CaptionChoice choice;
    int64_t offset = 0;
    CueRows rows;
};

/// XDS data decoded up to the shown frame (CEA-608 extended data services).
struct XdsSnapshot {
    std::optional<std::string> program_name;
    std::optional<captions::xds::XdsBytes> program_type;
    std::optional<captions::xds::ContentAdvisory> content_advisory;
    std::optional<std::string> network_name;
    std::optional<std::string> call_letters;
    /// The last packets that passed their checksum, oldest first.
    std::vector<captions::xds::XdsPacket> recent;
    uint64_t packets = 0;
    uint64_t checksum_errors = 0;
};

/// What the overlay draws over the shown frame.
namespace caption_screen {
struct None {};
/// The displayed memory of one 608 channel.
struct Screen608 {
    captions::cea608::Cea608Grid grid;
};
/// Copies of a 708 service's visible windows in drawing order, and whether
/// the service is laid out on the 16:9 grid.
struct Windows708 {
    std::vector<captions::cea708::Cea708Window> windows;
    bool wide = false;
};
/// Time-based cues to draw, in start order.
struct Cues {
    std::vector<captions::Cue> cues;
};
} // namespace caption_screen

using CaptionScreen = std::variant<caption_screen::None, caption_screen::Screen608,
                                   caption_screen::Windows708, caption_screen::Cues>;

/// The key text of a caption choice in the preferences: "CC1".."CC4" for
/// 608 channels (index 0..3), "service1".."service6" for 708 services,
/// "text" for a caption file's cues, "ttml0", "ttml1", … for DVB TTML
/// streams, "teletext" for OP-47 teletext subtitles. The 608 and 708 keys
/// are the channel names of the caption scan.
std::string caption_key(uint64_t kind, uint64_t index);

/// The source letters of a track: 0 "A", 1 "B", …, 25 "Z", 26 "AA", …
std::string track_letters(uint64_t track);

// ---------------------------------------------------------------------------
// Audio, HLS and SDI records

/// One audio dropout as a media position.
struct DropoutMark {
    std::string label;    ///< The channel's name in the waveform overview.
    uint64_t frame = 0;   ///< The media frame on which the dropout starts.
    double seconds = 0.0; ///< Its length.
};

/// A dropout found by `Session::find_dropout`.
struct FoundDropout {
    uint64_t number = 0; ///< Counted from 1.
    uint64_t count = 0;  ///< Dropouts in the list.
    uint64_t frame = 0;
    std::string label;
};

/// The level, held peak and highest peak of one played channel, linear
/// (the per-frame update keeps them).
struct PeakMeter {
    float level = 0.0f;
    float hold = 0.0f;
    float highest = 0.0f;
    std::optional<Instant> hold_since;
};

/// The loudness standard the Loudness tab judges against.
enum class LoudnessStandard : uint8_t { EbuR128 = 0, AtscA85 = 1 };

/// The HLS part of a session opened from a playlist.
struct HlsState {
    captions::hls::HlsSource master;
    captions::hls::HlsScan scan;
    size_t played = 0;     ///< Index of the variant being played.
    bool reported = false; ///< The scan's outcome was told to the operator.
};

/// A player command as the session last sent it to the SDI engine:
/// kind 0 play (from `frame`, the run `stamp`), 1 show the still `frame`,
/// 2 hold.
struct SdiPlayerCommand {
    enum Kind : uint8_t { Play = 0, Show = 1, Hold = 2 };
    uint8_t kind = Show;
    uint64_t frame = 0;
    uint64_t stamp = 0;
    friend bool operator==(const SdiPlayerCommand&, const SdiPlayerCommand&) = default;
};

/// The session's handle on the SDI engine: a clone of the application's
/// handle (dropping it does not end the engine), and the last player
/// command sent through it (none since it was attached).
struct SdiAttachment {
    sdi::SdiEngine engine;
    std::optional<SdiPlayerCommand> last_sent;
};

// ---------------------------------------------------------------------------
// Free functions of the session module

namespace session {

/// The rows of one field of a picture as an image of its own: rows
/// `field`, `field` + 2, … of the RGBA picture, `width` × 4 bytes each.
struct FieldImage {
    std::vector<uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};

/// The state of one MediaInfo report.
struct MediaInfoRunning {};
struct MediaInfoDone {
    info::MediaReport report;
};
struct MediaInfoFailed {
    std::string message;
};
using MediaInfoState = std::variant<MediaInfoRunning, MediaInfoDone, MediaInfoFailed>;
/// Shared by the session (or the MediaInfo tab) and the job thread.
using MediaInfoJob = std::shared_ptr<captions::jobs::SharedState<MediaInfoState>>;

/// Creates the job state as running and starts the detached thread
/// "orv-mediainfo" over `path`, with `alternate` as a second source (the
/// first segment of an HLS variant) and `complete` asking for every field.
/// Returns at once. When the thread cannot be created, the job is failed
/// with "spawn mediainfo: " and the system's text.
MediaInfoJob spawn_mediainfo(const std::filesystem::path& path,
                             std::optional<std::filesystem::path> alternate, bool complete);

/// The job's body: loads the MediaInfo library, asks for the report of
/// `path`, and of `alternate` instead when that report failed or has no
/// sections, unloads the library and publishes Done or Failed once.
void mediainfo_thread(const std::filesystem::path& path,
                      const std::optional<std::filesystem::path>& alternate, bool complete,
                      captions::jobs::SharedState<MediaInfoState>& job);

/// The report part of `mediainfo_thread` with a library already loaded.
lum::Result<info::MediaReport, std::string>
mediainfo_report(const info::MediaInfoLibrary& library, const std::filesystem::path& path,
                 const std::optional<std::filesystem::path>& alternate, bool complete);

/// What a fresh decoder fed a whole caption track finds of its DTVCC
/// stream (CEA-708).
struct DtvccScan {
    /// Per service 1..6: the service is laid out on the 16:9 grid.
    std::array<bool, 6> wide{};
    /// Caption channel packets dropped because the next packet start came
    /// before they were complete: their services show text out of place.
    uint64_t cut_short = 0;
};

/// Feeds every frame of `track` to a fresh decoder. The caller holds the
/// track's read lock.
DtvccScan scan_dtvcc(const captions::CaptionTrack& track);

/// One cue row per cue, in input order: start = round(start × fps) −
/// offset, end = round(end × fps) − offset (halves away from zero,
/// saturating, NaN as 0); text = the runs of each line joined and trimmed
/// of white space, the lines joined by a line feed.
std::vector<captions::DecodedCue> cues_in_frames(std::span<const captions::Cue> cues, double fps,
                                                 int64_t offset);

/// A frame counted at nominal rate `d` as a frame at nominal rate `m`,
/// rounded up, minus `o`: (n × m + d − 1) / d − o in signed 64-bit
/// arithmetic (128-bit intermediate, saturating); 0 when `d` is 0.
int64_t frame_ceil(int64_t n, int64_t m, int64_t d, int64_t o);

/// The media frame on which sample `sample` of the waveform overview lies:
/// its time, `start_offset` seconds (the overview's start less the video
/// stream's) plus sample / `rate`, times `frame_rate`, rounded down and not
/// below 0. Integer arithmetic, so that a sample on a frame boundary gives
/// that frame (55680 at 48 kHz is frame 29 at 25 fps, not 28.999…); the
/// offset counts to the nearest sample. 0 without a positive frame rate.
uint64_t dropout_frame(uint64_t sample, uint32_t rate, double start_offset, media::Rational frame_rate);

/// The index of a stream's last frame: frame count − 1 when the container
/// states a count (0 for none), else round(duration × rate) − 1 when both
/// are positive, else unknown.
std::optional<uint64_t> last_frame_of(const media::VideoInfo& info);

/// The frame of stream `to` shown at the time of frame `frame` of stream
/// `from` (an HLS variant switch): the frame's timestamp in `from`, as
/// seconds, less the start of `to`, times its rate, + 0.000001, rounded
/// down and not below 0. A `from` that cannot place frames gives 0.
uint64_t variant_frame(const media::VideoInfo& from, uint64_t frame, const media::VideoInfo& to);

/// The picture's field 0 (top) or 1 (bottom): ceil((height − field) / 2)
/// rows of `frame`'s width.
FieldImage field_image(const media::DecodedFrame& frame, uint8_t field);

} // namespace session

// ---------------------------------------------------------------------------
// The session

class Session {
public:
    /// Opens `media_path` (what the media library reads) for `display_path`
    /// (what the operator opened: the master playlist of an HLS variant):
    /// starts the decoder, the DVB TTML loader (a settled empty one for an
    /// HLS source), the caption loader over `source`, the audio player on
    /// `audio_output` (the system's output when none), the MediaInfo job
    /// with `mediainfo_alternate`, and one loader per caption file found
    /// beside `display_path`. Fails with "no video stream" or "FFmpeg: " and
    /// the library's text; nothing is left running then. A failure to open
    /// the audio leaves `audio` absent with the text in `audio_error`.
    /// `audio_output` must outlive the call only.
    static lum::Result<Session, std::string> open(const std::filesystem::path& display_path,
                                                  const std::filesystem::path& media_path, MediaSource source,
                                                  std::optional<std::filesystem::path> mediainfo_alternate,
                                                  audio::OutputBackend* audio_output = nullptr);
    /// The same with the decoder's opening already under way: `decoder`
    /// yields `media::worker::spawn_decoder(media_path)`, started by a caller
    /// that had other work to do meanwhile (the window being made). An empty
    /// future opens the decoder here. The sound opens on another thread
    /// while the decoder is awaited; when the decoder fails, that sound is
    /// closed again before the error returns, so nothing is left running.
    static lum::Result<Session, std::string>
    open(const std::filesystem::path& display_path, const std::filesystem::path& media_path,
         MediaSource source, std::optional<std::filesystem::path> mediainfo_alternate,
         audio::OutputBackend* audio_output,
         std::future<lum::Result<media::worker::Player, media::MediaError>> decoder);

    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // --- Stream facts -----------------------------------------------------

    const media::VideoInfo& video() const { return player.info(); }
    /// numerator / denominator, a denominator below 2 counting as 1; 0 for
    /// a stream without a positive rate.
    double fps() const;
    /// The time of a frame on the stream's time line
    /// (`orv::media::frame_to_seconds`).
    double frame_seconds(uint64_t frame) const;
    /// The transport position: the shown picture's index once it belongs to
    /// the current seek generation, else `target` (a seek not yet answered
    /// still shows the old picture, which is not where the transport is).
    uint64_t current_frame() const;
    /// The frame whose picture is on screen: `shown`'s index, else `target`.
    uint64_t displayed_frame() const;
    bool playing() const { return play_anchor.has_value(); }
    /// `frame` limited to `last_frame` when that is known.
    uint64_t clamp_to_last(uint64_t frame) const;

    // --- Caption files ----------------------------------------------------

    /// Adds a caption file as the next track and starts its loader; a path
    /// already present (compared component by component) changes nothing.
    void add_caption_file(const std::filesystem::path& path);
    /// Removes track `track` (1-based); the choice falls back to CC1 of the
    /// media when it pointed at that track or a later one, and the cue cache
    /// is cleared (its entries are keyed by track number). Out of range:
    /// nothing.
    void remove_caption_file(size_t track);

    // --- Transport ----------------------------------------------------------

    /// Stops playback: the audio pauses at rate 1, the speed returns to 1,
    /// and the transport position becomes the target (fast and reverse play
    /// keep their target and drop the waiting seek).
    void pause();
    /// Plays at speed 1 when paused, else pauses.
    void toggle_play(Instant now);
    /// Plays at `speed` from the target; false for 0 and for a backward
    /// speed at frame 0. A forward speed at the last frame rewinds to 0.
    bool set_speed(double speed, Instant now);
    /// ±0.5, or ±0.25 when already playing at exactly that ±0.5.
    SpeedChange slow_motion(int8_t direction, Instant now);
    /// Jog ring −7..7: 0 pauses; ±1..±7 play at ±0.25, 0.5, 1, 2, 4, 8, 16.
    SpeedChange shuttle(int8_t ring, Instant now);
    /// Seeks to `frame` clamped to the last frame; re-anchors the clock
    /// when playing.
    void seek(uint64_t frame, Instant now);
    /// As `seek`, unless that frame is already requested or already shown.
    void go_to_frame(uint64_t frame, Instant now);
    /// Seeks while the position is dragged: while a seek is pending only the
    /// newest frame is kept, and sent once the pending one is answered or
    /// given up.
    void seek_coalesced(uint64_t frame, Instant now);
    /// Pauses and steps `count` frames (fields in field view "fields"),
    /// with a snippet of sound when scrub audio is on.
    void step(int64_t count);
    /// Moves `seconds` × frame rate frames from the current position.
    void skip_seconds(int32_t seconds, Instant now);
    void set_field_view(FieldView mode);
    /// In field view only remembered (applied when field view ends).
    void set_deinterlace(media::DeinterlaceMode mode);
    void toggle_mute();

    // --- Per-frame presentation ------------------------------------------

    /// One update of the picture for `now`: moves the target with the play
    /// clock, takes the decoded pictures up to it from the queue, answers,
    /// gives up and sends the coalesced seeks, and stops fast and reverse
    /// play at either end. Also stops playback at the end of the file, or
    /// where the decoder failed (the last frame is lowered only at the true
    /// end, so the frames after a damaged stretch stay reachable).
    FrameUpdate present(Instant now);
    /// The steps of `present`, in its order.
    void advance_clock(Instant now);
    bool pop_frames();
    void service_seeks(Instant now);
    void stop_at_fast_play_ends(bool new_frame);
    /// The part of the shown picture to display for the field view mode.
    DisplayPart display_part() const;

    // --- SDI output ---------------------------------------------------------

    /// Hands the session to the SDI engine `engine` (a clone of the
    /// application's handle), or detaches it with none. Attaching starts
    /// playout of this session's media on the engine; detaching sends the
    /// engine `Stop`. Either way the session forgets what the engine last
    /// reported and what it was last sent, silences its local sound while
    /// attached (and brings it back when detached), and, while playing,
    /// re-anchors the transport so that picture, sound and engine start
    /// together from the current frame.
    void attach_sdi(std::optional<sdi::SdiEngine> engine, Instant now);
    /// What the engine is told to play for this session.
    sdi::PlayoutConfig playout_config() const;
    /// The run stamp of the current play anchor (0 while paused).
    uint64_t run_stamp() const;
    /// While attached: a fresh copy of the engine's status.
    void copy_sdi_status();
    /// The steps of `present` that follow the SDI output while attached:
    /// the end of a run at speed 1, the release of SDI follow, the player
    /// command and the caption source of this frame.
    void follow_sdi();
    /// The caption source the engine burns in for the current choice.
    sdi::CaptionSourceChoice sdi_caption_source() const;
    /// The frame position at speed 1 while attached: where the engine
    /// reports the current run (never before the anchor); before its first
    /// report the anchor frame for 3 s, then the wall clock's `wall`.
    double sdi_position(Instant now, double wall) const;

    // --- Captions per frame ------------------------------------------------

    /// The captions of the displayed frame for the chosen source; aligns
    /// newly loaded caption files, makes the automatic first choice while
    /// the operator has not picked one, learns the media's 708 layout once
    /// and refreshes `xds`.
    CaptionScreen update_captions();
    /// When the media's caption load stopped early and the displayed frame
    /// lies at or past where it stopped, the line that tells the operator so
    /// on the picture: "Captions unknown from TIMECODE on: their load stopped
    /// there" (the error itself is in the Captions panel).
    std::optional<std::string> captions_unknown_notice() const;
    /// Aligns each caption file that has loaded and is not aligned yet. A
    /// file timed by timecode waits until the media's start timecode is
    /// settled (the stream's tag, or the caption loader has published its
    /// source or ended).
    void align_caption_files();
    /// The screen of one 608 channel (kind 0, index 0..3) or 708 service
    /// (kind 1, index 1..6) of `decoder`; an empty 608 screen for the text
    /// and DVB TTML kinds.
    static CaptionScreen caption_screen(const captions::DecoderState& decoder, uint64_t kind, uint64_t index,
                                        const std::optional<std::array<bool, 6>>& wide);

    // --- Caption choices, cue lists and timecode text ----------------------

    /// Off, the media's ten fixed choices, one per DVB TTML stream, the OP-47
    /// teletext subtitles when the media has them, then the choices of each
    /// loaded caption file.
    std::vector<std::optional<CaptionChoice>> caption_choices() const;
    /// "Off", or the source letters, " · " and the kind's label
    /// ("A · CC1", "B · WebVTT", "A · English (DVB TTML)").
    std::string caption_label(const std::optional<CaptionChoice>& choice) const;
    bool choice_has_captions(const CaptionChoice& choice) const;
    /// The cue rows of a choice in media frames; the 8 most recently built
    /// lists are cached and handed out again without decoding.
    ChoiceCues cues_for_choice(const CaptionChoice& choice);
    /// None when the frame rate is unknown; else from the stream's timecode
    /// tag, else the caption source's start timecode, else 0.
    std::optional<StartTimecode> start_timecode() const;
    /// "HH:MM:SS:FF" (";" before the frames for drop frame) of the start
    /// timecode plus `frame`, hours modulo 24; "frame N" without a start
    /// timecode.
    std::string timecode_text(uint64_t frame) const;
    /// The same for a signed offset; a negative sum reads "-" and the
    /// timecode of its magnitude.
    std::string signed_timecode_text(int64_t offset) const;

    // --- Audio choice, dropouts, MediaInfo -------------------------------

    /// Monitors and meters `audio_choices[index]`; out of range: nothing.
    void select_audio_choice(size_t index);
    /// Takes up the output device for a sound whose file opened but whose
    /// device did not (`audio_error` set, no `audio`): while the media plays,
    /// a try at the device alone starts when one is due, on a thread of its
    /// own, the waits between tries growing from 1 s to 30 s; a try that
    /// opened the device gives the session its player. True when it came
    /// now: its live meter is made for the monitored choice, it follows the
    /// SDI attachment and joins a running transport at its position. A sound
    /// whose file could not be read is not tried again.
    bool retry_audio(Instant now);
    /// The same try at once on this thread, playing or not: where the
    /// system offers one output at a time, the file open before may just
    /// have let go of the device.
    bool retry_audio_now(Instant now);
    /// The tries at the device; absent with a player, without sound, or
    /// when the file's sound could not be read.
    const std::optional<session::DeviceRetry>& device_retry() const { return device_retry_; }
    /// Every dropout of the waveform overview as a media frame, in the
    /// overview's order; empty without an overview.
    std::vector<DropoutMark> dropout_list() const;
    /// The first dropout after `from` (direction > 0) or the last before it.
    std::optional<FoundDropout> find_dropout(uint64_t from, int8_t direction) const;
    /// Starts the report again with or without every field; nothing when
    /// `complete` is unchanged.
    void restart_mediainfo(bool complete);

    // --- HLS ----------------------------------------------------------------

    /// Replaces this session with one playing variant `index` of its master
    /// playlist at the same time, keeping tracks, choices, audio settings,
    /// field view and the playing state. Fails with "not an HLS playlist",
    /// "no such variant", the variant's name, ": " and its problem, or the
    /// open's error; the session is then unchanged.
    lum::Result<void, std::string> switch_hls_variant(size_t index, Instant now);

    // --- Fields -------------------------------------------------------------

    // Video
    media::worker::Player player;
    std::optional<uint64_t> last_frame;

    // Captions
    captions::DecoderState decoder;
    TimelineJob timeline;
    captions::dvb_ttml::DvbTtmlLoader dvb_ttml;
    std::vector<CaptionFileTrack> tracks;
    std::optional<CaptionChoice> caption_choice = CaptionChoice{};
    /// From the preferences: none (no preference), Off (an empty choice),
    /// or a 608 channel or 708 service of the media.
    std::optional<std::optional<CaptionChoice>> preferred_choice;
    bool choice_set_by_user = false;
    std::optional<std::array<bool, 6>> wide_708;
    /// DTVCC packets of the media's whole track cut short by the next
    /// packet start; known once the caption loader is done.
    std::optional<uint64_t> dtvcc_cut_short;
    XdsSnapshot xds;
    std::vector<CueCacheEntry> cue_cache;

    // Audio
    std::optional<audio::AudioPlayer> audio;
    std::optional<std::string> audio_error;
    std::vector<media::audio::AudioChoice> audio_choices;
    size_t audio_choice = 0;
    std::optional<audio::loudness::LiveMeter> live_meter;
    std::vector<PeakMeter> peak_meters;
    std::optional<Instant> peaks_updated;
    std::optional<audio::loudness::LoudnessScan> loudness_scan;
    LoudnessStandard loudness_standard = LoudnessStandard::EbuR128;
    std::optional<audio::waveform::OverviewJob> waveform;
    std::optional<audio::waveform::DetailJob> wave_detail;
    /// Why the waveform overview could not be started.
    std::optional<std::string> waveform_message;

    // Paths
    std::filesystem::path display_path;
    std::filesystem::path media_path;

    // HLS
    std::optional<HlsState> hls;

    // MediaInfo
    session::MediaInfoJob mediainfo;
    bool mediainfo_complete = false;

    // SDI
    std::optional<SdiAttachment> sdi;
    sdi::SdiStatus sdi_status;
    std::optional<sdi::CaptionSourceChoice> sdi_caption_sent;

    // Transport
    uint64_t target = 0;
    std::optional<ShownFrame> shown;
    std::optional<PlayAnchor> play_anchor;
    double speed = 1.0;
    std::optional<PendingSeek> pending_seek;
    std::optional<uint64_t> requested_seek;
    FieldView field_view = FieldView::Frame;
    bool second_field = false;
    std::optional<media::DeinterlaceMode> saved_deinterlace;
    bool scrub_audio = true;
    bool resume_sdi_follow = false;

private:
    Session(media::worker::Player player, TimelineJob timeline, captions::dvb_ttml::DvbTtmlLoader dvb_ttml,
            session::MediaInfoJob mediainfo);

    void full_seek(uint64_t frame, Instant now);
    void start_play_clock(Instant now);
    void send_seek(uint64_t frame, Instant now);
    void scrub_step(uint64_t old_target, bool old_second_field);
    uint64_t redecode_frame() const;
    void redecode_with(media::DeinterlaceMode mode);
    void choose_first_caption(const captions::CaptionTrack& track);
    CaptionScreen file_screen(size_t track, uint64_t frame);
    CaptionScreen dvb_screen(uint64_t stream, uint64_t frame) const;
    CaptionScreen teletext_screen(uint64_t frame) const;
    bool start_timecode_settled() const;
    std::optional<ChoiceCues> build_cues(const CaptionChoice& choice, int64_t offset);
    std::string timecode_of(uint64_t count, const StartTimecode& start) const;
    std::optional<std::filesystem::path> variant_alternate() const;

    /// Where a reopened session's audio goes (the system's output when none).
    audio::OutputBackend* audio_output_ = nullptr;
    std::optional<session::DeviceRetry> device_retry_;

    /// Makes `opened` the session's player (see `retry_audio`).
    void adopt_audio(audio::AudioPlayer opened, Instant now);
};

} // namespace orv::app

namespace orv::app::caption_ui {

/// A cue found by `adjacent_cue`: its number counted from 1 and its start
/// frame (a negative start as 0).
struct AdjacentCue {
    uint64_t number = 0;
    uint64_t frame = 0;
    friend bool operator==(const AdjacentCue&, const AdjacentCue&) = default;
};

/// The cue before `frame` (direction ≤ 0: the greatest start below it, the
/// last in the list of equals) or after it (direction > 0: the smallest
/// start above it, the first of equals). The list need not be sorted; end
/// frames are not looked at.
std::optional<AdjacentCue> adjacent_cue(std::span<const captions::DecodedCue> cues, uint64_t frame,
                                        int8_t direction);

} // namespace orv::app::caption_ui
