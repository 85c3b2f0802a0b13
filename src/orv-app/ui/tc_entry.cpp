/*
 * Turns a typed timecode into a frame number and draws the field it is typed in. The field is a
 * clickable label until a `TcEntryState` exists in the context's memory; that entry's presence is
 * what makes it open, and `open`, `is_open`, `close` and `show` all share it through one id. While
 * it is open, `show` edits a copy of the state, and on Enter passes the text through `resolve`,
 * which parses it, applies the file's start timecode and checks the range. A good target is queued
 * as `action::GoToFrame` and the field closes; a bad one leaves it open with the error.
 */
#include "orv-app/ui/tc_entry.h"

#include <fmt/format.h>

#include "lum-base/text.h"
#include "lum-base/unicode_space.h"
#include "lum-core/frame_rate.h"
#include "orv-app/actions.h"
#include "orv-app/ui/widgets.h"
#include "orv-ui/context.h"
#include "orv-ui/memory.h"
#include "orv-ui/ui.h"

namespace orv::app::tc_entry {
namespace {

constexpr std::string_view kTypeATimecode = "Type a timecode";
constexpr std::string_view kNoFrameRate = "This file has no frame rate";
/// The most digits an entry without separators may have (HHMMSSFF).
constexpr size_t kMaxDigits = 8;
// Hours, minutes, seconds and frames. `parse_entry` sizes its slot array by this, so its field
// count check is also what keeps the slot index in range.
constexpr size_t kMaxFields = 4;

// The field's look.
constexpr float kFontSize = 17;
// Both the closed label and the open field take their width from this text, so the field does not
// change size when it opens.
constexpr std::string_view kWidestText = "00:00:00;00";
constexpr float kWidthSlack = 4;
constexpr ui::Margin kFrameMargin{4, 4, 0, 0};
constexpr float kRounding = 4;
constexpr ui::Color kTextColour = ui::Color::rgb(240, 240, 244);
constexpr ui::Color kEditFill = ui::Color::black_alpha(140);
constexpr ui::Color kErrorStroke = ui::Color::rgb(230, 80, 70);
constexpr std::string_view kClosedHint = "Click to go to a timecode";

// A global id, not one made from the drawing `Ui`, so that code holding only the context can open
// or close the field.
ui::Id state_id()
{
    return ui::Id::global("orv-tc-entry");
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text)
{
    for (char c : text) {
        if (!is_digit(c))
            return false;
    }
    return true;
}

// The text must be digits only, which `parse_entry` checks first. It also limits a field to two
// digits, so the value is at most 99 and cannot overflow.
uint64_t digits_value(std::string_view text)
{
    uint64_t value = 0;
    for (char c : text)
        value = value * 10 + uint64_t(c - '0');
    return value;
}

std::string not_a_timecode(std::string_view text)
{
    return fmt::format("\u201c{}\u201d is not a timecode", text);
}

// Drops white space anywhere in the text, not just at its ends, so "10 00" reads as "1000".
// `next_code_point` moves `pos` past one character, whose original bytes are then copied.
std::string without_white_space(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t begin = pos;
        const char32_t c = lum::next_code_point(text, pos);
        if (!lum::is_unicode_space(c))
            out.append(text.substr(begin, pos - begin));
    }
    return out;
}

/// Fields of two digits from the right; the leftmost keeps one digit when
/// the count is odd.
std::vector<std::string_view> digit_fields(std::string_view digits)
{
    // "12345" gives "1", "23" and "45".
    std::vector<std::string_view> fields;
    size_t first = digits.size() % 2;
    if (first != 0)
        fields.push_back(digits.substr(0, first));
    for (size_t i = first; i < digits.size(); i += 2)
        fields.push_back(digits.substr(i, 2));
    return fields;
}

// The four separators are equivalent: a ";" does not select drop-frame counting, which comes from
// the start timecode. The loop runs one step past the last character to add the final field. Two
// separators in a row, or one at either end, give an empty field, which `parse_entry` rejects.
std::vector<std::string_view> separated_fields(std::string_view text)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ':' || text[i] == ';' || text[i] == ',' || text[i] == '.') {
            fields.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return fields;
}

