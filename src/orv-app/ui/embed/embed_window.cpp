// The Embed captions window: its form, the job's progress and result, and
// the checks that turn the Embed button into a request.

#include "orv-app/ui/embed/embed_window.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "lum-platform/thread.h"
#include "orv-app/ui/cue_table/cue_table.h"
#include "orv-app/ui/inspector/helpers.h"
#include "orv-app/ui/widgets.h"
#include "orv-captions/sidecar/converter.h"
#include "orv-captions/sidecar/loader.h"

namespace orv::app {

std::optional<std::filesystem::path>
ask_save_path(SaveDialog save, ui::SaveFileDialog dialog,
              ui::FunctionRef<std::filesystem::path(const std::filesystem::path&)> amend)
{
    // Each round either ends or proposes a different existing name that the
    // operator must confirm in the dialog; a name proposed twice is taken as
    // confirmed the second time, so the rounds cannot go on for ever.
    std::optional<std::filesystem::path> proposed;
    for (;;) {
        std::optional<std::filesystem::path> chosen = save(dialog);
        if (!chosen)
            return std::nullopt;
        std::filesystem::path amended = amend(*chosen);
        std::error_code error;
        if (amended == *chosen || amended == proposed || !std::filesystem::exists(amended, error))
            return amended;
        proposed = amended;
        dialog.directory = amended.parent_path();
        dialog.file_name = lum::platform::utf8_path(amended.filename());
    }
}

} // namespace orv::app

namespace orv::app::widgets {

void close_button(ui::Ui& ui, bool& close)
{
    ui::Button button;
    button.label = {icon_text(icon::x, 14)};
    button.frame = false;
    if (ui.button(button).on_hover_text("Close  (Esc)").clicked)
        close = true;
}

} // namespace orv::app::widgets

