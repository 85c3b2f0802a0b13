#include "orv-app/ui/cue_table/cue_table.h"

#include <algorithm>
#include <queue>

#include <fmt/format.h>

#include "lum-base/unicode_space.h"
#include "orv-app/session/session.h"
#include "orv-app/ui/cue_table/text_search.h"
#include "orv-ui/text.h"
#include "orv-ui/ui.h"

namespace orv::app::cue_table {

namespace {

constexpr ui::Color kAccent = ui::Color::rgb(76, 161, 255);
constexpr float kCellFontPoints = 12;
constexpr float kRowPadding = 6;
constexpr float kHeaderHeight = 20;
constexpr float kNumberMinWidth = 26;
constexpr float kSearchWidth = 120;
constexpr float kComboCaretRoom = 20;
constexpr std::chrono::milliseconds kReadingRepaint{200};
constexpr std::string_view kNoEnd = "\u2014";

/// The per-list work kept between frames: the match list of one needle and
/// the current-cue steps. Rebuilt when the list or the needle changes.
struct ListCache {
    CueRows list;
    std::string needle;
    std::vector<size_t> matches;
    std::shared_ptr<const CurrentCueIndex> current;
};

ui::Id state_id()
{
    return ui::Id::global("cue-table-state");
}
ui::Id cache_id()
{
    return ui::Id::global("cue-table-cache");
}

void refresh_cache(ListCache& cache, const CueRows& list, const std::string& search)
{
    Needle needle(search);
    const bool new_list = cache.list != list;
    if (new_list) {
        cache.list = list;
        cache.current = std::make_shared<CurrentCueIndex>(*list);
    }
    if (!new_list && cache.needle == needle.text())
        return;
    cache.needle = needle.text();
    cache.matches.clear();
    const std::span<const captions::DecodedCue> cues(*list);
    for (size_t i = next_match(cues, needle, 0, cues.size()); i < cues.size();
         i = next_match(cues, needle, i + 1, cues.size()))
        cache.matches.push_back(i);
}

int64_t frame_on_screen(const Session& session)
{
    if (session.playing() && session.shown)
        return static_cast<int64_t>(session.shown->index);
    return static_cast<int64_t>(session.target);
}

std::string entry_label(const Session& session, const CaptionChoice& channel)
{
    std::string label = session.caption_label(channel);
    if (!session.choice_has_captions(channel))
        label = fmt::format("{} (empty)", label);
    return label;
}

void channel_picker(ui::Ui& ui, const Session& session, std::span<const CaptionChoice> channels,
                    const CaptionChoice& shown, uint64_t track, CueTableState& state)
{
    // Wide enough for the longest entry, its caret and padding.
    std::vector<std::string> labels;
    float widest = ui.ctx().text_width(session.caption_label(shown), ui.style().body);
    for (const CaptionChoice& channel : channels) {
        labels.push_back(entry_label(session, channel));
        widest = std::max(widest, ui.ctx().text_width(labels.back(), ui.style().body));
    }
    const float width =
        std::min(widest + 2 * ui.style().spacing.button_padding.x + kComboCaretRoom, ui.available_width());
    ui.combo_box(ui.make_id("cue-channel"), session.caption_label(shown), width, [&](ui::Ui& list) {
        for (size_t c = 0; c < channels.size(); ++c) {
            const CaptionChoice& channel = channels[c];
            if (list.selectable(same_channel(channel, shown), labels[c]).clicked) {
                CaptionChoice picked = channel;
                picked.track = track;
                state.choice = picked;
                state.selected.reset();
                state.last_current.reset();
            }
        }
    });
}

void toolbar(ui::Ui& ui, std::span<const CaptionChoice> channels, const Session& session,
             const CaptionChoice& shown, uint64_t track, CueTableState& state,
             std::span<const captions::DecodedCue> cues)
{
    ui.horizontal_wrapped([&](ui::Ui& row) {
        if (channels.size() >= 2)
            channel_picker(row, session, channels, shown, track, state);
        row.text_field(state.search, {.id = "cue-search", .hint = "Search text", .width = kSearchWidth});
        row.checkbox(state.follow, "Follow").on_hover_text("Keep the cue on screen in view");
        if (row.button("Copy").on_hover_text("Copy the list (tab-separated)").clicked)
            row.ctx().copy_text(copy_text(cues, [&](int64_t f) { return session.signed_timecode_text(f); }));
    });
}

ui::RichText cell_text(std::string text, bool current)
{
    ui::RichText rich(std::move(text));
    rich.font = ui::FontId::monospace(kCellFontPoints);
    if (current)
        rich.color = kAccent;
    return rich;
}

struct TableInput {
    std::span<const captions::DecodedCue> cues;
    std::span<const size_t> matches;
    std::optional<size_t> current;
    std::optional<size_t> scroll_to;
};

std::optional<int64_t> draw_table(ui::Ui& ui, const Session& session, uint64_t track,
                                  const CaptionChoice& shown, CueTableState& state, const TableInput& in)
{
    static constexpr std::array<ui::TableColumn, 4> kColumns{{
        {.label = "#", .min_width = kNumberMinWidth},
        {.label = "Start"},
        {.label = "End"},
        {.label = "Text", .stretch = true},
    }};
    const float body_height = ui.ctx().text().metrics(ui.style().body).line_height;
    ui::Table table;
    table.id = ui.make_id(fmt::format("cue-table-{}-{}", track, kind_text(shown)));
    table.columns = kColumns;
    table.row_count = in.matches.size();
    table.row_height = body_height + kRowPadding;
    table.header_height = kHeaderHeight;
    table.striped = true;
    table.scroll_to_row = in.scroll_to;
    std::optional<int64_t> seek;
    ui.table(table, [&](ui::TableRow& row) {
        const size_t i = in.matches[row.index()];
        const captions::DecodedCue& cue = in.cues[i];
        const bool current = in.current == i;
        row.set_selected(state.selected == i);
        const std::string start = session.signed_timecode_text(cue.start);
        row.cell([&](ui::Ui& c) {
            c.label(cell_text(std::to_string(i + 1), current));
            // The column sizes itself to its body cells, not its header.
            c.set_min_width(kNumberMinWidth);
        });
        row.cell([&](ui::Ui& c) { c.label(cell_text(start, current)); });
        row.cell([&](ui::Ui& c) {
            c.label(
                cell_text(cue.end ? session.signed_timecode_text(*cue.end) : std::string(kNoEnd), current));
        });
        row.cell([&](ui::Ui& c) {
            ui::RichText text(one_line(cue.text));
            if (current)
                text.color = kAccent;
            c.label_truncated(text);
        });
        const ui::Response response = row.response();
        if (response.clicked)
            state.selected = i;
        if (response.double_clicked)
            seek = cue.start;
        response.on_hover_text(fmt::format("{}\n\nDouble-click to go to {}", cue.text, start));
    });
    return seek;
}

} // namespace

bool same_channel(const CaptionChoice& a, const CaptionChoice& b)
{
    if (a.track != b.track || a.kind != b.kind)
        return false;
    return a.kind == CaptionChoice::Text || a.index == b.index;
}

std::vector<CaptionChoice> channels_of_track(std::span<const std::optional<CaptionChoice>> choices,
                                             uint64_t track)
{
    std::vector<CaptionChoice> channels;
    for (const std::optional<CaptionChoice>& choice : choices) {
        if (choice && choice->track == track)
            channels.push_back(*choice);
    }
    return channels;
}

CaptionChoice choose_channel(const std::optional<CaptionChoice>& stored,
                             const std::optional<CaptionChoice>& on_picture, uint64_t track,
                             std::span<const CaptionChoice> channels,
                             ui::FunctionRef<bool(const CaptionChoice&)> has_captions)
{
    auto offered = [&](const CaptionChoice& c) {
        return std::ranges::any_of(channels, [&](const CaptionChoice& ch) { return same_channel(ch, c); });
    };
    if (stored && stored->track == track && offered(*stored))
        return *stored;
    if (on_picture && on_picture->track == track)
        return *on_picture;
    for (const CaptionChoice& channel : channels) {
        if (has_captions(channel))
            return channel;
    }
    return channels.front();
}

std::string kind_text(const CaptionChoice& choice)
{
    switch (choice.kind) {
    case CaptionChoice::Cea608: return fmt::format("Cc({})", choice.index);
    case CaptionChoice::Cea708: return fmt::format("Service({})", choice.index);
    case CaptionChoice::Text: return "Text";
    case CaptionChoice::DvbTtml: return fmt::format("Subtitle({})", choice.index);
    case CaptionChoice::Teletext: return "Teletext";
    default: return fmt::format("Kind{}({})", choice.kind, choice.index);
    }
}

std::string count_text(size_t matches, size_t cues)
{
    const std::string_view noun = cues == 1 ? "cue" : "cues";
    return matches != cues ? fmt::format("{} of {} {}", matches, cues, noun)
                           : fmt::format("{} {}", cues, noun);
}

std::string one_line(std::string_view text)
{
    std::string out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = lum::trim_unicode(line);
        if (!line.empty()) {
            if (!out.empty())
                out += " / ";
            out += line;
        }
        pos = end + 1;
    }
    return out;
}

