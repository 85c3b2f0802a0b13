// The export and embed jobs of one frame: polling their states, the Export
// and Embed windows, and the start of new jobs.

#include <fmt/format.h>

#include "lum-platform/files.h"
#include "orv-app/app.h"
#include "orv-app/ui/embed/embed_window.h"
#include "orv-app/ui/export/export_window.h"
#include "orv-app/ui/title_bar.h"
#include "orv-ui/context.h"

namespace orv::app {

namespace {

namespace exporting = captions::exporting;
namespace embedding = captions::embedding;

/// Repaints while a job runs, so that its progress moves.
constexpr std::chrono::milliseconds kJobRepaint{100};
/// The modal dialogs' widest content (the window's less 48 points when
/// narrower).
constexpr float kExportWidth = 520;
constexpr float kEmbedWidth = 540;
constexpr float kModalInset = 48;

float window_width(ui::Context& ctx)
{
    return ctx.viewport().inner_rect.width();
}

float modal_width(ui::Context& ctx, float widest)
{
    return std::max(std::min(window_width(ctx) - kModalInset, widest), 0.0f);
}

} // namespace

void App::run_job_windows(ui::Context& ctx)
{
    poll_export_job();
    poll_embed_job();
    show_export_window(ctx);
    // Opened at the end of the frame, once nothing else reads the session.
    if (const std::optional<std::filesystem::path> to_open = show_embed_window(ctx))
        open_media(*to_open);
}

void App::poll_export_job()
{
    if (!export_window.job)
        return;
    const exporting::ExportState state = exporting::poll_export(*export_window.job);
    if (std::holds_alternative<exporting::ExportState::Running>(state.value)) {
        shell_->request_repaint_after(kJobRepaint);
    } else if (const auto* failed = std::get_if<exporting::ExportState::Failed>(&state.value)) {
        set_status("Caption export failed");
        export_window.last_error = failed->message;
        export_window.job.reset();
        export_window.open = true;
    } else {
        const auto& done = std::get<exporting::ExportState::Done>(state.value);
        set_status(fmt::format("Exported {} ({})", widgets::file_name_text(done.output),
                               caption_export::size_text(done.bytes)));
        export_window.job.reset();
        export_window.open = false;
    }
}

void App::poll_embed_job()
{
    if (!embed_window.job)
        return;
    const embedding::EmbedState state = embed_window.job->status();
    if (std::holds_alternative<embedding::EmbedState::Running>(state.value)) {
        shell_->request_repaint_after(kJobRepaint);
    } else if (const auto* done = std::get_if<embedding::EmbedState::Done>(&state.value)) {
        set_status(fmt::format("Embedded captions in {}", widgets::file_name_text(done->report.output)));
        embed_window.report = done->report;
        embed_window.job.reset();
        embed_window.open = true;
    } else if (const auto* failed = std::get_if<embedding::EmbedState::Failed>(&state.value)) {
        set_status("Caption embed failed");
        embed_window.last_error = failed->message;
        embed_window.job.reset();
        embed_window.open = true;
    } else {
        set_status("Caption embed cancelled");
        embed_window.job.reset();
    }
}

// Escape reaches both windows as the Escape action, which closes the first
// open window (see `handle_escape`).

bool App::escape_while_typing(const ui::Context& ctx) const
{
    // Escape otherwise arrives as the Escape action, which closes the
    // topmost window; a field that has the keyboard keeps its keys from the
    // actions, and only lets go of the keyboard on this press.
    return field_has_keys_ && ctx.input().count_presses(ui::Key::Escape) > 0;
}

void App::show_export_window(ui::Context& ctx)
{
    if (!session || !export_window.open)
        return;
    caption_export::ExportRequests requests;
    requests.running = export_window.job.has_value();
    auto save = [this](const ui::SaveFileDialog& dialog) { return shell_->save_file(dialog); };
    ui::Modal modal;
    modal.id = "export-window";
    modal.width = modal_width(ctx, kExportWidth);
    const ui::ModalResponse shown = ctx.modal(modal, [&](ui::Ui& ui) {
        caption_export::export_window(ui, window_width(ctx), requests, export_window, *session, prefs, save);
    });
    if (requests.close || shown.backdrop_clicked || escape_while_typing(ctx))
        export_window.open = false;
    if (requests.request) {
        export_window.last_error.reset();
        export_window.job = exporting::spawn_export(std::move(*requests.request));
        shell_->request_repaint();
    }
}

std::optional<std::filesystem::path> App::show_embed_window(ui::Context& ctx)
{
    if (!session || !embed_window.open)
        return std::nullopt;
    caption_embed::EmbedRequests requests;
    auto save = [this](const ui::SaveFileDialog& dialog) { return shell_->save_file(dialog); };
    ui::Modal modal;
    modal.id = "embed-window";
    modal.width = modal_width(ctx, kEmbedWidth);
    const ui::ModalResponse shown = ctx.modal(modal, [&](ui::Ui& ui) {
        caption_embed::embed_window(ui, window_width(ctx), requests, embed_window, *session, prefs, save);
    });
    if (requests.close || shown.backdrop_clicked || escape_while_typing(ctx))
        embed_window.open = false;
    if (!requests.start || !embed_window.output)
        return std::move(requests.open);
    auto request = caption_embed::prepare_request(*session, embed_window, prefs);
    if (!request) {
        embed_window.last_error = request.error();
        return std::move(requests.open);
    }
    if (embed_window.output->has_parent_path()) {
        prefs.embed_dir = lum::platform::utf8_path(embed_window.output->parent_path());
    }
    embed_window.last_error.reset();
    embed_window.job = embedding::spawn_embed(std::move(*request), embed_window.outputs);
    shell_->request_repaint();
    return std::move(requests.open);
}

} // namespace orv::app