/// The rate of a basis, when its code is one of the eight.
std::optional<lum::FrameRate> basis_rate(const StartTimecode& basis)
{
    return lum::FrameRate::from_code(basis.rate_code);
}

/// Labels dropped per minute: 2 at 29.97 and 4 at 59.94 with drop-frame
/// counting, else 0.
uint64_t dropped_labels(const StartTimecode& basis, lum::FrameRate rate)
{
    return basis.drop_frame ? rate.drop_frame_labels() : 0;
}

/// The frame count of a timecode since midnight (SMPTE 12M drop-frame
/// counting: D labels skipped at the start of every minute not divisible by
/// ten).
uint64_t timecode_count(uint64_t h, uint64_t m, uint64_t s, uint64_t f, uint64_t fps, uint64_t drop)
{
    // At 30 nominal frames and 2 dropped labels, 00:01:00;02 gives 1802 - 2 × (1 - 0) = 1800,
    // directly after 00:00:59;29, which is 1799.
    uint64_t count = f + fps * (s + 60 * (m + 60 * h));
    const uint64_t total_minutes = 60 * h + m;
    return count - drop * (total_minutes - total_minutes / 10);
}

/// Frames in a day of the basis's counting.
int64_t day_frames(uint64_t fps, uint64_t drop)
{
    return int64_t(timecode_count(24, 0, 0, 0, fps, drop));
}

// The file frame that an absolute timecode names, counted from the start timecode. It may be
// negative or past the end; `resolve` checks that.
int64_t absolute_target(Entry entry, const StartTimecode& basis, lum::FrameRate rate,
                        const Position& position)
{
    const uint64_t fps = rate.nominal_fps();
    const uint64_t drop = dropped_labels(basis, rate);
    // A dropped label names the first frame after it, as convert_rate does.
    if (drop != 0 && entry.seconds == 0 && entry.minutes % 10 != 0 && entry.frames < drop)
        entry.frames = drop;
    const int64_t count =
        int64_t(timecode_count(entry.hours, entry.minutes, entry.seconds, entry.frames, fps, drop));
    int64_t target = count - int64_t(basis.frames);
    if (target < 0) {
        // Media recorded across midnight: the timecode is on the next day
        // when that is inside the file.
        const uint64_t known_end = position.last_frame.value_or(position.current);
        // At 25 fps with a start of 23:00:00:00 (2070000), typing 00:30:00:00 (45000) gives
        // -2025000; a day of 2160000 frames makes that 135000, an hour and a half in. It is taken
        // only if the file is known to reach that far. Otherwise the target stays negative and is
        // reported as before the start.
        const int64_t next_day = target + day_frames(fps, drop);
        if (next_day >= 0 && uint64_t(next_day) <= known_end)
            target = next_day;
    }
    return target;
}

// The fields are a plain length at the nominal rate, with no dropped labels and no upper limit of
// 59, so "+90:00" moves 90 seconds. The subtraction is signed, so going back past the start gives
// a negative target instead of wrapping.
int64_t relative_target(const Entry& entry, uint64_t fps, uint64_t current)
{
    const int64_t delta =
        int64_t(entry.frames + fps * (3600 * entry.hours + 60 * entry.minutes + entry.seconds));
    return entry.mode == Mode::Forward ? int64_t(current) + delta : int64_t(current) - delta;
}

} // namespace

lum::Result<Entry, std::string> parse_entry(std::string_view text)
{
    // `rest` and the fields are views into this string, so it must outlive them.
    const std::string t = without_white_space(text);
    if (t.empty())
        return lum::fail(std::string(kTypeATimecode));
    Entry entry;
    std::string_view rest = t;
    if (rest.front() == '+' || rest.front() == '-') {
        entry.mode = rest.front() == '+' ? Mode::Forward : Mode::Backward;
        rest.remove_prefix(1);
    }
    if (rest.empty())
        return lum::fail(std::string(kTypeATimecode));

    std::vector<std::string_view> fields;
    if (all_digits(rest)) {
        if (rest.size() > kMaxDigits)
            return lum::fail(not_a_timecode(rest));
        fields = digit_fields(rest);
    } else {
        fields = separated_fields(rest);
    }
    if (fields.size() > kMaxFields)
        return lum::fail(not_a_timecode(rest));
    for (std::string_view field : fields) {
        if (field.empty() || field.size() > 2 || !all_digits(field))
            return lum::fail(not_a_timecode(rest));
    }

    // Fields fill from the right, so the last one typed is frames: "1:30" is 1 second and 30
    // frames, not 1 minute and 30 seconds.
    uint64_t* slots[kMaxFields] = {&entry.frames, &entry.seconds, &entry.minutes, &entry.hours};
    for (size_t i = 0; i < fields.size(); ++i)
        *slots[i] = digits_value(fields[fields.size() - 1 - i]);
    return entry;
}

