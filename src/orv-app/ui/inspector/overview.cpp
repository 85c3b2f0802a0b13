// The inspector's Overview tab: stacked blocks on the picture, the sound,
// the HLS variants, the captions and the XDS data of the open file.

#include <algorithm>
#include <set>
#include <span>

#include "fmt/format.h"
#include "lum-core/timecode.h"
#include "orv-app/session/session.h"
#include "orv-app/ui/inspector/helpers.h"
#include "orv-app/ui/inspector/tabs.h"
#include "orv-app/ui/inspector/texts.h"
#include "orv-app/ui/menu/menu.h"
#include "orv-app/ui/title_bar.h"
#include "orv-captions/hls/variants.h"
#include "orv-captions/loader.h"
#include "orv-ui/ui.h"

namespace orv::app::inspector {
namespace {

using captions::JobStatus;

constexpr float kBlockGap = 8;
constexpr float kBlockMargin = 10;
constexpr float kBlockRounding = 8;
constexpr size_t kRecentXdsPackets = 12;
constexpr float kChoiceComboWidth = 200;

constexpr char32_t kVideoGlyph = 0xE792;
constexpr char32_t kAudioGlyph = 0xE802;
constexpr char32_t kSdiGlyph = 0xE58C;
constexpr char32_t kHlsGlyph = 0xE792;
constexpr char32_t kCaptionsGlyph = 0xE1A4;
constexpr char32_t kXdsGlyph = 0xE2CE;

constexpr std::string_view kDash = "\u2014";
/// The output device when the platform does not name it.
constexpr std::string_view kOutputDeviceName = "System default";

// Draws one titled block in the frame that all blocks of the tab share. `body` runs before the
// call returns, so it may refer to the caller's locals.
void block(ui::Ui& ui, char32_t glyph, std::string_view title, ui::FunctionRef<void(ui::Ui&)> body)
{
    ui::FrameStyle frame;
    frame.fill = ui.visuals().window_fill;
    frame.stroke = ui.visuals().window_stroke;
    frame.margin = ui::Margin::same(kBlockMargin);
    frame.rounding = kBlockRounding;
    ui.frame(frame, [&](ui::Ui& inside) {
        // Has to come before the content: it makes the frame fill the panel's width even if the
        // rows inside are narrow, so the stacked blocks line up.
        inside.set_min_width(inside.available_width());
        full_width_line(inside, glyph, title);
        body(inside);
    });
}

std::string_view field_view_text(FieldView view)
{
    switch (view) {
    case FieldView::Frame: return "Frame";
    case FieldView::Fields: return "Fields (field step)";
    case FieldView::Top: return "Top field only";
    case FieldView::Bottom: return "Bottom field only";
    }
    // Reached only by a value outside the enumeration. With no `default` above, the compiler can
    // warn when a new view lacks its text.
    return "Frame";
}

} // namespace

// Builds the rows from the session's present state on each call, so a changed deinterlace mode or
// field view shows in the next frame. There are nine rows, and a tenth, "Frames", when the frame
// count is known.
KvRows video_rows(const Session& session)
{
    const media::VideoInfo& video = session.video();
    KvRows rows{
        {"File", widgets::file_name_text(session.display_path)},
        {"Codec", video.codec},
        {"Size", fmt::format("{} \u00d7 {}", video.width, video.height)},
        {"Pixels", video.pixel_format},
        {"Rate", rate_text(video.frame_rate)},
        {"Scan", video.field_order},
        {"Start TC", session.timecode_text(0)},
        {"Deinterlace", deinterlace_text(session.player.deinterlace_mode(), session.saved_deinterlace,
                                         session.field_view == FieldView::Frame)},
        {"Display", std::string(field_view_text(session.field_view))},
    };
    if (video.frame_count)
        rows.emplace_back("Frames", std::to_string(*video.frame_count));
    return rows;
}

namespace {

/// The audio streams of the file: those the player decodes and those any
/// offered programme names (the player decodes at most 16 channels).
size_t audio_stream_count(const Session& session)
{
    // A set, because several channels can come from one stream and a programme can name streams
    // the player already decodes. Channels on streams 1, 1 and 2 plus a programme on 2 and 3 give
    // 3.
    std::set<int64_t> streams;
    // Relies on `session.audio` being present; `audio_rows` checks that before it gets here.
    for (const auto& channel : session.audio->channels().channels)
        streams.insert(channel.stream_index);
    for (const auto& choice : session.audio_choices)
        for (const auto& channel : choice.channels)
            streams.insert(channel.stream_index);
    return streams.size();
}

} // namespace

std::optional<KvRows> audio_rows(const Session& session)
{
    // No player means no rows at all; `audio_summary` then decides between an error text and the
    // plain "no audio" line.
    if (!session.audio)
        return std::nullopt;
    // The chosen index may lie past the end of the list, for instance when the list is empty. The
    // label of the channels being played stands in then.
    const std::string programme = session.audio_choice < session.audio_choices.size()
                                      ? session.audio_choices[session.audio_choice].label
                                      : session.audio->channels().label;
    // The player always opens the system's default output device.
    const std::string& device = session.audio->output_device_name();
    // "Rate" is the rate of the player's audio and "Output" that of the device configuration; the
    // two are read separately and may differ.
    return KvRows{{"Programme", programme},
                  {"Rate", fmt::format("{} Hz", session.audio->sample_rate())},
                  {"Tracks", fmt::format("{} stream(s)", audio_stream_count(session))},
                  {"Output", fmt::format("{} @ {} Hz", device.empty() ? kOutputDeviceName : device,
                                         session.audio->output_config().sample_rate)}};
}

namespace {

void video_summary(ui::Ui& ui, const Session& session)
{
    kv_grid(ui, "ov-video", video_rows(session));
}

void audio_summary(ui::Ui& ui, const Session& session)
{
    // The order matters: a working player wins over a stored error, and "No audio in this file"
    // appears only when there is neither.
    if (auto rows = audio_rows(session)) {
        kv_grid(ui, "ov-audio", std::move(*rows));
    } else if (session.audio_error) {
        const ui::Response error =
            ui.label_wrapped(ui::RichText(fmt::format("No audio output: {}", *session.audio_error))
                                 .with_color(caption_ui::kErrorColour));
        note_rect(ui, "ov-audio:error", error.rect);
    } else {
        note_rect(ui, "ov-audio:none", ui.weak("No audio in this file").rect);
    }
}

/// The least width left to a variant's note (its error or manifest text),
/// which wraps there: a long variant label is cut short before it takes
/// that room.
constexpr float kVariantNoteMinWidth = 80;
constexpr ui::Vec2 kVariantGridSpacing{10, 4};

/// The variant column's widest label: what the status and note columns
/// leave, but never less than 40 % of the block.
float variant_label_cap(ui::Ui& ui, const HlsState& hls, std::span<const captions::hls::VariantScan> states)
{
    const ui::FontId body = ui.style().font(ui::TextStyle::Body);
    float status = 0;
    bool notes = false;
    // One pass finds both the widest status text and whether any row will have a note. Without
    // notes, their 80 points go to the labels.
    for (size_t index = 0; index < hls.master.variants.size(); ++index) {
        const auto& variant = hls.master.variants[index];
        // The scan may have reported fewer states than there are variants; a variant beyond the
        // end is shown with the badge for "no scan result".
        const menu::CaptionBadge badge =
            menu::variant_caption_status(index < states.size() ? std::optional(states[index]) : std::nullopt);
        status = std::max(status, ui.ctx().text_width(badge.text, body));
        notes = notes || !variant.segments || variant.closed_captions;
    }
    const float width = ui.available_width();
    // Two gaps, since three columns have two between them. In 300 points with a 60 point status
    // and notes, 300 - 60 - 20 - 80 leaves 140 for the label. In 240 points only 80 would be left,
    // so the 40 % floor of 96 applies.
    const float left = width - status - 2 * kVariantGridSpacing.x - (notes ? kVariantNoteMinWidth : 0);
    return std::max(left, 0.4f * width);
}

void hls_variant_rows(ui::Ui& g, const HlsState& hls, std::span<const captions::hls::VariantScan> states,
                      float label_cap)
{
    const auto& variants = hls.master.variants;
    // Looked up once, so the names of the cells are not formatted on every frame when nobody
    // records them.
    const bool noting = g.ctx().memory().get<DrawnRects>(kRectsId) != nullptr;
    const auto note = [&](size_t index, std::string_view cell, const ui::Response& shown) {
        if (noting)
            note_rect(g, fmt::format("ov-hls:{}:{}", index, cell), shown.rect);
    };
    for (size_t index = 0; index < variants.size(); ++index) {
        const auto& variant = variants[index];
        const bool played = index == hls.played;
        const std::string label = captions::hls::variant_label(variant);
        // Two spaces hold the marker's place in the rows that are not being played.
        ui::RichText name = ui::RichText(fmt::format("{} {}", played ? "\u25b6" : "  ", label)).monospace();
        if (played)
            name.color = kAccent;
        // The label may be cut at the cap, so the hover text carries it in full.
        const ui::Response shown = g.label_truncated(name, label_cap);
        shown.on_hover_text(label);
        note(index, "label", shown);
        // Must follow the same rule as `variant_label_cap`; otherwise the measured status width
        // would not match the text drawn here.
        const std::optional<captions::hls::VariantScan> scan =
            index < states.size() ? std::optional(states[index]) : std::nullopt;
        const menu::CaptionBadge badge = menu::variant_caption_status(scan);
        const ui::Response status = g.label(ui::RichText(badge.text));
        status.on_hover_text(badge.hover);
        note(index, "status", status);
        // The note wraps in what is left of the block, so a long error
        // stays whole and inside the panel.
        if (!variant.segments)
            note(index, "note",
                 g.label_wrapped(
                     ui::RichText(variant.segments.error()).small().with_color(caption_ui::kErrorColour)));
        else if (variant.closed_captions)
            note(index, "note",
                 g.label_wrapped(ui::RichText(fmt::format("manifest: {}", *variant.closed_captions))
                                     .small()
                                     .weak_color()));
        else
            g.label("");
        // Whichever branch ran has added exactly one cell, an empty label if there was nothing to
        // say, so each row fills its three columns. An error takes precedence over the manifest
        // text.
        g.end_row();
    }
}

void hls_variants(ui::Ui& ui, const HlsState& hls)
{
    ui.label_wrapped(
        ui::RichText("Pick one from the quality button in the control bar. Captions are read from the "
                     "variant being played.")
            .weak_color());
    // Read once and given to both the width calculation and the rows, so a scan that advances
    // meanwhile cannot make the two disagree within a frame.
    const auto states = hls.scan.states();
    const float label_cap = variant_label_cap(ui, hls, states);
    ui::Grid grid;
    grid.id = ui.make_id("ov-hls");
    grid.columns = 3;
    grid.spacing = kVariantGridSpacing;
    ui.grid(grid, [&](ui::Ui& g) { hls_variant_rows(g, hls, states, label_cap); });
}

void caption_choice_row(ui::Ui& ui, Session& session)
{
    ui.horizontal([&](ui::Ui& row) {
        row.weak("Show");
        row.combo_box(row.make_id("ov-cc"), session.caption_label(session.caption_choice), kChoiceComboWidth,
                      [&](ui::Ui& list) {
                          // The picker has already changed the session when it returns true; what
                          // remains is to close the list.
                          if (caption_channel_picker(session, list))
                              list.close_menu();
                      });
    });
}

void spinner_row(ui::Ui& ui, std::string_view text)
{
    ui.horizontal([&](ui::Ui& row) {
        row.spinner(14);
        row.label(ui::RichText(text));
    });
    // Jobs report nothing to the toolkit, so the panel looks again every 100 ms for as long as a
    // row like this is drawn.
    ui.ctx().request_repaint_after(std::chrono::milliseconds(100));
}

void cc_data_rows(ui::Ui& ui, const captions::CaptionTrack& track, uint64_t frame)
{
    // Looked up for the given frame on each draw, so the lines follow playback. A frame without
    // data gets "(none)" rather than an empty body.
    const auto triplets = track.triplets_at(frame);
    if (triplets.empty()) {
        ui.weak("(none)");
        return;
    }
    for (const auto& triplet : triplets)
        ui.label(ui::RichText(cc_data_line(triplet)).small());
}

std::string active_channels(const captions::CaptionTrack& track)
{
    // Joins the names in the order of the summary, for example "CC1, CC3". An empty result becomes
    // "none" so that the sentence it is inserted into still reads.
    std::string names;
    for (const auto& channel : track.channel_summary()) {
        if (!names.empty())
            names += ", ";
        names += channel.name;
    }
    return names.empty() ? "none" : names;
}

// Works from the general to the particular: the choice, the HLS variant, the state of the two
// caption readers, then what each has found. The readers are independent, so both spinners can
// show at once, and results found so far appear while a job is still running.
void caption_summary(ui::Ui& ui, Session& session)
{
    caption_choice_row(ui, session);
    // The played index is checked against the list before it is used, so an index that names no
    // variant merely drops the line.
    if (session.hls && session.hls->played < session.hls->master.variants.size())
        ui.label(ui::RichText(fmt::format("From the {} variant",
                                          captions::hls::variant_name(
                                              session.hls->master.variants[session.hls->played])))
                     .small()
                     .weak_color());

    const auto streams = captions::dvb_ttml::current_cues(session.dvb_ttml);
    // Covers both a missing list and an empty one; the uses of `*streams` below depend on it.
    const bool has_streams = streams && !streams->empty();
    const JobStatus status = session.timeline.status();
    switch (status.kind) {
    case JobStatus::Kind::Running: spinner_row(ui, "Reading captions\u2026"); break;
    case JobStatus::Kind::NoCaptions:
        // The timeline's "no captions" message would contradict the DVB TTML rows further down, so
        // it is held back when such streams exist.
        if (!has_streams)
            ui.label_wrapped(ui::RichText(status.message).weak_color());
        break;
    case JobStatus::Kind::Failed:
        ui.label_wrapped(ui::RichText("Stopped: " + status.message).with_color(caption_ui::kErrorColour));
        break;
    case JobStatus::Kind::Done:
    // Nothing to announce: the rows below show whatever was read, also after a cancelled job.
    case JobStatus::Kind::Cancelled: break;
    }
    if (std::holds_alternative<captions::dvb_ttml::TtmlLoading>(
            captions::dvb_ttml::poll_loader(session.dvb_ttml)))
        spinner_row(ui, "Reading DVB TTML subtitles\u2026");

    if (has_streams) {
        std::string languages;
        uint64_t errors = 0;
        for (const auto& stream : *streams) {
            if (!languages.empty())
                languages += ", ";
            languages += stream.language;
            // Both kinds of failure go into one figure across the streams: two checksum errors in
            // one and a failed document in another show as 3.
            errors += stream.crc_errors + stream.failed_documents;
        }
        KvRows rows{{"Carriage", "DVB TTML (EN 303 560)"},
                    {"Streams", fmt::format("{}: {}", streams->size(), languages)}};
        // The row is left out at zero, so its presence alone signals trouble.
        if (errors > 0)
            rows.emplace_back("Errors", fmt::format("{} segments (see the Captions tab)", errors));
        kv_grid(ui, "ov-ttml-info", std::move(rows));
    }
    // Independent of the DVB TTML block above; a file with both kinds of captions gets two grids,
    // which is why their ids differ.
    if (const auto description = session.timeline.description())
        kv_grid(ui, "ov-cc-info",
                {{"Carriage", std::string(lum::extract::debug_name(description->carriage_kind))},
                 {"Start TC",
                  fmt::format("{} ({})", lum::to_string(description->start), description->timecode_source)}});

    // The read access lasts until the function returns and so covers the body of the collapsing
    // header, which runs inside this call. Nothing called while it is held may ask to write to the
    // track.
    const auto track = session.timeline.track().read();
    if (track->empty())
        return;
    ui.label_wrapped(ui::RichText(fmt::format("{} frames with captions \u00b7 text in {}",
                                              track->captioned_frames(), active_channels(*track)))
                         .small()
                         .weak_color());
    // Closed at first, and the body runs only while open, so the lookup for the displayed frame
    // costs nothing otherwise.
    collapsing(ui, "ov-cc-data", ui::RichText("cc_data at this frame").small(), false,
               [&](ui::Ui& body) { cc_data_rows(body, *track, session.displayed_frame()); });
}

std::string known_or_dash(const std::optional<std::string>& text)
{
    return text ? *text : std::string(kDash);
}

void xds_packet_rows(ui::Ui& ui, const XdsSnapshot& xds)
{
    // Walks back from the end of the list, so the last stored packet comes first. With 20 packets,
    // 12 are shown, at indices 19 down to 8; with 5, all of them, 4 down to 0. An empty list never
    // reaches the subtraction.
    const size_t shown = std::min(xds.recent.size(), kRecentXdsPackets);
    for (size_t n = 0; n < shown; ++n)
        ui.label(ui::RichText(xds_packet_line(xds.recent[xds.recent.size() - 1 - n])).small());
}

void xds_section(ui::Ui& ui, const XdsSnapshot& xds)
{
    // Without a packet each field would be a dash, so one line replaces the grid and the list.
    if (xds.packets == 0) {
        ui.weak("No XDS packets up to this frame");
        return;
    }
    // A field not received yet shows a dash and keeps its row, so the grid does not jump as values
    // arrive.
    kv_grid(ui, "ov-xds",
            {{"Rating", xds.content_advisory ? xds.content_advisory->label() : std::string(kDash)},
             {"Program", known_or_dash(xds.program_name)},
             {"Network", known_or_dash(xds.network_name)},
             {"Call letters", known_or_dash(xds.call_letters)},
             {"Packets", fmt::format("{} ({} bad checksum)", xds.packets, xds.checksum_errors)}});
    collapsing(ui, "ov-xds-recent", ui::RichText("Recent packets").small(), false,
               [&](ui::Ui& body) { xds_packet_rows(body, xds); });
}

} // namespace

// Stacks the blocks from top to bottom, passing each body as a callback that `block` runs at once.
// The SDI and HLS blocks depend on the session and may appear or vanish between frames.
void overview_tab(ui::Ui& ui, Session& session)
{
    block(ui, kVideoGlyph, "Video", [&](ui::Ui& b) { video_summary(b, session); });
    ui.add_space(kBlockGap);
    block(ui, kAudioGlyph, "Audio", [&](ui::Ui& b) { audio_summary(b, session); });
    if (session.sdi) {
        // The gap belongs to the optional block, inside its condition, so a missing block does not
        // leave a double gap. The same holds for the HLS block below.
        ui.add_space(kBlockGap);
        block(ui, kSdiGlyph, "SDI output", [&](ui::Ui& b) { sdi_summary(b, session.sdi_status); });
    }
    if (session.hls) {
        ui.add_space(kBlockGap);
        block(ui, kHlsGlyph, "HLS variants", [&](ui::Ui& b) { hls_variants(b, *session.hls); });
    }
    ui.add_space(kBlockGap);
    block(ui, kCaptionsGlyph, "Captions", [&](ui::Ui& b) { caption_summary(b, session); });
    ui.add_space(kBlockGap);
    block(ui, kXdsGlyph, "XDS / V-chip", [&](ui::Ui& b) { xds_section(b, session.xds); });
}

} // namespace orv::app::inspector