Needle::Needle(std::string_view search) : needle_(lower_case(lum::trim_unicode(search))) {}

bool Needle::matches(std::string_view cue_text)
{
    if (needle_.empty())
        return true;
    scratch_.clear();
    append_lower(scratch_, cue_text);
    return scratch_.find(needle_) != std::string::npos;
}

size_t next_match(std::span<const captions::DecodedCue> cues, Needle& needle, size_t from, size_t end)
{
    end = std::min(end, cues.size());
    for (size_t i = from; i < end; ++i) {
        if (needle.matches(cues[i].text))
            return i;
    }
    return end;
}

std::optional<size_t> current_cue(std::span<const captions::DecodedCue> cues, int64_t frame)
{
    for (size_t i = cues.size(); i-- > 0;) {
        const captions::DecodedCue& cue = cues[i];
        if (cue.start <= frame && (!cue.end || frame < *cue.end))
            return i;
    }
    return std::nullopt;
}

CurrentCueIndex::CurrentCueIndex(std::span<const captions::DecodedCue> cues)
{
    // Sweep the cue starts and ends in frame order, keeping the cues that
    // cover the frame in a max-heap of indexes; ended cues leave the heap
    // lazily when they reach its top.
    struct Edge {
        int64_t frame;
        size_t cue;
    };
    std::vector<Edge> starts;
    starts.reserve(cues.size());
    for (size_t i = 0; i < cues.size(); ++i) {
        if (!cues[i].end || *cues[i].end > cues[i].start)
            starts.push_back({cues[i].start, i});
    }
    std::ranges::sort(starts, {}, &Edge::frame);
    std::vector<int64_t> bounds;
    bounds.reserve(cues.size() * 2);
    for (const captions::DecodedCue& cue : cues) {
        bounds.push_back(cue.start);
        if (cue.end)
            bounds.push_back(*cue.end);
    }
    std::ranges::sort(bounds);
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    std::priority_queue<size_t> active;
    size_t next = 0;
    for (const int64_t frame : bounds) {
        while (next < starts.size() && starts[next].frame <= frame)
            active.push(starts[next++].cue);
        while (!active.empty() && cues[active.top()].end && *cues[active.top()].end <= frame)
            active.pop();
        std::optional<size_t> cue;
        if (!active.empty())
            cue = active.top();
        if (steps_.empty() || steps_.back().cue != cue)
            steps_.push_back({frame, cue});
    }
}

