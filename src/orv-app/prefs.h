#pragma once
/// The operator's settings that outlive a run: appearance and panels, picture
/// and caption display, local audio, SDI output, the jog controller and the
/// last choices of the Export and Embed windows.
///
/// The record is stored as one line of text under `kPrefsKey` in the
/// toolkit's key/value store. The text is a small record notation:
///
///     (theme:"system",inspector_open:true,volume:1.0,sdi_device:None,
///      controller_buttons:[],export_timing:{"subRip":"zero"},...)
///
/// `Prefs::serialize` writes exactly that form, the fields in declared order
/// with no white space; `Prefs::deserialize` also takes the fields in any
/// order, fields missing (their defaults) or unknown (dropped), an optional
/// record name `Prefs`, white space and nested comments between tokens.
/// A repeated field, a value of the wrong kind, anything but white space or
/// comments after the record, or values nested deeper than 128 levels fail
/// the whole text: the caller then takes `Prefs::defaults()` for every field.
///
/// Text fields are not validated when read: each reader below maps the texts
/// it knows and falls back silently for any other text, so a hand-edited
/// value never makes loading fail.
///
/// Threads: plain data, used on the user-interface thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lum-base/result.h"
#include "orv-app/session/caption_choice.h"

namespace orv::app {

/// The key of the record in the toolkit's store.
inline constexpr std::string_view kPrefsKey = "orv-prefs";

struct Prefs {
    std::string theme = "system"; ///< "dark", "light" or "system"
    bool inspector_open = true;
    std::string inspector_tab = "overview"; ///< "overview", "captions", "audio", "loudness", "mediainfo"
    std::string safe_area = "off";          ///< "off", "st2046" (93 % / 90 %), "legacy" (90 % / 80 %)
    bool center_cut = false;
    bool program_outline = false;
    std::string deinterlace = "auto"; ///< "off", "auto" (flagged frames), "on" (every frame)
    std::string field_view = "frame"; ///< "frame", "fields", "top", "bottom"
    float volume = 1.0f;              ///< 0 to 1 once applied; any float as stored
    bool scrub_audio = true;
    std::string caption; ///< "", "off", "CC1".."CC4", "service1".."service6"
    bool timeline_open = false;
    float timeline_height = 230.0f;        ///< points
    std::string timeline_scale = "linear"; ///< "linear" or "db"
    bool sdi_on = false;
    /// The SDI device identifier, its 64 bits stored as a signed value (an
    /// identifier with the top bit set is stored negative).
    std::optional<int64_t> sdi_device;
    std::string sdi_mode = "auto"; ///< "auto" or a four-character display-mode code
    bool sdi_captions = true;
    bool sdi_timecode = true;
    bool sdi_burn_captions = false;
    bool sdi_burn_guides = false;
    bool controller_enabled = true;
    /// ACTIONS ids of controller buttons 1, 2, ... (see controller_map.h).
    std::vector<std::string> controller_buttons;
    std::string export_ext = "srt";
    std::string export_profile = "subRip";
    /// Per export profile key: option name to option value.
    std::map<std::string, std::map<std::string, std::string>> export_options;
    /// Per export profile key: "zero" or "media".
    std::map<std::string, std::string> export_timing;
    std::string export_dir;
    std::string embed_dir;
    bool embed_replace = true;
    std::string embed_carriage = "track";

    /// Every field at its default (the member initialisers above).
    static Prefs defaults() { return Prefs{}; }
    /// The stored text of a record. Never fails.
    static std::string serialize(const Prefs& prefs);
    /// Reads a stored text; the failure is a short description for the log.
    static lum::Result<Prefs, std::string> deserialize(std::string_view text);

    /// Field by field; a NaN volume or height is unequal to itself.
    friend bool operator==(const Prefs&, const Prefs&) = default;
};

// How the stored texts become working state and back. Each reader is exact
// (case-sensitive) and falls back for any text it does not know; each writer
// gives the text that the reader maps back to the same value.

/// 0 dark, 1 light, 2 follow the system (also for any unknown text).
uint8_t theme_from_text(std::string_view text);
std::string_view theme_text(uint8_t theme);

/// 0 Overview, 1 Captions, 2 Audio, 3 Loudness, 4 MediaInfo; unknown text 0.
uint8_t inspector_tab_from_text(std::string_view text);
/// A tab beyond Loudness writes "mediainfo".
std::string_view inspector_tab_text(uint8_t tab);

/// 0 off, 1 SMPTE ST 2046-1, 2 legacy; unknown text 0.
uint8_t safe_area_from_text(std::string_view text);
std::string_view safe_area_text(uint8_t style);

/// Whether the audio timeline uses the decibel scale: exactly "db".
bool timeline_db_from_text(std::string_view text);
std::string_view timeline_scale_text(bool db);

/// The SDI display-mode choice: kind 1 is the fixed mode `code`, any other
/// kind automatic choice.
struct SdiModeChoice {
    uint32_t kind = 0;
    uint32_t code = 0;
    friend bool operator==(SdiModeChoice, SdiModeChoice) = default;
};
/// "auto" or any text that is not exactly four bytes long is automatic;
/// four other bytes are a fixed mode whose code has them first byte most
/// significant.
SdiModeChoice sdi_mode_from_text(std::string_view text);
/// "auto", or the code's four characters, most significant byte first, a
/// byte outside printable ASCII written as "?".
std::string sdi_mode_text(SdiModeChoice mode);

/// 0 off, 1 auto (flagged frames), 2 on (every frame); unknown text 1.
uint8_t deinterlace_from_text(std::string_view text);
std::string_view deinterlace_text(uint8_t mode);

/// 0 frame, 1 fields, 2 top field, 3 bottom field; unknown text 0.
uint8_t field_view_from_text(std::string_view text);
std::string_view field_view_text(uint8_t mode);

/// The volume to play at: not finite gives 1, anything else clamped to 0..1.
float volume_to_apply(float stored);

/// The timeline height to lay the panel out from: not finite gives the
/// default (230 points); the layout holds any other value to its range.
float timeline_height_to_apply(float stored);

/// What the `caption` preference asks of a newly opened file: nothing (no
/// preference), or a selection of the media's own captions, which is
/// captions off (an empty `choice`) or a 608 channel or 708 service.
struct CaptionPreference {
    std::optional<CaptionChoice> choice;
    friend bool operator==(const CaptionPreference&, const CaptionPreference&) = default;
};
/// "" and any unknown text give nothing; "off", "CC1".."CC4" and
/// "service1".."service6" a selection.
std::optional<CaptionPreference> caption_preference_from_text(std::string_view text);
/// The text to store for a selection the operator made: "off", or the key of
/// a 608 channel or 708 service of the media's own captions (track 0).
/// Nothing for any other selection (a caption file's track, a text track, a
/// DVB TTML stream): the stored preference is then left as it was.
std::optional<std::string> caption_preference_text(const std::optional<CaptionChoice>& selection);

} // namespace orv::app