// The inverse of `timecode_count`: puts the skipped labels back into the count, then splits it as
// if none were dropped.
std::string frame_text(const StartTimecode& basis, uint64_t n)
{
    const auto rate = basis_rate(basis);
    if (!rate)
        return fmt::format("frame {}", n);
    const uint64_t fps = rate->nominal_fps();
    const uint64_t drop = dropped_labels(basis, *rate);
    uint64_t a = basis.frames + n;
    if (drop != 0) {
        // Nine of every ten minutes drop labels, so at 30 and 2 a block has 17982 frames. Its
        // first minute keeps all 1800 and the others have 1798; taking `drop` off `m` evens that
        // out. For 1800, 1798 / 1798 = 1 minute, so 2 is added and 1802 reads 00:01:00;02. The `m
        // > drop` test keeps the unsigned subtraction from wrapping.
        const uint64_t ten_minutes = 600 * fps - 9 * drop;
        const uint64_t q = a / ten_minutes;
        const uint64_t m = a % ten_minutes;
        a += 9 * drop * q;
        if (m > drop)
            a += drop * ((m - drop) / (60 * fps - drop));
    }
    const uint64_t frames = a % fps;
    const uint64_t seconds = a / fps % 60;
    const uint64_t minutes = a / (60 * fps) % 60;
    // Hours wrap at 24, so a file recorded across midnight goes on from 00.
    const uint64_t hours = a / (3600 * fps) % 24;
    return fmt::format("{:02}:{:02}:{:02}{}{:02}", hours, minutes, seconds, drop != 0 ? ';' : ':', frames);
}

lum::Result<uint64_t, std::string> resolve(std::string_view text, const std::optional<StartTimecode>& basis,
                                           const Position& position)
{
    const auto rate = basis ? basis_rate(*basis) : std::nullopt;
    if (!rate)
        return lum::fail(std::string(kNoFrameRate));
    const Entry entry = TRY(parse_entry(text));
    const uint64_t fps = rate->nominal_fps();

    int64_t target = 0;
    if (entry.mode == Mode::Absolute) {
        // Only absolute entries must be real clock times; relative ones are lengths.
        if (entry.hours > 23 || entry.minutes > 59 || entry.seconds > 59 || entry.frames >= fps)
            return lum::fail(
                fmt::format("\u201c{}\u201d is not a valid timecode at {} fps", text, rate->label()));
        target = absolute_target(entry, *basis, *rate, position);
    } else {
        target = relative_target(entry, fps, position.current);
    }

    if (target < 0)
        return lum::fail(fmt::format("Before the start ({})", frame_text(*basis, 0)));
    // With the last frame unknown there is no upper check, and a target past the end is returned
    // as it is.
    if (position.last_frame && uint64_t(target) > *position.last_frame)
        return lum::fail(fmt::format("After the end ({})", frame_text(*basis, *position.last_frame)));
    return uint64_t(target);
}

std::string filter_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (is_digit(c) || kSeparatorChars.find(c) != std::string_view::npos)
            out.push_back(c);
    }
    return out;
}

// The pending focus makes the first frame of editing select the whole text, so typing replaces it.
void open(ui::Context& ctx, std::string text)
{
    ctx.memory().insert(state_id(), TcEntryState{std::move(text), std::nullopt, true});
}

bool is_open(ui::Context& ctx)
{
    return ctx.memory().get<TcEntryState>(state_id()) != nullptr;
}

void close(ui::Context& ctx)
{
    ctx.memory().remove(state_id());
}

