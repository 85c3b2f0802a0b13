#pragma once
/// Small operations that the inspector's tabs and the Embed and Export
/// windows share: the frame-rate label and the offset grammar of caption
/// files, the "Channels" block of a caption track, the caption-choice
/// picker, the key/value grids and heading line of inspector blocks, a
/// collapsing header, finding the master playlist of an HLS folder and the
/// stem of an export file.
///
/// Each is a free function without state of its own (the collapsing header
/// keeps its open flag in the toolkit's memory). Those that draw add their
/// widgets to the given `Ui` in the order described. Main thread only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv-ui/ui.h"

namespace orv::captions {
class CaptionTrack;
}

namespace orv::app {
class Session;
}

namespace orv::app::caption_ui {

/// Dialog colours: errors that happened, problems that block an action or
/// warn, and the accent of title icons and selections.
inline constexpr ui::Color kErrorColour = ui::Color::rgb(230, 80, 60);
inline constexpr ui::Color kWarningColour = ui::Color::rgb(230, 160, 60);

/// The "no frame rate" code accepted by `drop_frame_label`.
inline constexpr uint8_t kNoRate = 255;
/// `drop` values of `drop_frame_label`.
inline constexpr uint8_t kNonDrop = 0;
inline constexpr uint8_t kDrop = 1;
inline constexpr uint8_t kDropUnknown = 2;

/// "—" for `kNoRate` (or any code outside 0..7); the rate text and " fps"
/// when `drop` is unknown ("25 fps"); else followed by " (Drop-Frame)" or
/// " (Non-Drop-Frame)" ("29.97 fps (Drop-Frame)").
std::string drop_frame_label(uint8_t rate_code, uint8_t drop);

/// A signed offset typed as a timecode: optional white space, one optional
/// "+" or "-", optional white space, then exactly "HH:MM:SS:FF" (any of
/// ":;,." before the frames), hours below 24, minutes and seconds below 60,
/// frames below the nominal rate of `rate_code` (30 when the code is
/// unknown). When `drop` is set at 29.97 or 59.94 the dropped frame labels
/// are subtracted; the typed separator plays no part. Frames, negated by
/// "-"; none when the text does not follow the grammar.
std::optional<int64_t> parse_offset(std::string_view text, uint8_t rate_code, bool drop);

/// The "Channels" block of `track`'s channel scan: 6 points of space, the
/// strong label "Channels", then a striped grid Channel / Characters /
/// First / Last with one row per active channel. Nothing when the scan
/// found no channel. The caller holds the track's read lock.
void channels_section(ui::Ui& ui, const captions::CaptionTrack& track);

/// One grid row: `key` as a plain label, `value` as a label wrapped at the
/// region's right edge, end of row.
void label_pair(ui::Ui& ui, std::string_view key, const ui::RichText& value);
/// The same with a plain value text.
void label_pair_owned(ui::Ui& ui, std::string_view key, std::string value);

} // namespace orv::app::caption_ui

namespace orv::app::inspector {

/// The accent of heading icons and the selected item.
inline constexpr ui::Color kAccent = ui::Color::rgb(76, 161, 255);

/// The caption choices of `session` as selectable rows: each choice's label,
/// followed by " •" when it holds captions (never for Off); the current
/// choice shown selected. A click makes the row's choice the session's at
/// once and marks it as the operator's (`choice_set_by_user`). Returns
/// whether a row was clicked.
bool caption_channel_picker(Session& session, ui::Ui& ui);

/// (key, value) rows of `kv_grid`, in display order.
using KvRows = std::vector<std::pair<std::string_view, std::string>>;

/// A two-column grid under `id`: 12 points between columns, 4 between rows,
/// never striped. One row per pair, in order, empty ones included: the key
/// in the weak text colour, the value in monospace, wrapped at the region's
/// right edge (noted for tests as "{id}:{key}", see `DrawnRects`).
void kv_grid(ui::Ui& ui, std::string_view id, KvRows rows);

/// The heading line of an inspector block: a strip of the full available
/// width and the look's interaction height holding `icon` (icon font, 15
/// points, accent) and `heading` ("semibold", 14 points, the text colour),
/// left to right and centred vertically.
void full_width_line(ui::Ui& ui, char32_t icon, std::string_view heading);

/// A collapsing header titled `title` whose open flag lives in the toolkit's
/// memory under `id` (within `ui`'s identity), `default_open` until first
/// toggled. Draws `body` below it while open; returns whether it is open.
bool collapsing(ui::Ui& ui, std::string_view id, const ui::RichText& title, bool default_open,
                ui::FunctionRef<void(ui::Ui&)> body);
/// The same with a numeric identity (sections that share a name).
bool collapsing(ui::Ui& ui, uint64_t id, const ui::RichText& title, bool default_open,
                ui::FunctionRef<void(ui::Ui&)> body);

} // namespace orv::app::inspector

namespace orv::app::caption_embed {

/// The first entry of `folder`, in listing order, whose extension (after the
/// last "." that does not start the name) is "m3u8" in any case and whose
/// text holds "#EXT-X-STREAM-INF". None when the folder cannot be listed or
/// no entry qualifies; unreadable entries are skipped.
std::optional<std::filesystem::path> find_master_playlist(const std::filesystem::path& folder);

/// One row of the Embed window's media summary: `key` weak, `value` as
/// given, end of row.
void info_row(ui::Ui& ui, std::string_view key, const ui::RichText& value);

} // namespace orv::app::caption_embed

namespace orv::app::caption_export {

/// A file-name part of a path (a stem) as UTF-8 text; what has no text form
/// becomes U+FFFD.
std::string stem_of(const std::filesystem::path& name_part);

/// The stem of an export file when the media has none: "captions".
std::string default_stem();

} // namespace orv::app::caption_export