namespace orv::app::caption_embed {

namespace embedding = captions::embedding;
namespace sidecar = captions::sidecar;

namespace {

constexpr std::string_view kChangeLabel = "Change\u2026";

constexpr ui::Color kError = caption_ui::kErrorColour;
constexpr ui::Color kWarning = caption_ui::kWarningColour;
constexpr float kMaxWidth = 540;
constexpr float kWindowInset = 48;
constexpr float kTrackComboWidth = 320;

std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string ascii_upper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

std::string text_of(const std::filesystem::path& path)
{
    return lum::platform::utf8_path(path);
}

/// The extension without its dot ("" when none).
std::string extension_of(const std::filesystem::path& path)
{
    const std::string ext = text_of(path.extension());
    return ext.empty() ? ext : ext.substr(1);
}

/// The loaded captions of caption file `track` (1 to n), when its loader
/// has finished with them.
std::shared_ptr<const sidecar::SidecarCaptions> loaded(const Session& session, uint64_t track)
{
    if (track == 0 || track > session.tracks.size())
        return nullptr;
    const sidecar::SidecarState state = sidecar::poll_loader(session.tracks[track - 1].loader);
    if (const auto* done = std::get_if<sidecar::SidecarState::Loaded>(&state.value))
        return done->captions;
    return nullptr;
}

ui::RichText weak(std::string_view text)
{
    return ui::RichText(text).weak_color();
}

/// The Embed window's disk facts for this frame, read again only when the
/// media or the output changed.
const EmbedDiskFacts& disk_facts(EmbedWindowState& state, const Session& session)
{
    const std::filesystem::path& media = media_path(session);
    if (!state.facts || state.facts->media != media) {
        EmbedDiskFacts facts;
        facts.media = media;
        auto checked = check_media(session);
        if (checked)
            facts.check = *checked;
        else
            facts.check = checked.error();
        facts.converter_found = captions::converter::locate().has_value();
        state.facts = std::move(facts);
    }
    if (state.facts->output != state.output) {
        std::error_code error;
        state.facts->output = state.output;
        state.facts->output_exists = state.output && std::filesystem::exists(*state.output, error);
    }
    return *state.facts;
}

const embedding::EmbedChoices* choices_of(const EmbedDiskFacts& facts)
{
    return std::get_if<embedding::EmbedChoices>(&facts.check);
}

/// The Into row: the container found by the caption loader, else the
/// media's extension in upper case.
std::string into_text(const Session& session)
{
    if (const auto description = session.timeline.description())
        return description->kind.debug();
    return ascii_upper(extension_of(media_path(session)));
}

void track_row(ui::Ui& grid, EmbedWindowState& state, const Session& session,
               const std::vector<uint64_t>& tracks)
{
    grid.label(weak("Captions"));
    if (tracks.empty()) {
        grid.label("No caption file loaded");
    } else {
        grid.combo_box(grid.make_id("embed-track"), track_label(session, state.track), kTrackComboWidth,
                       [&](ui::Ui& list) {
                           for (uint64_t track : tracks) {
                               if (list.selectable(track == state.track, track_label(session, track)).clicked)
                                   state.track = track;
                           }
                       });
    }
    grid.end_row();
}

void carriage_row(ui::Ui& grid, const embedding::EmbedChoices& choices, Prefs& prefs)
{
    grid.label(weak("Carriage"));
    bool sei = prefs.embed_carriage == "sei" && choices.a53_sei;
    grid.horizontal([&](ui::Ui& row) {
        if (row.radio(!sei, "Caption track")
                .on_hover_text(
                    "A QuickTime closed-caption track (c708), as Final Cut, Premiere and Switch read")
                .clicked)
            sei = false;
        row.add_enabled_ui(choices.a53_sei, [&](ui::Ui& enabled) {
            if (enabled.radio(sei, "In the video (A/53 SEI)")
                    .on_hover_text("cc_data in the H.264/HEVC bitstream, as broadcast encoders write")
                    .clicked)
                sei = true;
        });
    });
    prefs.embed_carriage = sei ? "sei" : "track";
    grid.end_row();
}

} // namespace

std::string existing_captions_note(const Session& session)
{
    const auto description = session.timeline.description();
    // The description names the carriage the file could use even when no
    // frame of it carries caption data: only data seen counts.
    const bool carries = description && (description->teletext || !session.timeline.track().read()->empty());
    return carries ? fmt::format("This file carries captions ({}). Untick to add alongside them.",
                                 lum::extract::debug_name(description->carriage_kind))
                   : std::string("This file has no 608/708 captions.");
}

namespace {

void existing_row(ui::Ui& grid, const Session& session, Prefs& prefs)
{
    grid.label(weak("Existing"));
    grid.vertical([&](ui::Ui& column) {
        column.checkbox(prefs.embed_replace, "Replace the media's captions");
        column.label(ui::RichText(existing_captions_note(session)).small().weak_color());
    });
    grid.end_row();
}

void output_row(ui::Ui& grid, EmbedWindowState& state, const Session& session, bool hls, SaveDialog save)
{
    grid.label(weak("Save as"));
    grid.horizontal([&](ui::Ui& row) {
        const std::string shown = state.output ? text_of(*state.output) : std::string("\u2014");
        // The button keeps its room at the right; the path takes the rest of
        // what is visible (a grid cell may reach past the window's edge).
        const ui::Style& style = row.style();
        const float button_room = row.ctx().text_width(kChangeLabel, style.body) +
                                  2 * style.spacing.button_padding.x + row.item_spacing().x;
        const float visible = std::min(row.available_width(), row.clip_rect().right() - row.cursor().x);
        row.allocate_ui(
            {std::max(visible - button_room, 40.0f), 20}, ui::Layout::left_to_right(), [&](ui::Ui& cell) {
                cell.label_truncated(shown).on_hover_text("A new file: the original is never changed");
            });
        if (row.button(kChangeLabel).clicked) {
            const std::filesystem::path& media = media_path(session);
            std::optional<std::filesystem::path> chosen = ask_save_path(
                save, output_dialog(state.output, media, hls),
                [&](const std::filesystem::path& path) { return with_media_extension(path, media, hls); });
            if (chosen)
                state.output = std::move(*chosen);
        }
    });
    grid.end_row();
}

void embed_form(ui::Ui& ui, EmbedWindowState& state, const Session& session, Prefs& prefs,
                const EmbedDiskFacts& facts, SaveDialog save)
{
    const std::vector<uint64_t> tracks = embeddable_tracks(session);
    if (std::find(tracks.begin(), tracks.end(), state.track) == tracks.end())
        state.track = tracks.empty() ? 0 : tracks.front();
    const embedding::EmbedChoices* choices = choices_of(facts);
    const bool hls = choices && choices->hls_folder;

    ui.grid(ui::Grid{ui.make_id("embed-form"), 2, {12, 6}}, [&](ui::Ui& grid) {
        track_row(grid, state, session, tracks);
        if (const auto captions = loaded(session, state.track)) {
            grid.label(weak("Encoding"));
            grid.label(encoding_text(*captions));
            grid.end_row();
            const CaptionFileTrack& file = session.tracks[state.track - 1];
            grid.label(weak("Timing"));
            grid.label(timing_text(session.start_timecode(), file.offset, file.alignment_offset))
                .on_hover_text("The captions go on the frames they show on in the player. Change the Offset "
                               "in the Captions tab.");
            grid.end_row();
        }
        grid.label(weak("Into"));
        grid.label(into_text(session));
        grid.end_row();
        if (choices && choices->caption_track)
            carriage_row(grid, *choices, prefs);
        existing_row(grid, session, prefs);
        output_row(grid, state, session, hls, save);
    });
    if (facts.output && facts.output_exists)
        ui.label(
            ui::RichText(fmt::format("{} exists and will be replaced.", text_of(facts.output->filename())))
                .with_color(kWarning));
}

/// Why Embed cannot be pressed, the first reason that applies.
std::optional<std::string> blocking_reason(const EmbedWindowState& state, const Session& session,
                                           const EmbedDiskFacts& facts)
{
    if (state.track == 0)
        return "Load a caption file first (Captions tab \u203a Load captions\u2026).";
    if (const auto* refusal = std::get_if<std::string>(&facts.check))
        return *refusal;
    if (const auto captions = loaded(session, state.track);
        captions && std::holds_alternative<sidecar::CueContent>(captions->content) && !facts.converter_found)
        return "Quillon (quilltool) wasn't found next to the app.";
    if (!session.start_timecode())
        return no_start_reason(session.video()) + ".";
    if (!state.output)
        return "Choose where to save.";
    return std::nullopt;
}

void show_in_folder(const std::filesystem::path& path)
{
#ifdef _WIN32
    // Explorer opens the folder with the file selected. It wants an
    // absolute path with backslashes after "/select,", and it reads its
    // command line itself: a path with spaces is quoted on its own, as in
    // `/select, "C:\My Media\a.mov"`, so the two go as two arguments (a
    // quoted "/select,C:\My Media\a.mov" is taken for a folder's name).
    const std::string program = "explorer.exe";
    std::error_code ignored;
    std::filesystem::path full = std::filesystem::absolute(path, ignored);
    if (full.empty())
        full = path;
    std::vector<std::string> args{"/select,", text_of(full.make_preferred())};
#else
    // The desktop's file manager opens the folder that holds the new file.
    const std::string program = "xdg-open";
    std::vector<std::string> args{
        text_of(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path())};
#endif
    // Not waited for, and nothing is reported when it fails.
    (void)lum::platform::spawn_detached("orv-show-folder", 256 * 1024,
                                        [program, args] { (void)lum::platform::run_process(program, args); });
}

void result_actions(ui::Ui& bar, EmbedRequests& requests, EmbedWindowState& state,
                    const embedding::EmbedReport& report);

void result_view(ui::Ui& ui, EmbedRequests& requests, EmbedWindowState& state)
{
    const embedding::EmbedReport& report = *state.report;
    ui.label(ui::RichText("Done").strong_color().with_color(widgets::kAccent));
    ui.grid(ui::Grid{ui.make_id("embed-result"), 2, {12, 4}}, [&](ui::Ui& grid) {
        auto row = [&](std::string_view caption, const std::string& value) {
            grid.label(weak(caption));
            grid.label(value);
            grid.end_row();
        };
        row("File", text_of(report.output));
        row("Carriage", report.carriage);
        row("Frames", fmt::format("{} from {}", report.frames, report.start_timecode));
        row("Caption data",
            fmt::format("{} + {} 608 pairs (field 1 + 2), {} 708 triplets", report.first_field_pairs,
                        report.second_field_pairs, report.dtvcc_triplets));
        row("Verified",
            report.verified ? "Every original picture and sound sample unchanged" : "Not checked");
    });
    // Long counts and notes wrap inside the window.
    if (const std::optional<std::string> left_out = left_out_text(report))
        ui.label_wrapped(ui::RichText(*left_out).with_color(kWarning));
    for (const std::string& note : report.notes)
        ui.label_wrapped(ui::RichText(note).with_color(kWarning));
    ui.add_space(8);
    // One row high: a right-to-left layout alone would take all the height
    // the window may grow to and centre its buttons in it.
    ui.horizontal([&](ui::Ui& bar) { result_actions(bar, requests, state, report); });
}

void result_actions(ui::Ui& bar, EmbedRequests& requests, EmbedWindowState& state,
                    const embedding::EmbedReport& report)
{
    bar.with_layout(ui::Layout::right_to_left(), [&](ui::Ui& row) {
        if (row.button("Close").clicked) {
            requests.close = true;
            state.report.reset();
            return;
        }
        if (row.button("Show in folder").clicked)
            show_in_folder(report.output);
        ui::Button open;
        open.label = {widgets::icon_text(widgets::icon::play, 14), ui::RichText("  Open in player")};
        if (row.button(open).on_hover_text("Open the new file to check its captions").clicked) {
            requests.open = player_path(report.output);
            requests.close = true;
            state.report.reset();
        }
    });
}

void job_progress(ui::Ui& ui, const EmbedWindowState& state)
{
    if (!state.job)
        return;
    const embedding::EmbedState status = state.job->status();
    if (const auto* running = std::get_if<embedding::EmbedState::Running>(&status.value))
        ui.progress_bar(std::clamp(running->fraction, 0.0f, 1.0f), ui.available_width(),
                        progress_text(running->phase, running->fraction));
}

void button_row(ui::Ui& ui, EmbedRequests& requests, const EmbedWindowState& state,
                const std::optional<std::string>& blocked)
{
    ui.horizontal([&](ui::Ui& row) {
        if (blocked)
            row.label(ui::RichText(*blocked).with_color(kWarning));
        row.with_layout(ui::Layout::right_to_left(), [&](ui::Ui& right) {
            if (state.job) {
                if (right.button("Cancel").clicked)
                    state.job->request_cancel();
                right.spinner(16);
                return;
            }
            ui::Button embed;
            embed.label = {widgets::icon_text(widgets::icon::file_video, 14), ui::RichText("  Embed")};
            right.add_enabled_ui(!blocked, [&](ui::Ui& enabled) {
                if (enabled.button(embed).clicked)
                    requests.start = true;
            });
            if (right.button("Close").clicked)
                requests.close = true;
        });
    });
}

} // namespace

const std::filesystem::path& media_path(const Session& session)
{
    return session.hls ? session.display_path : session.media_path;
}

lum::Result<embedding::EmbedChoices, std::string> check_media(const Session& session)
{
    auto kind = embedding::probe_container(media_path(session));
    if (!kind)
        return lum::fail(fmt::format("Reading the media: {}", kind.error().text));
    return embedding::check_embeddable(*kind, ascii_lower(session.video().codec));
}

std::vector<uint64_t> embeddable_tracks(const Session& session)
{
    std::vector<uint64_t> tracks;
    uint64_t next = 1;
    while (const std::optional<uint64_t> track = next_loaded_track(session, next, session.tracks.size()))
        tracks.push_back(*track);
    return tracks;
}

std::string track_label(const Session& session, uint64_t track)
{
    std::string name;
    if (track >= 1 && track <= session.tracks.size())
        name = text_of(session.tracks[track - 1].loader.path.filename());
    return track_letters(track) + " \u00b7 " + name;
}

std::string track_label_or_embedded(const Session& session, uint64_t track)
{
    if (track == 0)
        return track_letters(0) + " \u00b7 Embedded";
    return track_label(session, track);
}

std::string encoding_text(const sidecar::SidecarCaptions& captions)
{
    const auto* cc_data = std::get_if<sidecar::CcDataContent>(&captions.content);
    if (!cc_data)
        return fmt::format("{}: encoded to CC1 and 708 service 1", captions.label);
    std::string names;
    for (const lum::channels::ChannelSummary& channel : cc_data->track.channel_summary())
        names += (names.empty() ? "" : ", ") + channel.name;
    return fmt::format("{}: 608/708 data as it is ({})", captions.label, names.empty() ? "no text" : names);
}

std::string timing_text(const std::optional<StartTimecode>& start, std::optional<int64_t> offset,
                        int64_t base)
{
    if (!start)
        return "\u2014";
    const int64_t user = base - offset.value_or(0);
    if (user == 0)
        return "As reviewed (no offset)";
    const auto rate = lum::FrameRate::from_code(start->rate_code).value_or(lum::FrameRate::Fps25);
    const uint64_t magnitude = user < 0 ? uint64_t(0) - uint64_t(user) : uint64_t(user);
    const lum::Timecode tc = embedding::timecode_of_frame(magnitude, rate, start->drop_frame);
    return fmt::format("As reviewed, offset {}{}", user < 0 ? "-" : "", lum::to_string(tc));
}

std::filesystem::path with_media_extension(const std::filesystem::path& chosen,
                                           const std::filesystem::path& media, bool hls)
{
    const std::string ext = extension_of(media);
    if (hls || ext.empty())
        return chosen;
    if (ascii_lower(extension_of(chosen)) == ascii_lower(ext))
        return chosen;
    std::filesystem::path amended = chosen;
    amended += "." + ext;
    return amended;
}

ui::SaveFileDialog output_dialog(const std::optional<std::filesystem::path>& output,
                                 const std::filesystem::path& media, bool hls)
{
    const std::filesystem::path start = output ? *output : embedding::default_output_path(media, false);
    ui::SaveFileDialog dialog;
    dialog.title = "Embed captions into video";
    std::error_code error;
    if (const std::filesystem::path folder = start.parent_path();
        !folder.empty() && std::filesystem::is_directory(folder, error))
        dialog.directory = folder;
    dialog.file_name = text_of(start.filename());
    if (const std::string ext = extension_of(media); !hls && !ext.empty())
        dialog.filters.push_back(ui::FileFilter{ascii_upper(ext), {ext}});
    return dialog;
}

std::string progress_text(uint8_t phase, float fraction)
{
    static constexpr std::string_view kPhases[] = {"Preparing captions", "Writing", "Verifying"};
    const std::string_view label = kPhases[std::min<size_t>(phase, 2)];
    const float clamped = std::clamp(fraction, 0.0f, 1.0f);
    return fmt::format("{}\u2026  {}%", label, int(std::lround(clamped * 100.0f)));
}

std::optional<std::string> left_out_text(const embedding::EmbedReport& report)
{
    if (report.before_start == 0 && report.after_end == 0)
        return std::nullopt;
    return fmt::format(
        "{} caption frame(s) before the media's first frame and {} item(s) after its last were left out.",
        report.before_start, report.after_end);
}

std::string no_start_reason(const media::VideoInfo& video)
{
    const media::Rational rate = video.frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        return "The media's frame rate isn't known";
    const double fps = double(rate.num) / double(rate.den);
    std::string number = fmt::format("{:.3f}", fps);
    number.erase(number.find_last_not_of('0') + 1);
    if (number.back() == '.')
        number.pop_back();
    return fmt::format("608/708 captions have no carriage at {} fps", number);
}

std::filesystem::path player_path(const std::filesystem::path& output)
{
    std::error_code error;
    if (!std::filesystem::is_directory(output, error))
        return output;
    return find_master_playlist(output).value_or(output);
}

std::optional<std::string> embed_language(const std::optional<std::string>& language)
{
    const auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!language || language->size() < 2 || language->size() > 3 ||
        !std::all_of(language->begin(), language->end(), ascii_letter))
        return std::nullopt;
    return ascii_lower(*language);
}

