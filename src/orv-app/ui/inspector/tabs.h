#pragma once
/// The tabs of the inspector, each drawn once per frame by `inspector::show`
/// into the area below the tab strip. Main thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orv-app/action.h"
#include "orv-app/ui/inspector/helpers.h"
#include "orv-info/mediainfo.h"
#include "orv-sdi/engine.h"
#include "orv-ui/geometry.h"
#include "orv-ui/memory.h"

namespace orv::ui {
class Ui;
}

namespace orv::app {
class Session;
}

namespace orv::app::inspector {

/// The inspector's tabs, in tab-strip order.
enum class InspectorTab : uint8_t { Overview = 0, Captions = 1, Audio = 2, Loudness = 3, MediaInfo = 4 };
inline constexpr size_t kTabCount = 5;

struct TabInfo {
    std::string_view label;
    char32_t glyph;
    std::string_view key; ///< The tab's text in the preferences.
    std::string_view shortcut;
};
/// Label, icon glyph, preference key and key text of each tab.
inline constexpr TabInfo kTabs[kTabCount] = {
    {"Overview", 0xE2CE, "overview", "Alt+1"},   {"Captions", 0xE1A4, "captions", "Alt+2"},
    {"Audio", 0xE802, "audio", "Alt+3"},         {"Loudness", 0xE154, "loudness", "Alt+4"},
    {"MediaInfo", 0xEA22, "mediainfo", "Alt+5"},
};

/// Where the inspector's controls (and the Export window's option fields,
/// "option:{name}") were drawn in the last frame, by name ("tab:Captions",
/// "Load captions", "Export", "offset", "track:B", …).
/// Kept only while a test has put one into the toolkit's memory under
/// `kRectsId`; the panel never creates it.
struct DrawnRects {
    std::map<std::string, ui::Rect, std::less<>> rects;
};
inline const ui::Id kRectsId = ui::Id::global("inspector-drawn-rects");
/// Notes `rect` under `name` when a `DrawnRects` is kept.
void note_rect(ui::Ui& ui, std::string_view name, const ui::Rect& rect);

/// The strip of tab buttons; a click selects its tab at once.
void tab_row(ui::Ui& ui, uint8_t& tab);

/// Picture, sound, HLS variants, captions and XDS of the open file.
void overview_tab(ui::Ui& ui, Session& session);
/// The Overview's Video rows: File, Codec, Size, Pixels, Rate, Scan,
/// Start TC, Deinterlace, Display, and Frames when the count is known.
KvRows video_rows(const Session& session);
/// Its Audio rows (Programme, Rate, Tracks, Output) while the audio output
/// is open; none otherwise (the block then shows the failure or that the
/// file has no sound).
std::optional<KvRows> audio_rows(const Session& session);

/// The Overview's SDI output rows: Device, Mode, Picture, Audio, Captions,
/// Timecode, State and Frames, from the engine's status.
KvRows sdi_rows(const sdi::SdiStatus& status);
/// The SDI output block's body: its rows, the engine's error in red, and
/// the note that the computer's speakers are silent.
void sdi_summary(ui::Ui& ui, const sdi::SdiStatus& status);

/// The caption sources of the open file with their details or cues; the
/// Export or Embed request of its buttons, or the Load captions command.
std::optional<Action> captions_page(ui::Ui& ui, Session& session, uint64_t& selected_track,
                                    std::optional<std::string>& offset_text);

/// The MediaInfo report with its Complete choice and Copy button.
void mediainfo_tab(ui::Ui& ui, Session& session);
/// The report's sections as framed collapsing tables.
void mediainfo_sections(ui::Ui& ui, std::span<const info::ReportSection> sections);

} // namespace orv::app::inspector
