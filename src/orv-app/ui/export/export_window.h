#pragma once
/// The Export captions window: a modal dialog in which the operator saves
/// one caption track of the open media as a caption file. Its form picks
/// the track, the channel, the file format, the conversion profile and the
/// timing; below it the profile's options, as the conversion program lists
/// them, can be edited. Export asks for the output file in the system's
/// save dialog and turns the window's choices into an `ExportRequest`,
/// which the application hands to the export job.
///
/// Main thread only. The profile options are read on the options reader's
/// thread and seen through the shared cache; the only blocking call is the
/// save dialog.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orv-app/app/state.h"
#include "orv-app/prefs.h"
#include "orv-app/session/session.h"
#include "orv-app/ui/embed/embed_window.h"
#include "orv-captions/export/formats.h"
#include "orv-captions/export/request.h"
#include "orv-ui/ui.h"

namespace orv::app::caption_export {

/// The channels of `track` in the order of the session's caption choices:
/// for track 0 only those that hold captions, for a caption file all.
std::vector<CaptionChoice> channels_for_track(const Session& session, uint64_t track);

/// Whether two channels are the same for the window: both none, or kind
/// and track equal and, except for a text track, the number too.
bool same_channel(const std::optional<CaptionChoice>& a, const std::optional<CaptionChoice>& b);

/// The profile to take when the Format list switches to `ext`: the saved
/// profile when `ext` has it, else the first row of `ext`.
std::string profile_for_extension(std::string_view ext, std::string_view saved_profile);

/// The two texts of the Timing row: the media's start timecode ("—" when
/// the rate is unknown) and the zero timecode ("00:00:00;00" for a
/// drop-frame start).
struct StartTexts {
    std::string media;
    std::string zero;
};
StartTexts start_texts(const std::optional<StartTimecode>& start);

/// Whether the exported times count from 00:00:00:00 for the window's
/// profile: the answer kept for that profile, else the saved choice, else
/// the extension's default; kept in the window with the profile.
bool starts_at_zero(ExportWindowState& window, const std::map<std::string, std::string>& export_timing);

/// The conversion program's channel name of a choice: "ch01".."ch04" for
/// CC1..CC4, "programA".."programF" for 708 services, none otherwise.
std::optional<std::string> channel_name(const std::optional<CaptionChoice>& choice);

/// The file name proposed in the save dialog (see the Export window).
std::string proposed_name(const Session& session, const ExportWindowState& window,
                          const captions::exporting::ExportSource& source);

/// `chosen` with "." and `ext` appended unless its extension already is
/// `ext` (ASCII case ignored).
std::filesystem::path with_extension(const std::filesystem::path& chosen, std::string_view ext);

/// Rebuilds the option values when they are stale or were built for
/// another profile or channel: the "Channel" option from the chosen CC
/// channel, the others from the saved texts, else the program's default.
void build_option_values(ExportWindowState& window,
                         const std::vector<captions::exporting::ExportOption>& options, const Prefs& prefs);

/// The request for the window's choices: checks them, asks for the output
/// file (the dialog proposes a name in the last export folder or beside
/// the media) and records the choices in `prefs`. None when nothing is to
/// start: the reason is in `last_error` ("No such track", "Pick a caption
/// channel", "No such subtitle stream"), or the dialog was cancelled.
std::optional<captions::exporting::ExportRequest>
prepare_export(ExportWindowState& window, const Session& session, Prefs& prefs, SaveDialog save);

/// "9999 bytes" below 10000 bytes, else the size in KB rounded up ("11 KB").
std::string size_text(uint64_t bytes);

/// The window's transient values of one frame.
struct ExportRequests {
    bool close = false;
    bool running = false; ///< An export job is running.
    std::optional<captions::exporting::ExportRequest> request;
};

/// The window's content, drawn once per frame inside the modal frame.
/// `window_width` is the application window's content width.
void export_window(ui::Ui& ui, float window_width, ExportRequests& requests, ExportWindowState& window,
                   const Session& session, Prefs& prefs, SaveDialog save);

} // namespace orv::app::caption_export