lum::Result<embedding::EmbedRequest, std::string>
prepare_request(const Session& session, const EmbedWindowState& state, const Prefs& prefs)
{
    if (state.track == 0 || state.track > session.tracks.size())
        return lum::fail(std::string("Load a caption file first"));
    const std::shared_ptr<const sidecar::SidecarCaptions> captions = loaded(session, state.track);
    if (!captions)
        return lum::fail(std::string("The caption file is still loading"));
    const std::optional<StartTimecode> start = session.start_timecode();
    if (!start)
        return lum::fail(no_start_reason(session.video()));
    const embedding::EmbedChoices choices = TRY(check_media(session));

    const CaptionFileTrack& file = session.tracks[state.track - 1];
    embedding::EmbedRequest request;
    request.media = media_path(session);
    request.output = state.output.value_or(std::filesystem::path());
    if (std::holds_alternative<sidecar::CueContent>(captions->content))
        request.captions.value = embedding::PayloadSource::File{file.loader.path};
    else
        request.captions.value = embedding::PayloadSource::Track{captions};
    request.language = embed_language(captions->language);
    request.offset = file.offset.value_or(0);
    request.start_frame = start->frames;
    request.drop_frame = start->drop_frame;
    request.rate = start->rate_code;
    request.replace = prefs.embed_replace;
    request.sei = choices.a53_sei && prefs.embed_carriage == "sei";
    return request;
}