std::optional<size_t> CurrentCueIndex::at(int64_t frame) const
{
    auto it = std::ranges::upper_bound(steps_, frame, {}, &Step::from);
    if (it == steps_.begin())
        return std::nullopt;
    return std::prev(it)->cue;
}

std::optional<size_t> follow_scroll(CueTableState& state, std::optional<size_t> current,
                                    std::span<const size_t> matches)
{
    std::optional<size_t> scroll;
    if (state.follow && current && current != state.last_current) {
        auto it = std::ranges::lower_bound(matches, *current);
        if (it != matches.end() && *it == *current)
            scroll = static_cast<size_t>(it - matches.begin());
    }
    state.last_current = current;
    return scroll;
}

std::string copy_text(std::span<const captions::DecodedCue> cues,
                      ui::FunctionRef<std::string(int64_t)> timecode_text)
{
    std::string out = "#\tStart\tEnd\tText\n";
    for (size_t i = 0; i < cues.size(); ++i) {
        const captions::DecodedCue& cue = cues[i];
        out += fmt::format("{}\t{}\t{}\t{}\n", i + 1, timecode_text(cue.start),
                           cue.end ? timecode_text(*cue.end) : std::string(), one_line(cue.text));
    }
    return out;
}

void show(ui::Ui& ui, Session& session, uint64_t track)
{
    const std::vector<CaptionChoice> channels = channels_of_track(session.caption_choices(), track);
    if (channels.empty()) {
        ui.weak("No caption channels in this track");
        return;
    }
    CueTableState& state = ui.ctx().memory().get_or_insert<CueTableState>(state_id());
    const CaptionChoice shown =
        choose_channel(state.choice, session.caption_choice, track, channels,
                       [&](const CaptionChoice& c) { return session.choice_has_captions(c); });
    if (!state.choice || !same_channel(*state.choice, shown)) {
        state.selected.reset();
        state.last_current.reset();
    }
    state.choice = shown;

    const ChoiceCues answer = session.cues_for_choice(shown);
    if (std::holds_alternative<CuesReading>(answer)) {
        ui.horizontal([&](ui::Ui& row) {
            row.spinner(14);
            row.label("Reading captions\u2026");
        });
        ui.ctx().request_repaint_after(kReadingRepaint);
        return;
    }
    if (const auto* message = std::get_if<CuesMessage>(&answer)) {
        // Let the operator leave a channel that this track does not have:
        // without the picker the message would be all there is.
        ui.horizontal_wrapped(
            [&](ui::Ui& row) { channel_picker(row, session, channels, shown, track, state); });
        ui.label_wrapped(ui::RichText(message->text).weak_color());
        return;
    }
    const CueRows& list = std::get<CueRows>(answer);
    const std::span<const captions::DecodedCue> cues(*list);
    toolbar(ui, channels, session, shown, track, state, cues);

    ListCache& cache = ui.ctx().memory().get_or_insert<ListCache>(cache_id());
    refresh_cache(cache, list, state.search);
    const std::span<const size_t> matches(cache.matches);
    ui.weak(count_text(matches.size(), cues.size()));

    TableInput in{cues, matches, cache.current->at(frame_on_screen(session)), std::nullopt};
    in.scroll_to = follow_scroll(state, in.current, matches);
    if (const std::optional<int64_t> seek = draw_table(ui, session, track, shown, state, in)) {
        session.pause();
        session.seek(static_cast<uint64_t>(std::max<int64_t>(*seek, 0)), Clock::now());
    }
}

} // namespace orv::app::cue_table

namespace orv::app::caption_embed {

std::optional<uint64_t> next_loaded_track(const Session& session, uint64_t& next, uint64_t last)
{
    last = std::min<uint64_t>(last, session.tracks.size());
    next = std::max<uint64_t>(next, 1);
    while (next <= last) {
        const uint64_t k = next++;
        const captions::sidecar::SidecarState state =
            captions::sidecar::poll_loader(session.tracks[k - 1].loader);
        if (std::holds_alternative<captions::sidecar::SidecarState::Loaded>(state.value))
            return k;
    }
    return std::nullopt;
}

} // namespace orv::app::caption_embed
