#include "orv-app/app.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "lum-platform/console.h"
#include "orv-app/app/window_shell.h"
#include "orv-ui/context.h"
#include "orv-ui/store.h"

namespace orv::app {

namespace {

/// How long closing the window waits for a cancelled embed to clean up.
constexpr std::chrono::milliseconds kEmbedStopWait{5000};
constexpr std::chrono::milliseconds kEmbedStopPoll{10};

/// Cancels a running embed and waits until its thread has let go of the
/// output, which it does only after removing what it wrote: a process that
/// ended under the job would leave its temporary file beside the output.
/// The wait is bounded, so that a job stuck in a read cannot hold the exit.
void stop_embed(const EmbedWindowState& window)
{
    if (!window.job)
        return;
    window.job->request_cancel();
    const auto deadline = std::chrono::steady_clock::now() + kEmbedStopWait;
    while (!window.outputs->claim(window.job->output)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(kEmbedStopPoll);
    }
    window.outputs->release(window.job->output);
}

/// How long closing the window waits for a cancelled export to clean up: it
/// stops between two caption frames or kills the conversion program, so
/// this is only reached by a job stuck in a read.
constexpr std::chrono::milliseconds kExportStopWait{2000};

/// Cancels a running export and waits until it has removed its temporary
/// files, which it does before it publishes its end: a process that ended
/// under the job would leave the conversion program's half-written output
/// beside the chosen file. Bounded like the embed's wait.
void stop_export(const ExportWindowState& window)
{
    if (!window.job)
        return;
    const captions::exporting::ExportJob& job = *window.job;
    job.request_cancel();
    const auto deadline = std::chrono::steady_clock::now() + kExportStopWait;
    while (std::holds_alternative<captions::exporting::ExportState::Running>(
        captions::exporting::poll_export(job).value)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(kEmbedStopPoll);
    }
}

/// A stored record that cannot be read is not the operator's concern: it
/// is replaced by a readable one on the next save. Set ORV_DEBUG to see it.
void debug_log(std::string_view text)
{
    if (std::getenv("ORV_DEBUG"))
        fmt::print(stderr, "{}\n", text);
}

/// The window shows why the file named on the command line did not open; an
/// operator who started the program from a terminal reads it there too.
void report_start_failure(std::string_view media_error)
{
    lum::platform::attach_standard_streams();
    lum::platform::write_text(stderr, fmt::format("orvane: {}\n", media_error));
}

Prefs load_prefs(const ui::Store* store)
{
    if (!store)
        return Prefs::defaults();
    const std::optional<std::string> text = store->get(kPrefsKey);
    if (!text)
        return Prefs::defaults();
    auto parsed = Prefs::deserialize(*text);
    if (!parsed) {
        debug_log(fmt::format("preferences: {}", parsed.error()));
        return Prefs::defaults();
    }
    return std::move(*parsed);
}

} // namespace

App::App(ui::CreationContext& creation, std::optional<std::filesystem::path> media,
         std::vector<std::filesystem::path> captions, std::optional<EarlyDecoder> early)
    : own_shell_(std::make_unique<WindowShell>(creation.ctx)), shell_(own_shell_.get()),
      early_decoder_(std::move(early))
{
    install_look(creation.ctx);
    start(creation.store, std::move(media), std::move(captions));
}

App::App(Shell& shell, ui::Store* store, std::optional<std::filesystem::path> media,
         std::vector<std::filesystem::path> captions, audio::OutputBackend* audio_output)
    : shell_(&shell), audio_output_(audio_output)
{
    start(store, std::move(media), std::move(captions));
}

App::~App()
{
    // The picture's texture goes before the session whose picture it holds,
    // and both before the shell that wraps the window.
    video_texture.reset();
    session.reset();
    stop_embed(embed_window);
    stop_export(export_window);
}

void App::start(ui::Store* store, std::optional<std::filesystem::path> media,
                std::vector<std::filesystem::path> captions)
{
    prefs = load_prefs(store);

    theme = theme_from_text(prefs.theme);
    shell_->set_theme(ui::ThemePreference(theme));

    const SdiModeChoice mode = sdi_mode_from_text(prefs.sdi_mode);
    sdi_options.mode_kind = mode.kind;
    sdi_options.mode_code = mode.code;
    sdi_options.captions = prefs.sdi_captions;
    sdi_options.timecode = prefs.sdi_timecode;

    button_map = controller::parse_button_map(prefs.controller_buttons);
    controller_status = controller_status::Off{};
    buttons_down = 0;
    spawn_shuttle_thread(prefs.controller_enabled);

    safe_area = safe_area_from_text(prefs.safe_area);
    timeline_view.scale_db = timeline_db_from_text(prefs.timeline_scale);
    inspector_tab = inspector_tab_from_text(prefs.inspector_tab);
    center_cut = prefs.center_cut;
    program_outline = prefs.program_outline;
    inspector_open = prefs.inspector_open;
    timeline_open = prefs.timeline_open;
    last_activity = now();

    restore_sdi_output();

    if (media) {
        open_media(*media);
        if (!session && media_error)
            report_start_failure(*media_error);
    }
    if (session) {
        for (const std::filesystem::path& path : captions)
            session->add_caption_file(path);
    }
}

Instant App::now() const
{
    return shell_->now();
}

void App::set_status(std::string text)
{
    status = StatusMessage{std::move(text), now()};
}

std::array<float, 4> App::clear_color() const
{
    return {8.0f / 255.0f, 8.0f / 255.0f, 8.0f / 255.0f, 180.0f / 255.0f};
}

void App::sync_prefs()
{
    prefs.theme = theme_text(theme);
    prefs.inspector_open = inspector_open;
    prefs.timeline_open = timeline_open;
    prefs.timeline_scale = timeline_scale_text(timeline_view.scale_db);
    prefs.inspector_tab = inspector_tab_text(inspector_tab);
    prefs.safe_area = safe_area_text(safe_area);
    prefs.center_cut = center_cut;
    prefs.program_outline = program_outline;
    if (!session)
        return;

    const media::DeinterlaceMode deinterlace =
        session->saved_deinterlace ? *session->saved_deinterlace : session->player.deinterlace_mode();
    prefs.deinterlace = deinterlace_text(uint8_t(deinterlace));
    prefs.field_view = field_view_text(uint8_t(session->field_view));
    if (session->audio)
        prefs.volume = session->audio->volume();
    if (session->choice_set_by_user) {
        if (std::optional<std::string> key = caption_preference_text(session->caption_choice))
            prefs.caption = std::move(*key);
    }
    prefs.scrub_audio = session->scrub_audio;
}

void App::save(ui::Store& store)
{
    sync_prefs();
    store.set(kPrefsKey, Prefs::serialize(prefs));
}

} // namespace orv::app
