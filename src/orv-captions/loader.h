#pragma once
/// The caption loader of an opened media file: the body of the thread
/// "orv-captions-load", which opens the media's captions through the
/// extraction front end, publishes the description of the source once,
/// reads every caption frame into the shared track 256 frames at a time, and
/// writes its final status once. The shared records are in track_loader.h.
///
/// The owner stops the loader through the cancel flag, read before each
/// frame is added; frames already stored stay in the track.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lum-containers/extract/types.h"
#include "orv-captions/hls/playlists.h"
#include "orv-captions/jobs.h"
#include "orv-captions/track_loader.h"

namespace orv::captions {

/// What the extraction front end reported about the media's captions.
struct CaptionSourceInfo {
    lum::ContainerKind kind;
    /// The container's user text, "MPEG-TS (188-byte packets)", "MP4 (brand 'isom')", …
    std::string container;
    /// The report name of the carriage in use, "H.264 SEI (A/53)", …
    std::string carriage;
    lum::extract::CarriageKind carriage_kind = lum::extract::CarriageKind::QuicktimeCaptionTrack;
    /// Every carriage in which caption data was seen.
    std::vector<lum::extract::CarriageKind> carriages;
    lum::extract::PayloadForm payload = lum::extract::PayloadForm::Cdp;
    /// "track 2", "element 15010501", "video".
    std::string source;
    /// "tmcd track", "MPEG-2 GOP header", "default", …
    std::string timecode_source;
    std::vector<std::string> notes;
    lum::FrameRate rate = lum::FrameRate::Fps29_97;
    lum::Timecode start;
    bool drop_frame = false;
    /// Frames the source should cover when the container tells; 0 otherwise.
    uint64_t frames = 0;
    /// The captions are OP-47 teletext: the loader reads them as cues.
    bool teletext = false;
};

/// The description of an extraction's report.
CaptionSourceInfo source_info(const lum::extract::CaptionExtraction& extraction);

namespace timeline {

/// The session's media: a local file, or one variant of an HLS playlist.
using MediaSource = std::variant<std::filesystem::path, hls::HlsVariant>;

/// Everything the loader thread is handed.
struct CaptionLoaderContext {
    MediaSource source;
    lum::extract::ExtractOptions options;
    CaptionLoaderHandle shared;
};

/// The finished status that an extraction error gives: `NoCaptions` with
/// the error's text; "An HLS playlist: captions are read from the variant
/// being played" for a playlist given as media; "Captions can't be read from
/// this file: {}" for another unreadable container; else `Failed` with the
/// error's text.
JobStatus status_for_error(const lum::ContainerError& error);

/// The extraction of the media's captions, or the finished status of why
/// there is none. With `stop`, every read of the media fails once it is set
/// (`lum::io::StoppableReader`), so that the owner can stop a long search
/// for a programme's first caption; `stop` must outlive the extraction.
std::variant<lum::extract::CaptionExtraction, JobStatus>
open_source(const MediaSource& source, const lum::extract::ExtractOptions& options,
            const std::atomic<bool>* stop = nullptr);

/// Reads every frame of `source` into `track`, 256 frames per write lock,
/// checking `cancel` before each frame and at an error: `Done`; `NoCaptions` "No 608/708
/// captions in {what}" when the track ends up empty; `Failed` at the first
/// error (the frames before it are stored); `Cancelled` (the waiting batch is
/// dropped). `what` is "this file" or "this HLS variant".
JobStatus read_frames(lum::extract::CaptionSource& source, SharedTrack& track,
                      const std::atomic<bool>& cancel, std::string_view what);

/// The whole load: opens the source, publishes `info`, fills `track` (or,
/// for OP-47 teletext, publishes its cues in `teletext` when given) and
/// returns the final status (without storing it).
JobStatus scan_captions(const MediaSource& source, const lum::extract::ExtractOptions& options,
                        SharedTrack& track, SharedSourceInfo& info, const std::atomic<bool>& cancel,
                        SharedTeletext* teletext = nullptr);

/// Reads the OP-47 subtitle pages of `extraction` into cues and publishes
/// them in `teletext` (when given), also those read before an error:
/// `Done`; `NoCaptions` "No teletext subtitles in {what}" when there are
/// none; `Failed` with the error's text; `Cancelled`.
JobStatus read_teletext_cues(lum::extract::CaptionExtraction& extraction, SharedTeletext* teletext,
                             const std::atomic<bool>& cancel, std::string_view what);

/// The thread body: `scan_captions`, then the status stored once.
void captions_load_thread(CaptionLoaderContext context);

/// Starts the loader thread "orv-captions-load" over `source`; the handle's
/// status is `Running` until the thread ends.
CaptionLoaderHandle spawn_loader(MediaSource source, lum::extract::ExtractOptions options);

} // namespace timeline

} // namespace orv::captions
