// The Export captions window: title, form, profile options, blocking
// problem and buttons.

#include "orv-app/ui/export/export_window.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "orv-app/ui/inspector/helpers.h"
#include "orv-app/ui/inspector/tabs.h"
#include "orv-app/ui/widgets.h"
#include "orv-captions/sidecar/converter.h"

namespace orv::app::caption_export {

namespace exporting = captions::exporting;

namespace {

// Draws the export dialog afresh in every frame from state kept in the caller's
// `ExportWindowState`, and reports the outcome through `ExportRequests`. The body comes first: it
// repairs a track or channel that no longer fits, draws the form, then the options of the profile
// the form has just settled. Only then is the blocking problem worked out, because the body may
// have changed the channel it depends on. The button row uses that answer to enable Export.
// `running` is only read here, while `close` and `request` are set for the caller to act on.
constexpr float kMaxWidth = 520;
constexpr float kWindowInset = 48;
constexpr float kComboWidth = 300;
constexpr float kFormatComboWidth = 120;
constexpr float kFormatListHeight = 320;
constexpr float kOptionsHeight = 260;
constexpr float kOptionWidth = 220;
constexpr char32_t kExportGlyph = 0xEAF0;
// The options arrive without any input event, so the window has to ask for frames itself while it
// waits for them.
constexpr auto kRepaintWhileReading = std::chrono::milliseconds(100);

ui::RichText weak(std::string_view text)
{
    return ui::RichText(text).weak_color();
}

/// The conversion program's path, looked up once per opening of the window;
/// none when it cannot be found or is not there.
const std::optional<std::filesystem::path>& converter(ExportWindowState& window)
{
    // The flag is set even when nothing was found, so a failed search is not repeated in every
    // frame. A new search needs the flag cleared.
    if (!window.converter_checked) {
        window.converter = captions::converter::locate();
        // With an error code, `exists` does not throw: a path that cannot be examined gives false
        // and is dropped like a missing one.
        std::error_code error;
        if (window.converter && !std::filesystem::exists(*window.converter, error))
            window.converter.reset();
        window.converter_checked = true;
    }
    return window.converter;
}

void track_row(ui::Ui& grid, ExportWindowState& window, const Session& session)
{
    grid.label(weak("Track"));
    grid.combo_box(
        grid.make_id("export-track"), caption_embed::track_label_or_embedded(session, window.track),
        kComboWidth, [&](ui::Ui& list) {
            // The upper bound is included because track 0 is the media's own captions and the
            // loaded files count from 1. With two files the list offers 0, 1 and 2.
            for (uint64_t track = 0; track <= session.tracks.size(); ++track) {
                const std::string label = caption_embed::track_label_or_embedded(session, track);
                // A click on the track already chosen changes nothing, so the channel picked for
                // it survives. Another track takes its own first channel at once, or none while it
                // has no channels, since the old channel belongs to the track just left.
                if (list.selectable(track == window.track, label).clicked && track != window.track) {
                    window.track = track;
                    const std::vector<CaptionChoice> channels = channels_for_track(session, track);
                    window.channel =
                        channels.empty() ? std::nullopt : std::optional<CaptionChoice>(channels.front());
                }
            }
        });
    grid.end_row();
}

void channel_rows(ui::Ui& grid, ExportWindowState& window, const Session& session)
{
    grid.label(weak("Channel"));
    const std::vector<CaptionChoice> channels = channels_for_track(session, window.track);
    if (channels.empty()) {
        grid.label(weak(window.track == 0 ? "No captions" : "Loading\u2026"));
    } else {
        // The closed box shows an empty text while no channel is chosen.
        const std::string closed = window.channel ? session.caption_label(window.channel) : std::string();
        grid.combo_box(grid.make_id("export-channel"), closed, kComboWidth, [&](ui::Ui& list) {
            for (const CaptionChoice& channel : channels) {
                if (list.selectable(same_channel(channel, window.channel), session.caption_label(channel))
                        .clicked)
                    window.channel = channel;
            }
        });
    }
    grid.end_row();
    // Service 1 and the other kinds of channel get no extra row; a 708 service with index 2 does.
    // The empty label fills the first column, so the warning lands under the channel box.
    if (window.channel && window.channel->kind == CaptionChoice::Cea708 && window.channel->index > 1) {
        grid.label("");
        grid.label(ui::RichText("Quillon 3.5 decodes 708 services 2\u20136 unreliably.")
                       .small()
                       .with_color(caption_ui::kWarningColour));
        grid.end_row();
    }
}

/// The Format list and the profile switch that goes with it.
void format_profile_list(ui::Ui& grid, ExportWindowState& window, const Prefs& prefs)
{
    grid.label(weak("Format"));
    grid.combo_box(grid.make_id("export-ext"), fmt::format(".{}", window.ext), kFormatComboWidth,
                   [&](ui::Ui& list) {
                       ui::ScrollArea area;
                       area.id = "export-ext-list";
                       area.max_height = kFormatListHeight;
                       list.scroll_area(area, [&](ui::Ui& rows) {
                           for (const std::string& ext : exporting::target_extensions()) {
                               if (rows.selectable(ext == window.ext, fmt::format(".{}", ext)).clicked &&
                                   ext != window.ext) {
                                   // The profile has to change in the same click, because the old
                                   // one may not exist for the new extension. The lookup for the
                                   // Profile row below would then find nothing.
                                   window.ext = ext;
                                   window.profile = profile_for_extension(ext, prefs.export_profile);
                               }
                           }
                       });
                   });
    grid.end_row();

    grid.label(weak("Profile"));
    // Looked up after the Format list was drawn, so a switch made in this frame already shows its
    // new profile. The closed box stays empty when extension and profile name no known row.
    const std::optional<exporting::ExportFormat> row = exporting::find_format(window.ext, window.profile);
    grid.combo_box(grid.make_id("export-profile"), row ? std::string(row->name) : std::string(), kComboWidth,
                   [&](ui::Ui& list) {
                       // The table holds the rows of every extension, so it is filtered down to
                       // the profiles of the chosen one.
                       for (const exporting::ExportFormat& format : exporting::export_formats()) {
                           if (format.ext == window.ext &&
                               list.selectable(format.key == window.profile, format.name).clicked)
                               window.profile = std::string(format.key);
                       }
                   });
    grid.end_row();
}

/// The two timing radio buttons; returns the choice after this frame.
bool start_row(ui::Ui& ui, const Session& session, bool zero)
{
    // `zero` is this function's own copy. The buttons change the copy and the caller stores what
    // is returned, so nothing in the window changes here.
    const StartTexts texts = start_texts(session.start_timecode());
    ui.horizontal([&](ui::Ui& row) {
        if (row.radio(!zero, fmt::format("Media timecode ({})", texts.media))
                .on_hover_text("The first frame of the media is its own start timecode")
                .clicked)
            zero = false;
        if (row.radio(zero, fmt::format("Start at {}", texts.zero))
                .on_hover_text("The first frame of the media is 00:00:00:00")
                .clicked)
            zero = true;
    });
    return zero;
}

// The order of the rows matters: the channel list depends on the track, and the timing answer on
// the profile, so each row is drawn after the one that can change it.
void export_form(ui::Ui& ui, ExportWindowState& window, const Session& session, const Prefs& prefs)
{
    ui.grid(ui::Grid{ui.make_id("export-form"), 2, {12, 6}}, [&](ui::Ui& grid) {
        track_row(grid, window, session);
        channel_rows(grid, window, session);
        format_profile_list(grid, window, prefs);
        grid.label(weak("Timing"));
        const bool zero = start_row(grid, session, starts_at_zero(window, prefs.export_timing));
        // Kept together with the profile it was given for, so that `starts_at_zero` can tell an
        // answer for the current profile from one left by another.
        window.timing = std::pair{window.profile, zero};
        grid.end_row();
    });
}

// Draws one option and edits its value in place: `value` refers to the entry in `window.values`,
// so a change needs no further step to be stored.
void option_row(ui::Ui& grid, ExportWindowState& window, const exporting::ExportOption& option)
{
    grid.label(option.name);
    // `try_emplace` leaves an existing value alone. The option's own selection is used only when
    // the map has no entry under that name.
    auto [entry, inserted] = window.values.values.try_emplace(option.name, option.selected);
    exporting::OptionValue& value = entry->second;
    if (option.kind == exporting::ExportOptionKind::List) {
        grid.combo_box(
            grid.make_id("export-opt" + option.name), exporting::option_value_text(value), kOptionWidth,
            [&](ui::Ui& list) {
                for (const exporting::OptionValue& allowed : option.values) {
                    if (list.selectable(allowed == value, exporting::option_value_text(allowed)).clicked)
                        value = allowed;
                }
            });
    } else {
        std::string text = exporting::option_value_text(value);
        const std::string id = "export-opt" + option.name;
        ui::TextField field;
        field.id = id;
        field.width = kOptionWidth;
        const ui::TextFieldResponse edited = grid.text_field(text, field);
        inspector::note_rect(grid, "option:" + option.name, edited.response.rect);
        // Text is parsed only when it was edited. An emptied field is stored as an empty string
        // even if the parser refuses it; otherwise the last character of such a value could not be
        // deleted.
        if (edited.changed) {
            // A keystroke that leaves the text unacceptable is undone: the
            // field shows the value's text again in the next frame.
            if (std::optional<exporting::OptionValue> parsed = exporting::parse_option_value(option, text))
                value = std::move(*parsed);
            else if (text.empty())
                value = exporting::OptionValue(std::string());
        }
    }
    grid.end_row();
}

void options_section(ui::Ui& ui, ExportWindowState& window,
                     const std::vector<exporting::ExportOption>& options)
{
    if (options.empty()) {
        ui.label(weak("This profile has no options."));
        return;
    }
    ui::ScrollArea area;
    area.id = "export-options-scroll";
    area.max_height = kOptionsHeight;
    ui.scroll_area(area, [&](ui::Ui& inside) {
        // The profile is part of the id, so the grids of two profiles do not share what the UI
        // remembers under an id.
        inside.grid(ui::Grid{inside.make_id("export-options" + window.profile), 2, {12, 4}},
                    [&](ui::Ui& grid) {
                        for (const exporting::ExportOption& option : options)
                            option_row(grid, window, option);
                    });
    });
}

// Forgets the saved choices of the current profile only. It is drawn above the options, so ready
// options are rebuilt from their defaults in the same frame, while the Timing row, already drawn,
// follows in the next.
void reset_defaults(ui::Ui& ui, ExportWindowState& window, Prefs& prefs)
{
    ui.horizontal([&](ui::Ui& row) {
        row.strong("Options");
        row.with_layout(ui::Layout::right_to_left(), [&](ui::Ui& right) {
            ui::Button reset;
            reset.label = {ui::RichText("Reset to defaults").small()};
            reset.small = true;
            if (right.button(reset).clicked) {
                prefs.export_options.erase(window.profile);
                prefs.export_timing.erase(window.profile);
                // Erasing the saved texts is not enough, because the values shown live in the
                // window. The mark makes `build_option_values` rebuild them.
                window.values.stale = true;
                window.timing.reset();
            }
        });
    });
}

void options_block(ui::Ui& ui, ExportWindowState& window, Prefs& prefs)
{
    ui.add_space(6);
    reset_defaults(ui, window, prefs);
    // Asked in every frame with the current profile, so a switch in the form above is followed
    // without a separate notification. `state` is held to the end of the function because the
    // option list below is reached through it.
    const exporting::OptionsState state =
        exporting::spawn_options_reader(window.options, window.profile, converter(window));
    if (std::holds_alternative<exporting::OptionsState::Reading>(state.value)) {
        ui.horizontal([&](ui::Ui& row) {
            row.spinner(14);
            row.label(weak("Reading the profile's options\u2026"));
        });
        ui.ctx().request_repaint_after(kRepaintWhileReading);
    } else if (const auto* failed = std::get_if<exporting::OptionsState::Failed>(&state.value)) {
        // The converter's own words can be long: they wrap inside the window.
        ui.label_wrapped(
            ui::RichText(fmt::format("Options: {}", failed->message)).with_color(caption_ui::kErrorColour));
    } else {
        const auto& ready = std::get<exporting::OptionsState::Ready>(state.value);
        // Stands in when the reader is ready but has no list. Being static, it can be bound by
        // reference like the real list, with no copy made per frame.
        static const std::vector<exporting::ExportOption> kNone;
        const std::vector<exporting::ExportOption>& options = ready.options ? *ready.options : kNone;
        // Has to run before the rows are drawn, since each row reads and edits the values prepared
        // here.
        build_option_values(window, options, prefs);
        options_section(ui, window, options);
    }
}

/// The body: the form and the options, disabled while an export runs.
void export_body(ui::Ui& ui, bool enabled, ExportWindowState& window, const Session& session, Prefs& prefs)
{
    // Files can leave the session while the window remembers a track number. With one file, 0 and
    // 1 are valid and a remembered 2 falls back to the media's own captions.
    if (window.track > session.tracks.size())
        window.track = 0;
    // Checked in every frame, so a file whose channels only turn up later gets its first one
    // without a click. A channel of the right track is left as the operator chose it.
    if (!window.channel || window.channel->track != window.track) {
        const std::vector<CaptionChoice> channels = channels_for_track(session, window.track);
        window.channel = channels.empty() ? std::nullopt : std::optional<CaptionChoice>(channels.front());
    }
    ui.add_enabled_ui(enabled, [&](ui::Ui& body) {
        export_form(body, window, session, prefs);
        options_block(body, window, prefs);
    });
}

// Returns the first reason that prevents an export, or none. The tests run from the program to the
// track to the media, so only one message is shown at a time.
std::optional<std::string> blocking_problem(ExportWindowState& window, const Session& session)
{
    if (!converter(window))
        return "Quillon (quilltool) wasn't found next to the app.";
    if (!window.channel)
        return "This track has no captions to export.";
    if (!session.start_timecode())
        return "The media's frame rate isn't known.";
    return std::nullopt;
}

void button_row(ui::Ui& ui, ExportRequests& requests, ExportWindowState& window, const Session& session,
                Prefs& prefs, SaveDialog save, const std::optional<std::string>& blocked)
{
    ui.horizontal([&](ui::Ui& row) {
        if (blocked)
            row.label(ui::RichText(*blocked).with_color(caption_ui::kWarningColour));
        // The layout runs from the right edge inwards: Export is outermost, then the spinner while
        // a job runs, then Cancel.
        row.with_layout(ui::Layout::right_to_left(), [&](ui::Ui& right) {
            ui::Button button;
            button.label = {widgets::icon_text(kExportGlyph, 14),
                            ui::RichText(requests.running ? "  Exporting\u2026" : "  Export\u2026")};
            // Only the Export button sits in the disabled scope. Cancel is drawn outside it and
            // still works while a job is running or a problem blocks the export.
            right.add_enabled_ui(!blocked && !requests.running, [&](ui::Ui& enabled) {
                // The save dialog opens inside this call, so the frame waits for it. When no
                // request comes back, `requests.request` is left as it was; an error recorded by
                // the call appears in the next frame, because its label is drawn above this row.
                if (enabled.button(button).clicked) {
                    if (std::optional<exporting::ExportRequest> request =
                            prepare_export(window, session, prefs, save))
                        requests.request = std::move(*request);
                }
            });
            if (requests.running)
                right.spinner(16);
            if (right.button("Cancel").clicked)
                requests.close = true;
        });
    });
}

} // namespace

bool same_channel(const std::optional<CaptionChoice>& a, const std::optional<CaptionChoice>& b)
{
    // Past this test both sides hold a value, which the dereferences below rely on. One empty side
    // makes the channels differ.
    if (!a || !b)
        return !a && !b;
    if (a->kind != b->kind || a->track != b->track)
        return false;
    return a->kind == CaptionChoice::Text || a->index == b->index;
}

void export_window(ui::Ui& ui, float window_width, ExportRequests& requests, ExportWindowState& window,
                   const Session& session, Prefs& prefs, SaveDialog save)
{
    // Leaves an inset around the content, up to a fixed greatest width. An application width of
    // 1000 gives min(952, 520) = 520 and 400 gives 352; a width of 30 would give -18, which is
    // raised to 0.
    const float width = std::max(std::min(window_width - kWindowInset, kMaxWidth), 0.0f);
    // The same value as minimum and maximum fixes the width, so long messages wrap and short
    // content does not narrow the dialog.
    ui.set_min_width(width);
    ui.set_max_width(width);
    ui.horizontal([&](ui::Ui& title) {
        title.label(widgets::icon_text(kExportGlyph, 18).with_color(widgets::kAccent));
        title.label(ui::RichText("Export captions").family("semibold").size(16));
        title.with_layout(ui::Layout::right_to_left(),
                          [&](ui::Ui& right) { widgets::close_button(right, requests.close); });
    });
    ui.add_space(8);
    export_body(ui, !requests.running, window, session, prefs);
    ui.add_space(8);
    const std::optional<std::string> blocked = blocking_problem(window, session);
    if (window.last_error)
        ui.label_wrapped(ui::RichText(*window.last_error).with_color(caption_ui::kErrorColour));
    button_row(ui, requests, window, session, prefs, save, blocked);
}

} // namespace orv::app::caption_export
