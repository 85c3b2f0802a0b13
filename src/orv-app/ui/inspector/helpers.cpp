/*
 * Draws parts of the caption and inspector panels and holds the text and file logic behind them.
 * Rate codes become labels, typed timecodes become signed frame counts, and a folder is searched
 * for an HLS master playlist. The drawing functions keep no state here: fold state lives in the UI
 * context's memory under the section's id, and the chosen caption channel lives in the session.
 * The row helpers end their own grid row, so they must be called inside a grid the caller has
 * opened.
 */
#include "orv-app/ui/inspector/helpers.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#include "fmt/format.h"
#include "lum-base/text.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"
#include "lum-platform/files.h"
#include "orv-app/session/session.h"
#include "orv-app/ui/inspector/tabs.h"
#include "orv-captions/track.h"

namespace orv::app::caption_ui {
namespace {

/// Nominal rate used for offsets when the media's rate is unknown.
constexpr uint32_t kFallbackNominal = 30;
// Four digit pairs plus three separators: 4 * 2 + 3 = 11.
constexpr size_t kTimecodeLength = 11;

// Reads text[at] and text[at + 1] without a bounds check, so the caller must have checked the
// length first.
bool is_digit_pair(std::string_view text, size_t at)
{
    return text[at] >= '0' && text[at] <= '9' && text[at + 1] >= '0' && text[at + 1] <= '9';
}

// Gives a meaningful number only after is_digit_pair accepted the same position; "07" yields 0 *
// 10 + 7 = 7.
uint32_t pair_value(std::string_view text, size_t at)
{
    return uint32_t(text[at] - '0') * 10 + uint32_t(text[at + 1] - '0');
}

} // namespace

// An unknown rate code gives a lone dash whatever the drop value is. With a known rate, a drop
// value that is neither kDrop nor kNonDrop leaves the rate without a suffix.
std::string drop_frame_label(uint8_t rate_code, uint8_t drop)
{
    const auto rate = lum::FrameRate::from_code(rate_code);
    if (!rate)
        return "\u2014";
    std::string text = fmt::format("{} fps", rate->label());
    if (drop == kDrop)
        text += " (Drop-Frame)";
    else if (drop == kNonDrop)
        text += " (Non-Drop-Frame)";
    return text;
}

// Turns a typed timecode into a signed frame count, or nullopt if the shape or a range is wrong.
// The separator before the frames does not select drop-frame counting; only the drop argument
// does.
std::optional<int64_t> parse_offset(std::string_view text, uint8_t rate_code, bool drop)
{
    text = lum::trim(text);
    bool negative = false;
    // The sign is removed before the fixed-position checks, and trimming again allows "-
    // 00:00:10:00". At a nominal 25 fps that gives -250.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text = lum::trim(text.substr(1));
    }
    // "HH:MM:SS:FF", any of ":;,." before the frames.
    if (text.size() != kTimecodeLength || text[2] != ':' || text[5] != ':' ||
        std::string_view(":;,.").find(text[8]) == std::string_view::npos)
        return std::nullopt;
    // Start of each digit pair; the length test above has already made these reads fall inside the
    // text.
    for (size_t at : {0u, 3u, 6u, 9u})
        if (!is_digit_pair(text, at))
            return std::nullopt;

    const auto rate = lum::FrameRate::from_code(rate_code);
    const uint32_t nominal = rate ? rate->nominal_fps() : kFallbackNominal;
    const uint32_t hours = pair_value(text, 0), minutes = pair_value(text, 3), seconds = pair_value(text, 6),
                   frames = pair_value(text, 9);
    // Frames count from zero, so at a nominal 30 fps 29 is accepted and 30 is refused.
    if (hours > 23 || minutes > 59 || seconds > 59 || frames >= nominal)
        return std::nullopt;

    const int64_t total_minutes = int64_t(hours) * 60 + minutes;
    // Worked example for 01:00:00;00 at 29.97 drop-frame: 3600 * 30 = 108000 labels, less 2 * (60
    // - 6) = 108 skipped ones, gives frame 107892. With an unknown rate the correction is not
    // applied.
    int64_t value = (total_minutes * 60 + seconds) * nominal + frames;
    // SMPTE 12M drop-frame counting: labels 00 and 01 (00-03 at 59.94) are
    // skipped every minute but each tenth.
    if (drop && rate && rate->supports_drop_frame())
        value -= int64_t(rate->drop_frame_labels()) * (total_minutes - total_minutes / 10);
    return negative ? -value : value;
}