namespace {

ui::FontId field_font()
{
    return ui::FontId::monospace(kFontSize);
}

float field_width(ui::Ui& ui)
{
    return ui.ctx().text_width(kWidestText, field_font()) + kWidthSlack;
}

void show_closed(ui::Ui& ui, const Session& session, uint64_t frame, float width)
{
    const std::string text = session.timecode_text(frame);
    // The transparent outline has the same width as the open field's coloured one, which keeps the
    // text in place when the field opens.
    const ui::FrameStyle look{
        std::nullopt, kFrameMargin, ui::Stroke{1, ui::Color::transparent()}, kRounding, {}};
    const ui::Response framed = ui.frame(look, [&](ui::Ui& inner) {
        inner.allocate_ui({width, inner.available_height()}, ui::Layout::left_to_right(ui::Align::Center),
                          [&](ui::Ui& cell) {
                              cell.label(ui::RichText(text).with_font(field_font()).with_color(kTextColour));
                          });
    });
    const ui::Response click = ui.interact(framed.rect, ui.make_id("tc-entry-label"), ui::Sense::Click);
    if (click.hovered)
        ui.ctx().set_cursor(ui::CursorShape::PointingHand);
    click.on_hover_text(widgets::with_key(kClosedHint, action::GoToTimecode{}));
    if (click.clicked)
        open(ui.ctx(), text);
}

/// What the open field did in this frame.
enum class Outcome : uint8_t { Keep, Commit, Close };

Outcome edit_field(ui::Ui& ui, TcEntryState& state, float width)
{
    const ui::Color stroke = state.error ? kErrorStroke : widgets::kAccent;
    const ui::FrameStyle look{kEditFill, kFrameMargin, ui::Stroke{1, stroke}, kRounding, {}};
    ui::TextFieldResponse edit;
    ui.frame(look, [&](ui::Ui& inner) {
        const ui::TextField field{"tc-entry-field", {}, width, field_font(), kTextColour, kMaxChars, false};
        if (state.focus_pending) {
            inner.focus_and_select_all(inner.make_id(field.id));
            state.focus_pending = false;
        }
        const std::string before = state.text;
        edit = inner.text_field(state.text, field);
        state.text = filter_text(state.text);
        // The comparison comes after filtering, so a key whose character is filtered out leaves
        // the error standing.
        if (state.text.empty() || state.text != before)
            state.error.reset();
        edit.response.show_tooltip_text(state.error ? std::string_view(*state.error) : kHint);
    });

    const ui::InputState& input = ui.ctx().input();
    const bool enter = edit.enter_pressed || input.count_presses(ui::Key::Enter) > 0;
    const bool escape = edit.escape_pressed || input.count_presses(ui::Key::Escape) > 0;
    // Enter may also take the focus away in the same frame, so it is tested before the lost focus,
    // which would otherwise close the field and discard the entry.
    if (edit.enter_pressed || (enter && edit.response.lost_focus))
        return Outcome::Commit;
    if (escape || edit.response.lost_focus)
        return Outcome::Close;
    return Outcome::Keep;
}

} // namespace

bool show(ui::Ui& ui, Session& session, uint64_t frame, std::vector<Action>& actions)
{
    ui::Context& ctx = ui.ctx();
    const float width = field_width(ui);
    TcEntryState* stored = ctx.memory().get<TcEntryState>(state_id());
    if (stored == nullptr) {
        show_closed(ui, session, frame, width);
        return false;
    }

    // Work goes on in a copy, written back at the end only if the field stays open; the closing
    // paths remove the stored state.
    TcEntryState state = *stored;
    const Outcome outcome = edit_field(ui, state, width);
    if (outcome == Outcome::Close) {
        close(ctx);
        return false;
    }
    if (outcome == Outcome::Commit) {
        // Relative entries count from the session's current frame; `frame` serves only the closed
        // label.
        auto target = resolve(state.text, session.start_timecode(),
                              Position{session.current_frame(), session.last_frame});
        if (target) {
            actions.push_back(action::GoToFrame{*target});
            close(ctx);
            return false;
        }
        state.error = std::move(target).error();
        // Gives the field the focus again in the next frame with its text selected, ready to be
        // corrected.
        state.focus_pending = true;
    }
    ctx.memory().insert(state_id(), std::move(state));
    return true;
}

} // namespace orv::app::tc_entry