void embed_window(ui::Ui& ui, float window_width, EmbedRequests& requests, EmbedWindowState& state,
                  const Session& session, Prefs& prefs, SaveDialog save)
{
    const float width = std::max(std::min(window_width - kWindowInset, kMaxWidth), 0.0f);
    ui.set_min_width(width);
    ui.set_max_width(width);
    ui.horizontal([&](ui::Ui& title) {
        title.label(widgets::icon_text(widgets::icon::file_video, 18).with_color(widgets::kAccent));
        title.label(ui::RichText("Embed captions into video").family("semibold").size(16));
        title.with_layout(ui::Layout::right_to_left(),
                          [&](ui::Ui& right) { widgets::close_button(right, requests.close); });
    });
    ui.add_space(8);
    if (state.report) {
        result_view(ui, requests, state);
        return;
    }
    const EmbedDiskFacts& facts = disk_facts(state, session);
    ui.add_enabled_ui(!state.job,
                      [&](ui::Ui& form) { embed_form(form, state, session, prefs, facts, save); });
    ui.add_space(8);
    const std::optional<std::string> blocked = blocking_reason(state, session, facts);
    if (state.last_error)
        ui.label(ui::RichText(*state.last_error).with_color(kError));
    job_progress(ui, state);
    button_row(ui, requests, state, blocked);
}

} // namespace orv::app::caption_embed