void channels_section(ui::Ui& ui, const captions::CaptionTrack& track)
{
    const auto channels = track.channel_summary();
    if (channels.empty())
        return;
    ui.add_space(6);
    ui.strong("Channels");
    ui::Grid grid;
    grid.id = ui.make_id("caption-channels");
    grid.columns = 4;
    grid.striped = true;
    ui.grid(grid, [&](ui::Ui& g) {
        for (const char* header : {"Channel", "Characters", "First", "Last"})
            g.label(header);
        g.end_row();
        for (const auto& channel : channels) {
            g.label(channel.name);
            g.label(std::to_string(channel.characters));
            // A missing timecode still adds an empty cell, otherwise the next value would slide
            // into the wrong column.
            g.label(channel.first ? lum::to_string(*channel.first) : std::string());
            g.label(channel.last ? lum::to_string(*channel.last) : std::string());
            g.end_row();
        }
    });
}

void label_pair(ui::Ui& ui, std::string_view key, const ui::RichText& value)
{
    ui.label(ui::RichText(key));
    // Wrapped at the region's edge: a container description or a start
    // timecode with its source can be wider than the panel.
    ui.label_wrapped(value);
    ui.end_row();
}

void label_pair_owned(ui::Ui& ui, std::string_view key, std::string value)
{
    label_pair(ui, key, ui::RichText(std::move(value)));
}

} // namespace orv::app::caption_ui

namespace orv::app::inspector {
namespace {

constexpr float kHeadingIconSize = 15;
constexpr float kHeadingSize = 14;
constexpr float kCaretSize = 12;
constexpr char32_t kCaretRight = 0xE13A;
constexpr char32_t kCaretDown = 0xE136;

// Two empty choices are equal, an empty and a set one are not. For Text the index is ignored, so
// entries differing only in index match.
bool same_choice(const std::optional<CaptionChoice>& a, const std::optional<CaptionChoice>& b)
{
    if (!a || !b)
        return !a && !b;
    if (a->kind != b->kind || a->track != b->track)
        return false;
    return a->kind == CaptionChoice::Text || a->index == b->index;
}

// Shared body of both collapsing overloads. It returns the state after this frame's click, and
// body runs only while the section is open.
bool collapsing_at(ui::Ui& ui, ui::Id id, const ui::RichText& title, bool default_open,
                   ui::FunctionRef<void(ui::Ui&)> body)
{
    // default_open counts only when nothing is stored under this id yet; afterwards the stored
    // value wins. The reference lets the click below write straight into memory.
    bool& open = ui.ctx().memory().get_or_insert<bool>(id, default_open);
    ui::Button header;
    header.label = {ui::RichText::icon(open ? kCaretDown : kCaretRight, kCaretSize), ui::RichText(" "),
                    title};
    header.frame = false;
    header.small = true;
    // The section's id scopes the button, so two sections with the same title keep separate
    // headers.
    ui.push_id(id.value, [&](ui::Ui& row) {
        if (row.button(header).clicked)
            open = !open;
    });
    if (open)
        ui.indent([&](ui::Ui& inner) { body(inner); });
    return open;
}

} // namespace

// Returns true on any click, even on the entry already selected. An empty choice is a valid entry
// and is stored as such.
bool caption_channel_picker(Session& session, ui::Ui& ui)
{
    bool picked = false;
    for (const auto& choice : session.caption_choices()) {
        std::string label = session.caption_label(choice);
        if (choice && session.choice_has_captions(*choice))
            label += " \u2022";
        if (ui.selectable(same_choice(choice, session.caption_choice), label).clicked) {
            session.caption_choice = choice;
            session.choice_set_by_user = true;
            picked = true;
        }
    }
    return picked;
}

void kv_grid(ui::Ui& ui, std::string_view id, KvRows rows)
{
    ui::Grid grid;
    grid.id = ui.make_id(id);
    grid.columns = 2;
    grid.spacing = {12, 4};
    grid.striped = false;
    const bool noting = ui.ctx().memory().get<DrawnRects>(kRectsId) != nullptr;
    ui.grid(grid, [&](ui::Ui& g) {
        // The values are moved out while drawing, so they are spent afterwards; the keys stay
        // intact because note_rect still needs them.
        for (auto& [key, value] : rows) {
            g.label(ui::RichText(key).weak_color());
            // Wrapped at the panel's edge: a file or device name can be
            // longer than the narrowest panel is wide.
            const ui::Response shown = g.label_wrapped(ui::RichText(std::move(value)).monospace());
            if (noting)
                note_rect(g, fmt::format("{}:{}", id, key), shown.rect);
            g.end_row();
        }
    });
}

void full_width_line(ui::Ui& ui, char32_t icon, std::string_view heading)
{
    ui.allocate_ui({ui.available_width(), ui.style().spacing.interact_size_y},
                   ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& line) {
                       line.icon(icon, kHeadingIconSize, kAccent);
                       line.label(
                           ui::RichText(heading).with_font(ui::FontId::named(kHeadingSize, "semibold")));
                   });
}

