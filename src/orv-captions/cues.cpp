#include "orv-captions/cues.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

#include "lum-base/text.h"
#include "orv-captions/decoder_state.h"

namespace orv::captions {

namespace {

/// Cues that `cues_at` looks back over.
constexpr size_t kLookBack = 32;
/// Row keys of a 708 screen: window id × 64 + row.
constexpr uint64_t kWindowKeyStride = 64;

const ScreenRow* find_row(const Screen& screen, uint64_t key)
{
    auto it = std::lower_bound(screen.begin(), screen.end(), key,
                               [](const ScreenRow& row, uint64_t k) { return row.key < k; });
    return it != screen.end() && it->key == key ? &*it : nullptr;
}

bool has_row(const Screen& screen, const ScreenRow& row)
{
    const ScreenRow* found = find_row(screen, row.key);
    return found && found->text == row.text;
}

/// Whether `row` holds the text that stood one row further down before.
bool moved_up(const Screen& previous, const ScreenRow& row)
{
    const ScreenRow* below = find_row(previous, row.key + 1);
    return below && below->text == row.text;
}

template <typename Cell, typename CharacterOf>
std::string cells_text(std::span<const Cell> cells, CharacterOf character_of)
{
    std::string text;
    for (const Cell& cell : cells) {
        const uint32_t c = character_of(cell);
        lum::append_utf8(text, c == cea608::kEmptyCharacter ? U' ' : char32_t(c));
    }
    text.resize(lum::trim_end(text).size());
    return text;
}

bool same_grid(const cea608::Cea608Grid& a, const cea608::Cea608Grid& b)
{
    static_assert(std::has_unique_object_representations_v<cea608::Cea608Cell>);
    return std::memcmp(a.data(), b.data(), sizeof(cea608::Cea608Grid)) == 0;
}

bool carries_dtvcc(std::span<const lum::CcTriplet> triplets)
{
    return std::any_of(triplets.begin(), triplets.end(),
                       [](const lum::CcTriplet& t) { return !lum::is_608(t); });
}

void append_decoded(std::vector<DecodedCue>& cues, uint64_t start, std::optional<uint64_t> end,
                    const Screen& rows)
{
    std::string text = join_rows(rows);
    if (text.empty())
        return;
    const auto frame = [](uint64_t f) { return int64_t(std::min<uint64_t>(f, INT64_MAX)); };
    DecodedCue cue{frame(start), std::nullopt, std::move(text)};
    if (end)
        cue.end = frame(*end);
    cues.push_back(std::move(cue));
}

} // namespace

std::optional<ScreenRow> row_text(uint64_t row_index, std::span<const cea608::Cea608Cell> cells)
{
    std::string text = cells_text(cells, [](const cea608::Cea608Cell& cell) { return cell.character; });
    if (lum::trim(text).empty())
        return std::nullopt;
    return ScreenRow{row_index, std::move(text)};
}

Screen screen_rows_608(const cea608::Cea608Grid& grid)
{
    Screen screen;
    for (uint64_t r = 0; r < grid.size(); ++r) {
        if (auto row = row_text(r, grid[r]))
            screen.push_back(std::move(*row));
    }
    return screen;
}

std::vector<std::string> window_rows_708(const cea708::Cea708Window& window)
{
    std::vector<std::string> rows;
    rows.reserve(window.rows.size());
    for (const cea708::Cea708Row& row : window.rows) {
        rows.push_back(cells_text(std::span<const cea708::Cea708Cell>(row),
                                  [](const cea708::Cea708Cell& cell) { return cell.character; }));
    }
    return rows;
}

Screen screen_rows_708(const cea708::Cea708Service& service)
{
    Screen screen;
    for (const cea708::Cea708Window* window : service.visible_windows()) {
        std::vector<std::string> texts = window_rows_708(*window);
        for (uint64_t r = 0; r < texts.size(); ++r) {
            if (!lum::trim(texts[r]).empty())
                screen.push_back({window->id * kWindowKeyStride + r, std::move(texts[r])});
        }
    }
    std::sort(screen.begin(), screen.end(),
              [](const ScreenRow& a, const ScreenRow& b) { return a.key < b.key; });
    return screen;
}

std::string join_rows(std::span<const ScreenRow> rows)
{
    std::string text;
    for (const ScreenRow& row : rows) {
        const std::string_view trimmed = lum::trim(row.text);
        if (trimmed.empty())
            continue;
        if (!text.empty())
            text += '\n';
        text += trimmed;
    }
    return text;
}

void CueBuilder::push_screen(uint64_t frame, Screen rows)
{
    if (rows == previous_)
        return;
    if (rows.empty()) {
        close(frame);
        scrolled_ = false;
    } else if (!previous_.empty() &&
               std::any_of(rows.begin(), rows.end(),
                           [&](const ScreenRow& r) { return moved_up(previous_, r); }) &&
               std::none_of(rows.begin(), rows.end(),
                            [&](const ScreenRow& r) { return has_row(previous_, r); })) {
        push_scroll(frame, rows);
    } else {
        push_change(frame, rows);
    }
    previous_ = std::move(rows);
}

void CueBuilder::push_scroll(uint64_t frame, const Screen& rows)
{
    if (open_) {
        // The open cue's rows follow the scroll; lines that left are dropped.
        Screen moved;
        for (const ScreenRow& row : open_->rows) {
            if (row.key == 0)
                continue;
            const ScreenRow up{row.key - 1, row.text};
            if (has_row(rows, up))
                moved.push_back(up);
        }
        open_->rows = std::move(moved);
    }
    Screen new_lines;
    for (const ScreenRow& row : rows) {
        if (!moved_up(previous_, row))
            new_lines.push_back(row);
    }
    if (!new_lines.empty()) {
        restart(frame, std::move(new_lines));
        scrolled_ = false;
        return;
    }
    if (open_ && open_->rows.empty())
        close(frame);
    scrolled_ = true;
}

void CueBuilder::push_change(uint64_t frame, const Screen& rows)
{
    Screen changed;
    for (const ScreenRow& row : rows) {
        if (!has_row(previous_, row))
            changed.push_back(row);
    }
    const bool kept = std::all_of(previous_.begin(), previous_.end(),
                                  [&](const ScreenRow& p) { return find_row(rows, p.key) != nullptr; });
    const bool grown = kept && std::all_of(changed.begin(), changed.end(), [&](const ScreenRow& row) {
                           const ScreenRow* before = find_row(previous_, row.key);
                           return !before || row.text.starts_with(lum::trim_end(before->text));
                       });
    const bool new_position = std::any_of(changed.begin(), changed.end(), [&](const ScreenRow& row) {
        return find_row(previous_, row.key) == nullptr;
    });

    if (!open_ || !grown) {
        restart(frame, rows);
    } else if (new_position && scrolled_) {
        restart(frame, std::move(changed));
    } else {
        for (ScreenRow& row : changed) {
            auto at = std::lower_bound(open_->rows.begin(), open_->rows.end(), row.key,
                                       [](const ScreenRow& r, uint64_t k) { return r.key < k; });
            if (at != open_->rows.end() && at->key == row.key)
                at->text = std::move(row.text);
            else
                open_->rows.insert(at, std::move(row));
        }
    }
    scrolled_ = false;
}

void CueBuilder::close(uint64_t frame)
{
    if (!open_)
        return;
    append_decoded(cues_, open_->start, frame, open_->rows);
    open_.reset();
}

void CueBuilder::restart(uint64_t frame, Screen rows)
{
    close(frame);
    if (!rows.empty())
        open_ = OpenCue{frame, std::move(rows)};
}

std::vector<DecodedCue> CueBuilder::finish() &&
{
    if (open_) {
        append_decoded(cues_, open_->start, std::nullopt, open_->rows);
        open_.reset();
    }
    return std::move(cues_);
}

std::vector<DecodedCue> decode_track(const CaptionTrack& track, CueSource source, uint64_t number)
{
    const std::optional<uint64_t> last = track.last_frame();
    if (!last)
        return {};
    // A state of its own, never checkpointed: only its decoders are used.
    auto decoders = std::make_unique<DecoderSnapshot>();
    const uint64_t service_index = number == 0 ? 0 : std::min<uint64_t>(number, cea708::kServiceCount) - 1;
    const uint64_t channel_index = std::min<uint64_t>(number, 3);
    CueBuilder builder;
    // An unchanged screen changes nothing in the builder, so the rows are
    // only rebuilt when the decoded memory may have changed: a 608 grid that
    // differs from the last one looked at, or a frame with DTVCC data.
    auto last_grid = std::make_unique<cea608::Cea608Grid>();
    bool have_grid = false;
    for (const TrackEntry& entry : track.range(0, *last)) {
        DecoderState::feed_cc_data(*decoders, entry.triplets);
        if (source == CueSource::Channel608) {
            const cea608::Cea608Grid& grid = decoders->cea608.channels[channel_index].displayed;
            if (have_grid && same_grid(grid, *last_grid))
                continue;
            *last_grid = grid;
            have_grid = true;
            builder.push_screen(entry.frame, screen_rows_608(grid));
        } else {
            if (!carries_dtvcc(entry.triplets))
                continue;
            builder.push_screen(entry.frame, screen_rows_708(decoders->cea708.services[service_index]));
        }
    }
    return std::move(builder).finish();
}

std::vector<const Cue*> cues_at(std::span<const Cue> cues, double t)
{
    const auto started =
        std::partition_point(cues.begin(), cues.end(), [t](const Cue& c) { return c.start <= t; });
    const size_t count = size_t(started - cues.begin());
    std::vector<const Cue*> active;
    for (size_t i = count - std::min(count, kLookBack); i < count; ++i) {
        if (t < cues[i].end)
            active.push_back(&cues[i]);
    }
    return active;
}

} // namespace orv::captions
