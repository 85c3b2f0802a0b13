#pragma once
/// The Embed captions window: a modal dialog in which the operator writes a
/// new copy of the open media with one loaded caption file embedded in it.
/// Its form picks the caption file, shows how the captions are encoded and
/// timed and what the media is, chooses the carriage inside MOV/MP4 and
/// whether captions already in the media are replaced, and names the new
/// file. While the job runs the window shows its phase and progress with
/// Cancel; once it has ended it shows a summary of the new file.
///
/// Also here: what the application and the Export window share with it
/// (the media check, the embeddable tracks, the track labels) and the
/// checks that turn the window's request into an `EmbedRequest`.
///
/// Main thread only. The window reads job state by snapshot and never
/// waits; the only blocking call is the system's save dialog.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lum-base/result.h"
#include "orv-app/app/state.h"
#include "orv-app/prefs.h"
#include "orv-app/session/session.h"
#include "orv-captions/embed/job.h"
#include "orv-captions/embed/payload.h"
#include "orv-ui/dialogs.h"
#include "orv-ui/function_ref.h"
#include "orv-ui/ui.h"

namespace orv::app {

/// Asks the operator where to save: the system's save dialog (or a test's
/// answer); none when cancelled.
using SaveDialog = ui::FunctionRef<std::optional<std::filesystem::path>(const ui::SaveFileDialog&)>;

/// Asks where to save with `dialog`, then lets `amend` fix the answer (an
/// extension appended). The dialog confirms replacing only the name it
/// returned, so when the amended name is another file that exists the
/// dialog is shown again proposing that name, and the operator confirms it
/// there (or picks another, or cancels).
std::optional<std::filesystem::path>
ask_save_path(SaveDialog save, ui::SaveFileDialog dialog,
              ui::FunctionRef<std::filesystem::path(const std::filesystem::path&)> amend);

} // namespace orv::app

namespace orv::app::widgets {

/// The dialogs' close button: the X glyph at 14 points, framed only while
/// hovered, tooltip "Close  (Esc)"; a click sets `close`.
void close_button(ui::Ui& ui, bool& close);

} // namespace orv::app::widgets

namespace orv::app::caption_embed {

/// The media file the embed reads: the playlist opened (the master of an
/// HLS variant), else the opened file.
const std::filesystem::path& media_path(const Session& session);

/// What the media allows, or why it cannot take captions ("Reading the
/// media: {}" when its head cannot be read). Reads the file's first bytes.
lum::Result<captions::embedding::EmbedChoices, std::string> check_media(const Session& session);

/// The Existing row's note: "This file carries captions ({carriage}). Untick
/// to add alongside them." once caption data of the media has been read,
/// else "This file has no 608/708 captions.".
std::string existing_captions_note(const Session& session);

/// The caption files (1 to n) whose loader has finished with captions, in
/// ascending order.
std::vector<uint64_t> embeddable_tracks(const Session& session);

/// "{letters} · {file name}" for caption file `track` (1 is "B"); the file
/// name is empty when the track does not exist.
std::string track_label(const Session& session, uint64_t track);
/// The same, with track 0 as "A · Embedded".
std::string track_label_or_embedded(const Session& session, uint64_t track);

/// The Encoding row: "{label}: encoded to CC1 and 708 service 1" for cues,
/// "{label}: 608/708 data as it is ({channels})" for cc_data.
std::string encoding_text(const captions::sidecar::SidecarCaptions& captions);

/// The Timing row for a track with `offset` (absent counts 0) and
/// alignment `base`: "—" without a start timecode, "As reviewed (no
/// offset)", or "As reviewed, offset {sign}{timecode}" with the user's
/// offset base − offset as a timecode at the media's nominal rate.
std::string timing_text(const std::optional<StartTimecode>& start, std::optional<int64_t> offset,
                        int64_t base);

/// `chosen` with "." and the media's extension appended unless it already
/// ends in that extension (ASCII case ignored); unchanged for HLS output
/// or a media path without an extension.
std::filesystem::path with_media_extension(const std::filesystem::path& chosen,
                                           const std::filesystem::path& media, bool hls);

/// The save dialog of "Change…" for `output` (or the default name when
/// absent).
ui::SaveFileDialog output_dialog(const std::optional<std::filesystem::path>& output,
                                 const std::filesystem::path& media, bool hls);

/// "Preparing captions…  43%": the phase label, "…", two spaces, the
/// fraction (clamped to 0..1) as a whole percentage and "%".
std::string progress_text(uint8_t phase, float fraction);

/// The amber line under a result, or none when nothing was left out.
std::optional<std::string> left_out_text(const captions::embedding::EmbedReport& report);

/// Why the media gives no start timecode to embed at, without a full stop:
/// "608/708 captions have no carriage at 15 fps" for a rate that CDPs do
/// not code (SMPTE 334-2), else "The media's frame rate isn't known".
std::string no_start_reason(const media::VideoInfo& video);

/// What "Open in player" opens for an output: the master playlist inside
/// an output folder (else the folder), or the file itself.
std::filesystem::path player_path(const std::filesystem::path& output);

/// The language sent with the captions: a code of 2 or 3 ASCII letters,
/// in lower case; none for anything else.
std::optional<std::string> embed_language(const std::optional<std::string>& language);

/// The checks made when the window asks to start, and the request they
/// give; the text to show otherwise ("Load a caption file first", "The
/// caption file is still loading", `no_start_reason`, or the media check's
/// refusal).
lum::Result<captions::embedding::EmbedRequest, std::string>
prepare_request(const Session& session, const EmbedWindowState& state, const Prefs& prefs);

/// The window's transient requests of one frame.
struct EmbedRequests {
    bool close = false;
    bool start = false;
    std::optional<std::filesystem::path> open; ///< A media file to open.
};

/// The window's content, drawn once per frame inside the modal frame.
/// `window_width` is the application window's content width.
void embed_window(ui::Ui& ui, float window_width, EmbedRequests& requests, EmbedWindowState& state,
                  const Session& session, Prefs& prefs, SaveDialog save);

} // namespace orv::app::caption_embed
