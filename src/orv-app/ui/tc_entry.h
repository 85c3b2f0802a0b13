#pragma once
/// The go-to-timecode field of the transport row.
///
/// Closed, it is a label with the timecode of the frame on screen; a click,
/// or `open` (the dispatcher's answer to Ctrl+G), turns it into a one-line
/// text field. The operator types an absolute timecode in the media's own
/// timecode (its start timecode and drop-frame counting included), or a
/// relative offset with a leading "+" or "-" in frames, seconds, minutes and
/// hours. Enter queues `action::GoToFrame` when the entry names a frame of
/// the file, otherwise the field stays open with a message in its tooltip;
/// Escape or losing the keyboard focus closes it without a command.
///
/// The field's state lives in the toolkit's per-widget memory under one
/// fixed identity, so `open` works from outside any drawing. The parser, the
/// conversion to a frame and the text of a frame's timecode are plain
/// functions, used headless by the tests. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lum-base/result.h"
#include "orv-app/action.h"
#include "orv-app/session/session.h"

namespace orv::ui {
class Context;
class Ui;
} // namespace orv::ui

namespace orv::app::tc_entry {

/// The open field: present exactly while it is open.
struct TcEntryState {
    std::string text;
    /// The message of the last Enter that failed.
    std::optional<std::string> error;
    /// The next drawing gives the field the keyboard and selects its text.
    bool focus_pending = false;
};

/// The characters the field keeps: ASCII digits and these separators and
/// signs. Anything else typed or pasted is removed at once.
inline constexpr std::string_view kSeparatorChars = ":;.,+-";
/// The longest text the field takes.
inline constexpr size_t kMaxChars = 14;

enum class Mode : uint8_t { Absolute, Forward, Backward };

/// A typed entry: its mode and its four fields, absent fields 0.
struct Entry {
    Mode mode = Mode::Absolute;
    uint64_t hours = 0;
    uint64_t minutes = 0;
    uint64_t seconds = 0;
    uint64_t frames = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
};

/// Reads an entry, white space ignored: an optional sign, then either up to
/// eight digits read as two-digit fields from the right ("1001000" is
/// 1:00:10:00), or at most four fields of one or two digits separated by any
/// of ":;,." (the separator does not choose drop frame: the media does).
/// Fails with the message shown to the operator.
lum::Result<Entry, std::string> parse_entry(std::string_view text);

/// The timecode text of the frame `start + n` of the basis, hours modulo
/// 24: "HH:MM:SS:FF", or "HH:MM:SS;FF" with drop-frame counting. A basis
/// whose rate code is not one of the eight rates gives "frame N".
std::string frame_text(const StartTimecode& basis, uint64_t n);

/// Where the transport is when Enter is pressed.
struct Position {
    /// The transport position (`Session::current_frame`); relative entries
    /// count from it.
    uint64_t current = 0;
    /// The index of the file's last frame, when its length is known.
    std::optional<uint64_t> last_frame;
};

/// What Enter does with the field's text: the frame to go to, or the
/// message to show. `basis` is the media's start timecode (none when the
/// frame rate is unknown). An absolute timecode that falls before the start
/// is taken on the next day when that lands inside the file, for media
/// recorded across midnight (23:59:00:00 start, 00:00:30:00 typed); where the
/// file's length is not known, as far as the transport has got.
lum::Result<uint64_t, std::string> resolve(std::string_view text, const std::optional<StartTimecode>& basis,
                                           const Position& position);

/// `text` with every character the field does not keep removed.
std::string filter_text(std::string_view text);

/// The tooltip of the open field without a message.
inline constexpr std::string_view kHint =
    "Enter to go \u00b7 Esc to cancel \u00b7 +/\u2212 for relative (+10 = 10 frames)";

/// Opens the field with `text` selected and the keyboard in it, replacing
/// any open state. The field appears at the next drawing of the transport
/// row.
void open(ui::Context& ctx, std::string text);
/// Whether the field is open.
bool is_open(ui::Context& ctx);
/// Closes the field without a command.
void close(ui::Context& ctx);

/// Draws the field at the current position of `ui` for the frame on screen
/// `frame`; a successful Enter appends `action::GoToFrame`. Returns true when
/// the field is open at the end of the call (false when closed, closed by
/// this call, or opened by a click in this call: it shows from the next
/// frame).
bool show(ui::Ui& ui, Session& session, uint64_t frame, std::vector<Action>& actions);

} // namespace orv::app::tc_entry
