// The inspector's Captions tab: the list of caption sources, the Details
// and Cues views, the summary of the media's own caption track and the
// timing grid of a loaded caption file with its offset field.

#include <chrono>

#include "fmt/format.h"
#include "fmt/ranges.h"
#include "lum-base/text.h"
#include "lum-core/timecode.h"
#include "lum-platform/files.h"
#include "orv-app/session/session.h"
#include "orv-app/ui/cue_table/cue_table.h"
#include "orv-app/ui/inspector/helpers.h"
#include "orv-app/ui/inspector/tabs.h"
#include "orv-app/ui/inspector/texts.h"
#include "orv-app/ui/title_bar.h"
#include "orv-app/ui/widgets.h"
#include "orv-captions/loader.h"
#include "orv-captions/teletext_cues.h"
#include "orv-captions/xds_language.h"
#include "orv-ui/ui.h"

namespace orv::app::inspector {
namespace {

namespace sidecar = captions::sidecar;
using captions::JobStatus;
using captions::sidecar::FormatFamily;

// Draws the captions page once per frame: a row of buttons, the grid of tracks, then either the
// cue table or the details of the selected track. Track 0 is the media's own captions and track n
// is `session.tracks[n - 1]`, a numbering shared by the whole page. `offset_text` holds what is
// being typed into the offset field and is dropped when a track is picked or removed. Load, Export
// and Embed go back to the caller as an `Action`, whereas removing a file and changing its offset
// act on the session directly. Background readers are polled while drawing.
constexpr char32_t kExportGlyph = 0xEAF0;
constexpr char32_t kEmbedGlyph = 0xEA22;
constexpr float kButtonGlyphSize = 14;
constexpr float kOffsetFieldWidth = 120;
constexpr float kBlockGap = 6;
constexpr uint8_t kUnknownMediaRate = 3; ///< 29.97, when the video's rate has no code.
// How soon another frame is requested while a spinner is shown, so that a finished job appears
// without any input.
constexpr auto kJobRepaint = std::chrono::milliseconds(100);

constexpr std::string_view kBadOffsetTip = "Not a timecode: type an offset like -01:00:00:00 or +00:00:10:00";
constexpr std::string_view kCutShortTip =
    "DTVCC packets that ended early because the next packet began: they are dropped, so the "
    "708 services may show text in the wrong window or none at all";
constexpr std::string_view kOffsetTip =
    "Added to the file's times: -01:00:00:00 moves the captions one hour earlier";

/// The media's rate and timecode facts that the Details view works with.
struct MediaTiming {
    uint8_t rate_code = kUnknownMediaRate;
    bool drop = false;
};

// Gathers the rate and drop-frame flag used to read and write offsets. Each fact falls back on its
// own: a video without a rate code and without a start timecode gives code 3 and non-drop.
MediaTiming media_timing(const Session& session)
{
    MediaTiming timing;
    if (session.video().rate_code != lum::FrameRate::kUnknownCode)
        timing.rate_code = session.video().rate_code;
    if (const auto start = session.start_timecode())
        timing.drop = start->drop_frame;
    return timing;
}

// Also keeps frames coming: without the repaint request the row could stay on screen after the job
// has finished, until some input arrives.
void spinner_row(ui::Ui& ui, std::string_view text)
{
    ui.horizontal([&](ui::Ui& row) {
        row.spinner(14);
        row.label(ui::RichText(text));
    });
    ui.ctx().request_repaint_after(kJobRepaint);
}

// Only describes the grid and draws nothing, so a caller can still change the description first,
// as `streams_table` does with the id.
ui::Grid striped_grid(ui::Ui& ui, std::string_view id, size_t columns)
{
    ui::Grid grid;
    grid.id = ui.make_id(id);
    grid.columns = columns;
    grid.striped = true;
    return grid;
}

/// The row of DTVCC packets that the next packet start cut short, when
/// there were any: the decoder drops them, which is why a service can show
/// its text in the wrong window.
void cut_short_row(ui::Ui& g, std::optional<uint64_t> cut_short)
{
    // An unknown count and a count of 0 both leave the row out, so its presence alone tells of a
    // problem.
    if (!cut_short || *cut_short == 0)
        return;
    g.label("708 packets cut short");
    const ui::Response value =
        g.label(ui::RichText(std::to_string(*cut_short)).with_color(caption_ui::kErrorColour));
    note_rect(g, "708 packets cut short", value.rect);
    value.on_hover_text(kCutShortTip);
    g.end_row();
}

// ---- the track row and the list of sources

std::optional<Action> tracks_section(ui::Ui& ui, Session& session, uint64_t& selected_track,
                                     std::optional<std::string>& offset_text)
{
    // Holds at most one action per frame; a later button in the row would replace the action of an
    // earlier one.
    std::optional<Action> result;
    // Wrapped: with Remove shown the four buttons outgrow a narrow panel.
    ui.horizontal_wrapped([&](ui::Ui& row) {
        const ui::Response load = row.button(ui::RichText("Load captions\u2026"));
        note_rect(row, "Load captions", load.rect);
        if (load.on_hover_text("Ctrl+Shift+O, or drop caption files on the window").clicked)
            result = action::AddCaptionFiles{.from_captions_tab = true};
        // The media's own captions cannot be removed, so the button exists only for a loaded file.
        if (selected_track >= 1) {
            const ui::Response remove = row.button(ui::RichText("Remove"));
            note_rect(row, "Remove", remove.rect);
            if (remove.clicked) {
                // The call takes the track number itself, not the index into `session.tracks`. The
                // selection then returns to 0, because after removing the first of two files the
                // number 1 would stand for the other file. The typed offset belonged to the
                // removed file and goes with it.
                session.remove_caption_file(size_t(selected_track));
                selected_track = 0;
                offset_text.reset();
            }
        }
        ui::Button export_button;
        export_button.label = {widgets::icon_text(kExportGlyph, kButtonGlyphSize),
                               ui::RichText("  Export\u2026")};
        const ui::Response exported = row.button(export_button);
        note_rect(row, "Export", exported.rect);
        if (exported.on_hover_text("Save the selected track as a caption file (SCC, SRT, TTML, \u2026)")
                .clicked)
            result = action::OpenExport{};
        ui::Button embed_button;
        embed_button.label = {widgets::icon_text(kEmbedGlyph, kButtonGlyphSize),
                              ui::RichText("  Embed\u2026")};
        // Disabled in the row itself, the last of it: a nested scope would
        // keep the button from wrapping onto the next line.
        row.set_enabled(!session.tracks.empty());
        const ui::Response embed = row.button(embed_button);
        note_rect(row, "Embed", embed.rect);
        if (embed.on_hover_text("Write a copy of the video with a loaded caption file embedded in it")
                .clicked)
            result = action::OpenEmbed{};
    });
    return result;
}

// Names the format for the Embedded row. The timeline's description comes first, so DVB TTML is
// named only when there is no description and the timeline job is not running. "none" is therefore
// not shown while that job may still find something.
std::string embedded_format(const Session& session)
{
    if (const auto description = session.timeline.description())
        return std::string(lum::extract::debug_name(description->carriage_kind));
    if (session.timeline.status().kind == JobStatus::Kind::Running)
        return "reading\u2026";
    // The result may be absent as well as empty; both count as no subtitles.
    const auto streams = captions::dvb_ttml::current_cues(session.dvb_ttml);
    return streams && !streams->empty() ? "DVB TTML" : "none";
}

/// One row of the tracks grid after its letters: source, format, language.
struct TrackRow {
    std::string source;
    std::string format;
    std::string language;
};

std::vector<TrackRow> track_rows(Session& session)
{
    // The Embedded row goes in first, which makes the index of every row equal to its track
    // number. `tracks_grid` relies on this when it turns a clicked row into a selection.
    std::vector<TrackRow> rows{{"Embedded", embedded_format(session), "\u2014"}};
    for (const CaptionFileTrack& file : session.tracks) {
        TrackRow row{widgets::file_name_text(file.loader.path), "", "\u2014"};
        // Polled in every frame, so a row passes from "loading…" to its real format by itself. A
        // state that is neither loaded nor loading is shown as failed.
        const sidecar::SidecarState state = sidecar::poll_loader(file.loader);
        if (const auto* loaded = std::get_if<sidecar::SidecarState::Loaded>(&state.value)) {
            row.format = loaded->captions->label;
            row.language = loaded->captions->language.value_or("Undefined");
        } else {
            row.format = std::holds_alternative<sidecar::SidecarState::Loading>(state.value) ? "loading\u2026"
                                                                                             : "failed";
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

/// The widest a source may be drawn: what the track, format and language
/// columns and the gaps between the four leave of the panel, so that a
/// long file name is shortened with "…" instead of pushing the last columns
/// out of sight.
float source_room(ui::Ui& ui, const ui::Grid& grid, std::span<const TrackRow> rows)
{
    // A floor for narrow panels: the file name keeps this much room even if the last columns then
    // no longer fit.
    constexpr float kLeastSource = 60;
    const ui::FontId font = ui.style().body;
    auto width = [&](std::string_view text) { return ui.ctx().text_width(text, font); };
    float track = width("Track");
    float format = width("Format");
    float language = width("Language");
    for (size_t i = 0; i < rows.size(); ++i) {
        // The letters are drawn as a selectable button, which adds its padding on both sides; the
        // other columns are plain labels and need only their text width.
        track = std::max(track, width(track_letters(i)) + 2 * ui.style().spacing.button_padding.x);
        format = std::max(format, width(rows[i].format));
        language = std::max(language, width(rows[i].language));
    }
    // Four columns have three gaps between them. With 400 available, columns of 50, 80 and 70 and
    // gaps of 10, the source gets 400 - 200 - 30 = 170. With only 200 available the result would
    // be -30, and the floor of 60 applies.
    const float room = ui.available_width() - track - format - language - 3 * grid.spacing.x;
    return std::max(room, kLeastSource);
}

void tracks_grid(ui::Ui& ui, Session& session, uint64_t& selected_track,
                 std::optional<std::string>& offset_text)
{
    // The rows are collected before anything is drawn, because the room for the source column
    // depends on the widest text of all the others.
    const std::vector<TrackRow> rows = track_rows(session);
    const ui::Grid grid = striped_grid(ui, "caption-sources", 4);
    const float room = source_room(ui, grid, rows);
    ui.grid(grid, [&](ui::Ui& g) {
        for (const char* header : {"Track", "Source", "Format", "Language"})
            note_rect(g, fmt::format("header:{}", header), g.label(ui::RichText(header).strong_color()).rect);
        g.end_row();
        for (uint64_t track = 0; track < rows.size(); ++track) {
            const std::string letters = track_letters(track);
            const ui::Response letter = g.selectable(selected_track == track, letters);
            note_rect(g, "track:" + letters, letter.rect);
            // Any click on the letters discards a half-typed offset, even a click on the track
            // already selected. Text typed for one file would otherwise show up in the field of
            // another.
            if (letter.clicked) {
                selected_track = track;
                offset_text.reset();
            }
            const TrackRow& row = rows[track];
            const ui::Response source = g.label_truncated(ui::RichText(row.source), room);
            note_rect(g, "source:" + letters, source.rect);
            if (track > 0) // the whole name, which the row may have shortened
                source.on_hover_text(row.source);
            g.label(row.format);
            g.label(row.language);
            g.end_row();
        }
    });
}

/// The Details / Cues switch; true for Cues.
bool cues_section(ui::Ui& ui)
{
    // The reference points into the UI's memory, so the choice lasts from frame to frame. The id
    // is global, hence the view stays the same when another track is selected.
    bool& cues = ui.ctx().memory().get_or_insert<bool>(ui::Id::global("inspector-captions-view"), false);
    ui.horizontal([&](ui::Ui& row) {
        const ui::Response details = row.selectable(!cues, "Details");
        note_rect(row, "Details", details.rect);
        if (details.clicked)
            cues = false;
        const ui::Response list = row.selectable(cues, "Cues");
        note_rect(row, "Cues", list.rect);
        if (list.on_hover_text("Every cue of a channel; double-click one to go there").clicked)
            cues = true;
    });
    // Read after both buttons were handled, so a click switches the view in the same frame.
    return cues;
}

// ---- the media's own captions

void track_summary(ui::Ui& g, const captions::CaptionSourceInfo* description, const Session& session,
                   const captions::CaptionTrack& track)
{
    // Without a description the format rows give way to one row telling why: the job is still
    // running, it ended with a message of its own, or, in any other state, simply "No captions".
    // The rows after this block are drawn in both cases.
    if (!description) {
        const JobStatus status = session.timeline.status();
        std::string value = "No captions";
        if (status.kind == JobStatus::Kind::Running)
            value = "Reading captions\u2026";
        else if (status.kind == JobStatus::Kind::NoCaptions || status.kind == JobStatus::Kind::Failed)
            value = status.message;
        caption_ui::label_pair_owned(g, "608/708", std::move(value));
    } else {
        caption_ui::label_pair(
            g, "Format",
            ui::RichText(fmt::format("{} in {}", lum::extract::to_string(description->payload),
                                     lum::extract::debug_name(description->carriage_kind)))
                .monospace());
        caption_ui::label_pair(g, "Container", ui::RichText(container_debug(description->kind)).monospace());
        caption_ui::label_pair_owned(
            g, "Timecode format",
            caption_ui::drop_frame_label(uint8_t(description->rate.code()),
                                         description->drop_frame ? caption_ui::kDrop : caption_ui::kNonDrop));
        caption_ui::label_pair(g, "Start",
                               ui::RichText(fmt::format("{} ({})", lum::to_string(description->start),
                                                        description->timecode_source))
                                   .monospace());
    }
    // Both ends are needed; a track without captioned frames gets neither the Duration nor the
    // First / last row.
    const auto first = track.first_captioned_frame(), last = track.last_captioned_frame();
    if (first && last) {
        // The last frame counts too, hence the + 1: captions from frame 100 to frame 199 last 100
        // frames.
        caption_ui::label_pair(
            g, "Duration",
            ui::RichText(duration_of_frames(int64_t(*last - *first + 1), session.video().frame_rate))
                .monospace());
        caption_ui::label_pair(
            g, "First / last",
            ui::RichText(fmt::format("{} / {}", session.timecode_text(*first), session.timecode_text(*last)))
                .monospace());
    }
    // Counts the frames that carry data, so it can be lower than the Duration above, which also
    // covers the gaps between captions.
    caption_ui::label_pair_owned(g, "Frames with data", std::to_string(track.captioned_frames()));
    if (track.bad_payloads() > 0)
        caption_ui::label_pair(
            g, "Bad CDPs",
            ui::RichText(std::to_string(track.bad_payloads())).with_color(caption_ui::kErrorColour));
    cut_short_row(g, session.dtvcc_cut_short);
}

void streams_table(ui::Ui& ui, const std::vector<captions::dvb_ttml::DvbTtmlStream>& streams)
{
    ui::Grid grid = striped_grid(ui, "dvb-ttml-streams", 7);
    // The number of streams becomes part of the id, so a table that grows from two streams to
    // three counts as a new grid and does not take over what was remembered for the old one.
    grid.id = grid.id.with(uint64_t(streams.size()));
    ui.grid(grid, [&](ui::Ui& g) {
        for (const char* header : {"PID", "Language", "Purpose", "Profile", "Segments", "Cues", "Errors"})
            g.label(ui::RichText(header).weak_color());
        g.end_row();
        for (const auto& stream : streams) {
            g.label(ui::RichText(pid_text(stream.pid)).monospace());
            // The code from the stream is shown in brackets even when its name is not known: an
            // unknown code "xyz" reads "? (xyz)".
            g.label(fmt::format("{} ({})", captions::language_name(stream.language).value_or("?"),
                                stream.language));
            g.label(subtitle_purpose_name(stream.purpose));
            g.label(profile_names(stream.profiles));
            g.label(fmt::format("{} ({} empty)", stream.documents, stream.empty_documents));
            g.label(std::to_string(stream.cues.size()));
            // The three counters share one cell. It says "none" only if all of them are 0;
            // otherwise all three numbers are listed, zeros included, so 2 CRC errors alone read
            // "2 CRC, 0 XML, 0 read".
            if (stream.crc_errors == 0 && stream.failed_documents == 0 && stream.stream_problems == 0) {
                g.label(ui::RichText("none").weak_color());
            } else {
                const ui::Response errors =
                    g.label(ui::RichText(fmt::format("{} CRC, {} XML, {} read", stream.crc_errors,
                                                     stream.failed_documents, stream.stream_problems))
                                .with_color(caption_ui::kErrorColour));
                if (stream.first_error)
                    errors.on_hover_text(*stream.first_error);
            }
            g.end_row();
        }
    });
}

void dvb_ttml_block(ui::Ui& ui, const Session& session)
{
    // The subtitles have a loader of their own, apart from the timeline job, so this block can
    // still show its spinner when the summary above is complete.
    const captions::dvb_ttml::TtmlState state = captions::dvb_ttml::poll_loader(session.dvb_ttml);
    if (std::holds_alternative<captions::dvb_ttml::TtmlLoading>(state)) {
        ui.add_space(kBlockGap);
        spinner_row(ui, "Reading DVB TTML subtitles\u2026");
    } else if (const auto* loaded = std::get_if<captions::dvb_ttml::TtmlLoaded>(&state)) {
        // Media without such subtitles leaves no trace here: the return comes before the gap and
        // the heading.
        if (!loaded->streams || loaded->streams->empty())
            return;
        ui.add_space(kBlockGap);
        ui.strong("DVB TTML subtitles (EN 303 560)");
        streams_table(ui, *loaded->streams);
        if (const auto warning = xml_lang_warning(*loaded->streams))
            ui.label_wrapped(ui::RichText(*warning).small().with_color(caption_ui::kWarningColour));
    } else if (const auto* failed = std::get_if<captions::dvb_ttml::TtmlFailed>(&state)) {
        ui.add_space(kBlockGap);
        ui.label_wrapped(ui::RichText("DVB TTML: " + failed->message).with_color(caption_ui::kErrorColour));
    }
}

/// One row of the teletext grid, noted for tests as "teletext:{key}".
void teletext_row(ui::Ui& g, std::string_view key, const ui::RichText& value)
{
    g.label(key);
    const ui::Response drawn = g.label_wrapped(value);
    note_rect(g, fmt::format("teletext:{}", key), drawn.rect);
    g.end_row();
}

/// A count of something the reading had to repair or skip: in the error
/// colour unless it is 0.
ui::RichText problem_count(uint64_t count)
{
    if (count == 0)
        return ui::RichText(std::to_string(count)).weak_color();
    return ui::RichText(std::to_string(count)).with_color(caption_ui::kErrorColour);
}

void teletext_block(ui::Ui& ui, const Session& session, const captions::CaptionSourceInfo& description)
{
    // Uses the description to tell whether teletext is to be expected at all; without it not even
    // a spinner is drawn.
    if (!description.teletext)
        return;
    ui.add_space(kBlockGap);
    const auto teletext = session.timeline.teletext();
    // The cues come from the timeline job, so that job's status decides what a missing result
    // means. While it runs there is a spinner; once it has stopped, the block stays empty.
    if (!teletext) {
        if (session.timeline.status().kind == JobStatus::Kind::Running)
            spinner_row(ui, "Reading OP-47 teletext subtitles\u2026");
        return;
    }
    const lum::mxf::captions::SubtitleStats& stats = teletext->stats;
    // The page number is part of the heading only when the reading settled on a page.
    ui.strong(stats.selected ? fmt::format("OP-47 teletext subtitles, page {}",
                                           lum::teletext::decoder::to_string(*stats.selected))
                             : std::string("OP-47 teletext subtitles"));
    ui.grid(striped_grid(ui, "teletext-counters", 2), [&](ui::Ui& g) {
        teletext_row(g, "Subtitles", ui::RichText(std::to_string(teletext->cues.size())));
        // Lists every subtitle page recorded by the reading, not just the selected one. An empty
        // list is shown as "none" in the warning colour.
        std::vector<std::string> pages;
        for (const auto& number : stats.subtitle_pages)
            pages.push_back(lum::teletext::decoder::to_string(number));
        teletext_row(g, "Subtitle pages",
                     pages.empty() ? ui::RichText("none").with_color(caption_ui::kWarningColour)
                                   : ui::RichText(fmt::format("{}", fmt::join(pages, ", "))).monospace());
        const lum::teletext::decoder::DecoderCounters& counters = stats.decoder;
        teletext_row(g, "Packets", ui::RichText(std::to_string(counters.packets)));
        // Kept as a table of names and counts so that all of them are drawn alike. Counts of 0
        // stay in the grid, which shows that the check was made and found nothing.
        const std::pair<std::string_view, uint64_t> problems[] = {
            {"Invalid SDPs", stats.invalid_sdps},
            {"SDPs with a bad checksum", stats.bad_checksum_sdps},
            {"Packets without run-in", stats.packets_without_run_in},
            {"Uncorrectable addresses", counters.address_errors},
            {"Uncorrectable page headers", counters.header_errors},
            {"Parity errors (shown as spaces)", counters.parity_errors},
            {"X/26 packets not applied", counters.x26_packets},
            {"Rows under double height", counters.hidden_rows},
            {"Pages replaced at once", counters.replaced_pages},
        };
        for (const auto& [key, count] : problems)
            teletext_row(g, key, problem_count(count));
        // From here on a row appears only when there is something to tell, unlike the counters
        // above.
        if (stats.first_invalid_sdp)
            teletext_row(g, "First invalid SDP",
                         ui::RichText(*stats.first_invalid_sdp).small().with_color(caption_ui::kErrorColour));
        if (!stats.unsupported_groups.empty())
            teletext_row(g, "Character sets decoded as Latin",
                         ui::RichText(fmt::format("{}", fmt::join(stats.unsupported_groups, ", ")))
                             .with_color(caption_ui::kWarningColour));
        if (stats.ended_on_screen)
            teletext_row(g, "At the end", ui::RichText("a subtitle was still on screen").small());
    });
}

void notes_block(ui::Ui& ui, const captions::CaptionSourceInfo& description)
{
    // The heading is skipped when there is neither a carriage nor a note.
    if (description.carriages.empty() && description.notes.empty())
        return;
    ui.add_space(kBlockGap);
    ui.strong("Other");
    std::string names;
    for (const auto kind : description.carriages) {
        // The separator goes before each name but the first, giving "[A, B]" for two carriages.
        // With notes alone the line reads "[]".
        if (!names.empty())
            names += ", ";
        names += lum::extract::debug_name(kind);
    }
    ui.label_wrapped(fmt::format("Carriages found: [{}]", names));
    for (const std::string& note : description.notes)
        ui.label_wrapped(ui::RichText(note).small());
}

void media_details(ui::Ui& ui, Session& session)
{
    // Held for the whole function, because the summary gets only a raw pointer to it. It may be
    // null, which the summary handles itself, while the teletext and notes blocks are skipped.
    const auto description = session.timeline.description();
    {
        // One read lock from the summary to the end of the channels block.
        const auto track = session.timeline.track().read();
        ui.grid(striped_grid(ui, "caption-summary", 2),
                [&](ui::Ui& g) { track_summary(g, description.get(), session, *track); });
        caption_ui::channels_section(ui, *track);
    }
    // The read lock ended with the scope above. The blocks from here on do not use the track, so
    // they do not hold it any longer than needed.
    if (description)
        teletext_block(ui, session, *description);
    dvb_ttml_block(ui, session);
    if (description)
        notes_block(ui, *description);
}

// ---- a loaded caption file

/// What the timing grid asks of the caller.
struct TimingResult {
    // The complete new offset for the track, already converted from the typed text, not the amount
    // the operator entered.
    std::optional<int64_t> new_offset;
    bool reset = false;
};

// Tells how the times in the file are to be understood. Subtitle files work in seconds, so the
// frame rate and drop-frame label is left out for them. The return after the switch covers a
// family value outside the three cases.
std::string family_timing(const sidecar::SidecarCaptions& file)
{
    const std::string label = caption_ui::drop_frame_label(file.frame_rate, file.drop_frame);
    switch (file.family) {
    case FormatFamily::Broadcast: return "SMPTE timecode, " + label;
    case FormatFamily::Subtitle: return "Media time (seconds)";
    case FormatFamily::TimedText: return fmt::format("Timecode or media time ({})", label);
    }
    return label;
}

void offset_entry(ui::Ui& ui, const CaptionFileTrack& file, const MediaTiming& timing,
                  uint64_t selected_track, std::optional<std::string>& offset_text, TimingResult& result)
{
    // The track stores its offset with the opposite sign and relative to the alignment, while the
    // operator sees the shift from the aligned position. An alignment of 1000 and an offset of
    // 1300 show as 1000 - 1300 = -300. A track without an offset shows 0.
    const int64_t user_offset = file.offset ? file.alignment_offset - *file.offset : 0;
    // Pending text is shown exactly as typed. Formatting the stored offset over it in every frame
    // would undo each keystroke.
    std::string text =
        offset_text ? *offset_text : offset_timecode(user_offset, timing.rate_code, timing.drop);
    // The track number is part of the id, so the fields of two files do not share keyboard focus
    // or the remembered focus flag.
    const std::string field_id = fmt::format("caption-offset-{}", selected_track);
    const ui::Id id = ui.make_id(field_id);
    // With no pending text the field shows a formatted offset, which counts as valid without being
    // parsed.
    const bool parses = !offset_text || caption_ui::parse_offset(*offset_text, timing.rate_code, timing.drop);
    // Whether the field held the keyboard in the previous frame: a text that
    // does not parse turns red only once the operator has left the field.
    bool& had_focus = ui.ctx().memory().get_or_insert<bool>(id.with("focus"), false);
    const bool show_bad = !parses && !had_focus;

    ui::TextField field;
    field.id = field_id;
    field.width = kOffsetFieldWidth;
    field.font = ui.style().monospace;
    if (show_bad)
        field.text_color = caption_ui::kErrorColour;
    const ui::TextFieldResponse edit = ui.text_field(text, field);
    note_rect(ui, "offset", edit.response.rect);
    if (show_bad)
        note_rect(ui, "offset:red", edit.response.rect);
    // Updated only after the field was drawn, because the colour above has to be decided from the
    // previous frame's focus.
    had_focus = edit.response.has_focus;
    // Text becomes pending only through an edit. An untouched field keeps following the stored
    // offset, for example after a reset.
    if (edit.changed)
        offset_text = text;
    edit.response.on_hover_text(show_bad ? kBadOffsetTip : kOffsetTip);
    // The offset is applied when the field is left, not while typing. Text that does not parse
    // stays pending: the stored offset is unchanged and the field turns red, ready to be
    // corrected.
    if (edit.response.lost_focus && offset_text) {
        if (const auto parsed = caption_ui::parse_offset(*offset_text, timing.rate_code, timing.drop)) {
            // The reverse of the conversion at the top: with an alignment of 1000, a typed shift
            // of -300 gives 1000 + 300 = 1300, which is displayed as -300 again.
            result.new_offset = file.alignment_offset - *parsed;
            offset_text.reset();
        }
    }
    const ui::Response reset = ui.button(ui::RichText("Reset"));
    note_rect(ui, "Reset", reset.rect);
    if (reset.on_hover_text("Back to 00:00:00:00: " + file.alignment_note).clicked) {
        // Only noted here, since this function sees the track as const; `file_details` carries it
        // out after the grid is drawn.
        result.reset = true;
        offset_text.reset();
    }
}

void offset_range_note(ui::Ui& ui, const Session& session, const ShiftedRange& range,
                       std::optional<uint64_t> media_last)
{
    // Puts the two times and the warning beneath them into one grid cell, so the warning does not
    // take a row of its own.
    ui.vertical([&](ui::Ui& cell) {
        // Signed timecodes are needed because a shift can move captions to before the start of the
        // media: the first time may be negative.
        cell.label(ui::RichText(fmt::format("{} / {}", session.signed_timecode_text(range.first),
                                            session.signed_timecode_text(range.last)))
                       .monospace());
        if (const auto note = range_note(range, media_last))
            cell.label(ui::RichText(*note).small().with_color(caption_ui::kWarningColour));
    });
}

TimingResult timing_rows(ui::Ui& g, const sidecar::SidecarCaptions& file, const CaptionFileTrack& track,
                         const MediaTiming& timing, uint64_t selected_track,
                         std::optional<std::string>& offset_text, const Session& session)
{
    TimingResult result;
    caption_ui::label_pair_owned(g, "Format", file.label);
    caption_ui::label_pair_owned(g, "Language", file.language.value_or("Undefined (und)"));
    caption_ui::label_pair_owned(g, "Timecode format", family_timing(file));
    g.label("Offset");
    // The offset field, its button and their spacing share the second cell. The entry fills
    // `result` while it is drawn, so the value is complete when this function returns.
    g.horizontal([&](ui::Ui& row) { offset_entry(row, track, timing, selected_track, offset_text, result); });
    g.end_row();
    // An empty first cell moves the alignment note into the second column, right under the offset
    // field.
    g.label("");
    g.label_wrapped(ui::RichText("00:00:00:00 = " + track.alignment_note).small().weak_color());
    g.end_row();
    // A file for which either end is unknown gets no Duration row.
    if (file.start && file.end)
        caption_ui::label_pair(g, "Duration",
                               ui::RichText(duration_of_seconds(*file.end - *file.start)).monospace());
    // Uses the offset as it was before this frame's edit, because a new one is stored only after
    // the grid. The row is left out when no range can be worked out.
    if (const auto range = shifted_range(file, track.offset, session.fps(), timing.rate_code)) {
        g.label("First / last");
        offset_range_note(g, session, *range, session.last_frame);
        g.end_row();
    }
    // The content decides what can be counted: cues for a file that holds cues, frames with data
    // for one that holds caption data. Only the latter can have packets cut short.
    if (const auto* cues = std::get_if<sidecar::CueContent>(&file.content))
        caption_ui::label_pair_owned(g, "Cues", std::to_string(cues->cues.size()));
    else if (const auto* cc = std::get_if<sidecar::CcDataContent>(&file.content)) {
        caption_ui::label_pair_owned(g, "Frames with data", std::to_string(cc->track.captioned_frames()));
        cut_short_row(g, track.dtvcc_cut_short);
    }
    caption_ui::label_pair(g, "File", ui::RichText(lum::platform::utf8_path(file.path)).small());
    return result;
}

void file_details(ui::Ui& ui, Session& session, uint64_t selected_track,
                  std::optional<std::string>& offset_text)
{
    // Needs a track number from 1 to the number of files; 0 would index before the first element.
    // `captions_page` ensures this by resetting numbers that are too large and sending 0 to
    // `media_details`.
    CaptionFileTrack& track = session.tracks[selected_track - 1];
    const sidecar::SidecarState state = sidecar::poll_loader(track.loader);
    if (std::holds_alternative<sidecar::SidecarState::Loading>(state.value)) {
        spinner_row(ui, "Loading\u2026");
        return;
    }
    // The path is shown with the message because the tracks grid gives only the file name,
    // possibly shortened.
    if (const auto* failed = std::get_if<sidecar::SidecarState::Failed>(&state.value)) {
        ui.label_wrapped(ui::RichText(failed->message).with_color(caption_ui::kErrorColour));
        ui.label_wrapped(ui::RichText(lum::platform::utf8_path(track.loader.path)).small());
        return;
    }
    // The loading and failed states have returned above, so the loaded one is expected here;
    // `std::get` throws for anything else. `file` refers to captions reached through `state`,
    // which therefore has to stay alive to the end of the function.
    const sidecar::SidecarCaptions& file = *std::get<sidecar::SidecarState::Loaded>(state.value).captions;
    const MediaTiming timing = media_timing(session);
    TimingResult result;
    ui.grid(striped_grid(ui, "caption-timing", 2), [&](ui::Ui& g) {
        result = timing_rows(g, file, track, timing, selected_track, offset_text, session);
    });
    // Only caption data has channels to list; a file of cues goes straight on to its notes.
    if (const auto* cc = std::get_if<sidecar::CcDataContent>(&file.content))
        caption_ui::channels_section(ui, cc->track);
    if (!file.notes.empty()) {
        ui.add_space(kBlockGap);
        ui.strong("Other");
        for (const std::string& note : file.notes)
            ui.label_wrapped(ui::RichText(note).small());
    }
    // Applied after everything is drawn, so all rows of one frame show the same offset. The
    // changed times appear in the next frame.
    if (result.new_offset) {
        track.offset = *result.new_offset;
    } else if (result.reset) {
        // The track's own offset is cleared first, so the session aligns its files with this one
        // no longer carrying the operator's shift.
        track.offset.reset();
        session.align_caption_files();
    }
}

} // namespace

std::optional<Action> captions_page(ui::Ui& ui, Session& session, uint64_t& selected_track,
                                    std::optional<std::string>& offset_text)
{
    // The buttons come first because Remove can shorten the list of files and change the selection
    // that everything below depends on.
    std::optional<Action> result = tracks_section(ui, session, selected_track, offset_text);
    // The caller's number may be out of date, for instance 2 when only one file is left. It has to
    // be corrected before the grid marks the selection and `file_details` uses it as an index.
    if (selected_track > session.tracks.size())
        selected_track = 0;
    ui.add_space(4);
    // Drawn before the content, so a click on another track changes what is shown below in the
    // same frame.
    tracks_grid(ui, session, selected_track, offset_text);
    ui.separator();
    // The cue table is drawn outside the scroll area used for the details, and the action from the
    // button row is still returned.
    if (cues_section(ui)) {
        cue_table::show(ui, session, selected_track);
        return result;
    }
    // The rest of the panel: shrunk to its content, the area would keep the
    // size of a "Loading…" row, and the grids that follow it would fit into
    // that.
    ui.scroll_area(
        {.id = "inspector-caption-details", .auto_shrink_width = false, .auto_shrink_height = false},
        [&](ui::Ui& area) {
            // Track 0 has no entry in `session.tracks`, so it must not reach `file_details`.
            if (selected_track == 0)
                media_details(area, session);
            else
                file_details(area, session, selected_track, offset_text);
        });
    return result;
}

} // namespace orv::app::inspector