bool collapsing(ui::Ui& ui, std::string_view id, const ui::RichText& title, bool default_open,
                ui::FunctionRef<void(ui::Ui&)> body)
{
    return collapsing_at(ui, ui.make_id(id), title, default_open, body);
}

bool collapsing(ui::Ui& ui, uint64_t id, const ui::RichText& title, bool default_open,
                ui::FunctionRef<void(ui::Ui&)> body)
{
    return collapsing_at(ui, ui.make_id(id), title, default_open, body);
}

} // namespace orv::app::inspector

namespace orv::app::caption_embed {
namespace {

constexpr std::string_view kMasterTag = "#EXT-X-STREAM-INF";
/// A master playlist is small; a larger file is not one.
constexpr std::streamsize kMaxPlaylistBytes = 16 << 20;

// A dot in first place does not start an extension: "main.M3U8" passes, ".m3u8" does not.
bool has_playlist_extension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 &&
           lum::equals_ignore_case(std::string_view(name).substr(dot + 1), "m3u8");
}

std::optional<std::string> read_text(const std::filesystem::path& path)
{
    std::error_code error;
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > uintmax_t(kMaxPlaylistBytes))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(size_t(size), '\0');
    in.read(text.data(), std::streamsize(size));
    if (in.bad())
        return std::nullopt;
    // If the file shrank after its size was taken, the read ends early without setting badbit;
    // cutting to gcount drops the unfilled zero bytes.
    text.resize(size_t(in.gcount()));
    if (!lum::is_valid_utf8(text))
        return std::nullopt;
    return text;
}

} // namespace

// Looks at the folder's direct entries only and returns the first match in directory order, which
// is unspecified. An unreadable playlist is skipped, while a folder that can't be opened gives
// nullopt.
std::optional<std::filesystem::path> find_master_playlist(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return std::nullopt;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            return std::nullopt;
        const auto path = it->path();
        if (!has_playlist_extension(caption_export::stem_of(path.filename())))
            continue;
        const auto text = read_text(path);
        if (text && text->find(kMasterTag) != std::string::npos)
            return path;
    }
    return std::nullopt;
}

void info_row(ui::Ui& ui, std::string_view key, const ui::RichText& value)
{
    ui.label(ui::RichText(key).weak_color());
    ui.label(value);
    ui.end_row();
}

} // namespace orv::app::caption_embed

namespace orv::app::caption_export {

// Keeps any extension in the name it is given; find_master_playlist depends on that for its
// extension test. The loop ends because next_code_point advances pos.
std::string stem_of(const std::filesystem::path& name_part)
{
    const std::string raw = lum::platform::utf8_path(name_part);
    const std::string_view bytes = raw;
    std::string text;
    text.reserve(bytes.size());
    for (size_t pos = 0; pos < bytes.size();)
        lum::append_utf8(text, lum::next_code_point(bytes, pos));
    return text;
}

std::string default_stem()
{
    return "captions";
}

} // namespace orv::app::caption_export
