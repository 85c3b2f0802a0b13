// The dispatcher: every `Action` applied to the App or its session, with
// the status messages that report the outcome.

#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "orv-app/app.h"
#include "orv-app/app/frame_logic.h"
#include "orv-app/speed_text.h"
#include "orv-app/ui/caption_ui.h"
#include "orv-captions/hls/variants.h"

namespace orv::app {

namespace {

ui::OpenFileDialog media_file_dialog()
{
    ui::OpenFileDialog dialog;
    dialog.title = "Open media";
    dialog.filters.push_back(
        {"Media", {"mxf", "mov", "mp4", "m4v", "ts", "m2ts", "mts", "mpg", "mpeg", "m2v", "m3u8"}});
    // Lets a file with any other extension through, so the list above is a convenience and no
    // check. A file that cannot be opened ends as `media_error` in `open_media`.
    dialog.filters.push_back({"All files", {"*"}});
    return dialog;
}

std::string on_off(std::string_view what, bool on)
{
    return fmt::format("{} {}", what, on ? "on" : "off");
}

} // namespace

/// The application's own actions; the rest go to `PlaybackDispatch`.
struct AppDispatch {
    App& app;

    // ---- files and windows

    void operator()(const action::Open&)
    {
        // The dialog waits for its answer, so the frame stands still until it closes. A cancelled
        // dialog gives an empty list, and the open session stays as it is.
        const std::vector<std::filesystem::path> chosen = app.shell_->pick_files(media_file_dialog());
        if (!chosen.empty())
            app.open_media(chosen.front());
    }
    void operator()(const action::AddCaptionFiles& a)
    {
        if (!app.session)
            return;
        const std::vector<std::filesystem::path> chosen =
            app.shell_->pick_files(caption_ui::caption_file_dialog());
        // Cancelling a dialog opened from the Captions tab changes nothing. Cancelling one opened
        // from elsewhere still goes on: the loop adds no file, but the inspector opens on its
        // Captions tab.
        if (chosen.empty() && a.from_captions_tab)
            return;
        for (const std::filesystem::path& path : chosen)
            app.session->add_caption_file(path);
        app.inspector_open = true;
        app.inspector_tab = 1;
        // One past the last index of `tracks`, read after the files were added: with 3 tracks (0
        // to 2) this selects 3.
        app.selected_track = app.session->tracks.size();
    }
    void operator()(const action::OpenExport&)
    {
        if (!app.session)
            return app.set_status("Open a file first");
        app.open_export_window(app.selected_track);
    }
    void operator()(const action::OpenEmbed&)
    {
        if (!app.session)
            return app.set_status("Open a file first");
        app.open_embed_window(app.selected_track);
    }
    void operator()(const action::CloseMedia&) { app.close_media(); }
    void operator()(const action::ShowAbout&) { app.show_about = true; }
    void operator()(const action::ToggleShortcuts&) { app.show_shortcuts = !app.show_shortcuts; }
    void operator()(const action::ToggleControllerWindow&)
    {
        app.show_controller_window = !app.show_controller_window;
    }
    void operator()(const action::Escape&) { app.handle_escape(); }

    // ---- the main window

    void operator()(const action::Quit&) { app.shell_->close_window(); }
    void operator()(const action::ToggleFullscreen&)
    {
        // The App's own flag is flipped first and then sent to the shell. `handle_escape` reads
        // the same flag to decide whether there is a full screen to leave.
        app.fullscreen = !app.fullscreen;
        app.shell_->set_fullscreen(app.fullscreen);
    }
    void operator()(const action::Minimize&) { app.shell_->minimize_window(); }
    void operator()(const action::ToggleMaximize&)
    {
        // A shell that cannot tell its state counts as not maximized, so the action then
        // maximizes.
        app.shell_->set_maximized(!app.shell_->maximized().value_or(false));
    }
    void operator()(const action::SetTheme& a)
    {
        // Values above 2 fall back to 2, follow the system, so the cast below gets only 0, 1 or 2.
        app.theme = a.theme <= 2 ? a.theme : 2;
        app.shell_->set_theme(ui::ThemePreference(app.theme));
    }

    // ---- view options

    void operator()(const action::SetSafeArea& a)
    {
        app.safe_area = a.style;
        app.set_status(fmt::format("Safe area: {}", safe_area_name(a.style)));
    }
    void operator()(const action::CycleSafeArea&)
    {
        // Goes 0, 1, 2 and back to 0. A value outside that range also returns to 0.
        const uint8_t next = app.safe_area == 0 ? 1 : app.safe_area == 1 ? 2 : 0;
        // Sent through `handle_action` so that the status text is made in one place, by
        // `SetSafeArea`. The activity stamp is simply set a second time.
        app.handle_action(action::SetSafeArea{next});
    }
    void operator()(const action::ToggleCenterCut&)
    {
        app.center_cut = !app.center_cut;
        app.set_status(on_off("4:3 centre cut", app.center_cut));
    }
    void operator()(const action::ToggleOutline&)
    {
        app.program_outline = !app.program_outline;
        app.set_status(on_off("Program outline", app.program_outline));
    }
    void operator()(const action::ToggleInspector&) { app.inspector_open = !app.inspector_open; }
    void operator()(const action::ToggleTimeline&) { app.timeline_open = !app.timeline_open; }
    void operator()(const action::ShowInspectorTab& a)
    {
        // Opened as well, since the chosen tab could not be seen in a closed inspector.
        app.inspector_open = true;
        app.inspector_tab = a.tab;
    }

    // ---- SDI output

    void operator()(const action::SelectSdiDevice& a) { app.start_sdi_output(a.device); }
    void operator()(const action::ToggleSdi&)
    {
        // A running engine means that the toggle stops output; passing no device is how
        // `start_sdi_output` is told to stop without starting again.
        if (app.sdi_engine)
            return app.start_sdi_output(std::nullopt);
        const std::vector<SdiPlayoutDevice> devices = app.sdi_devices();
        if (devices.empty())
            return app.set_status("No Blackmagic or AJA SDI output found");
        // The first listed device is the fallback; the remembered one replaces it only if it is
        // still listed. With devices 7 and 9, a remembered 9 gives 9, while a remembered 4, no
        // longer present, gives 7.
        uint64_t chosen = devices.front().device.id;
        if (app.prefs.sdi_device) {
            for (const SdiPlayoutDevice& listed : devices) {
                if (listed.device.id == uint64_t(*app.prefs.sdi_device))
                    chosen = listed.device.id;
            }
        }
        app.start_sdi_output(chosen);
    }
    void operator()(const action::SetSdiMode& a)
    {
        app.sdi_options.mode_kind = a.kind;
        app.sdi_options.mode_code = a.code;
        // Written here because `sync_prefs` does not copy the SDI options; without this line the
        // choice would be lost at the next start. Only kind 1 keeps its code in the text, any
        // other kind is stored as "auto".
        app.prefs.sdi_mode = a.kind == 1 ? sdi_mode_text({a.kind, a.code}) : "auto";
        app.send_sdi_options();
    }
    void operator()(const action::ToggleSdiCaptions&)
    {
        app.sdi_options.captions = !app.sdi_options.captions;
        // `sync_prefs` does not cover this switch either, so both copies are changed together:
        // `sdi_options` for the running engine and `prefs` for the next start.
        app.prefs.sdi_captions = app.sdi_options.captions;
        app.send_sdi_options();
        app.set_status(on_off("SDI captions", app.sdi_options.captions));
    }
    void operator()(const action::ToggleSdiTimecode&)
    {
        app.sdi_options.timecode = !app.sdi_options.timecode;
        app.prefs.sdi_timecode = app.sdi_options.timecode;
        app.send_sdi_options();
        app.set_status(on_off("SDI timecode", app.sdi_options.timecode));
    }
    void operator()(const action::ToggleSdiBurnCaptions&)
    {
        // Flipped in `prefs` directly, so the next save stores it with no further step.
        app.prefs.sdi_burn_captions = !app.prefs.sdi_burn_captions;
        app.set_status(app.prefs.sdi_burn_captions ? "Captions burned into SDI" : "SDI caption burn-in off");
    }
    void operator()(const action::ToggleSdiBurnGuides&)
    {
        app.prefs.sdi_burn_guides = !app.prefs.sdi_burn_guides;
        app.set_status(app.prefs.sdi_burn_guides ? "Safe areas burned into SDI"
                                                 : "SDI safe-area burn-in off");
    }

    // ---- the jog controller

    void operator()(const action::ToggleController&)
    {
        // Whether a reader exists is itself the on or off state. It is read before
        // `spawn_shuttle_thread`, which changes it.
        const bool enabled = !app.controller.has_value();
        app.spawn_shuttle_thread(enabled);
        app.prefs.controller_enabled = enabled;
        app.set_status(on_off("Shuttle controller", enabled));
    }
};

/// The actions that need the open session; `App::handle_playback_action`
/// calls this only with one.
struct PlaybackDispatch {
    App& app;
    // Refers to the value inside `App::session`, so it is valid only as long as that optional is
    // neither reset nor replaced while the action runs.
    Session& s;
    // Taken once per action, so that the calls one handler makes share the same instant.
    Instant now;

    void pause_and_seek(uint64_t frame)
    {
        // Paused before the seek, as in `navigate_cue` and `navigate_dropout`. From then on
        // `position` reads the session's target and not the playing frame.
        s.pause();
        s.seek(frame, now);
    }

    void operator()(const action::PlayPause&) { s.toggle_play(now); }
    // The count may stand for several movements: `drain_controller` adds up the jog steps of one
    // frame, so +1, +1 and -1 arrive here as a single step of 1.
    void operator()(const action::Step& a) { s.step(a.frames); }
    void operator()(const action::HoldKey& a)
    {
        // The first step is made at once, so a short tap moves one frame. The key is then
        // remembered with its time, from which `follow_held_key` works out when holding it turns
        // into play.
        s.step(a.direction);
        app.held_key = HeldKey{now, a.direction, false};
    }
    void operator()(const action::Slow& a)
    {
        const SpeedChange change = s.slow_motion(a.direction, now);
        app.set_status(change.applied ? speed_text(change.speed) : "At the first frame");
    }
    void operator()(const action::Shuttle& a)
    {
        // Both values are read before `shuttle`, which may change them; they tell below whether
        // anything new happened.
        const bool was_playing = s.playing();
        const double before = s.speed;
        const SpeedChange change = s.shuttle(a.ring, now);
        if (change.applied) {
            // No message when play goes on at the same speed, so repeated ring positions do not
            // keep renewing the status. Starting from rest is reported even if the speed equals
            // the one before.
            if (!(was_playing && change.speed == before))
                app.set_status(speed_text(change.speed));
        } else if (a.ring > 0) {
            app.set_status("At the last frame");
        } else if (a.ring < 0) {
            app.set_status("At the first frame");
        }
    }
    void operator()(const action::Cue& a) { app.navigate_cue(a.direction); }
    void operator()(const action::Skip& a)
    {
        s.skip_seconds(a.seconds, now);
        app.set_status(skip_text(a.seconds));
    }
    void operator()(const action::First&) { pause_and_seek(0); }
    void operator()(const action::Last&)
    {
        // Without a known last frame the action does nothing and play goes on.
        if (s.last_frame)
            pause_and_seek(*s.last_frame);
    }
    // Does not pause first, unlike `First`, `Last` and `GoToFrame`.
    void operator()(const action::Seek& a) { s.seek(a.frame, now); }
    void operator()(const action::GoToFrame& a)
    {
        pause_and_seek(a.frame);
        app.set_status(fmt::format("Go to {}", s.timecode_text(a.frame)));
    }
    void operator()(const action::GoToTimecode&)
    {
        app.shell_->open_timecode_entry(s.timecode_text(app.position()));
    }
    void operator()(const action::ScrubStart& a)
    {
        // Must be read before the pause. It travels in the `ScrubDrag`, so that `ScrubEnd` knows
        // whether to resume.
        const bool was_playing = s.playing();
        if (was_playing)
            s.pause();
        app.scrub = ScrubDrag{a.frame, was_playing};
        s.seek_coalesced(a.frame, now);
    }
    void operator()(const action::ScrubMove& a)
    {
        // A move without a drag still seeks, but leaves nothing for `ScrubEnd` to finish.
        if (app.scrub)
            app.scrub->frame = a.frame;
        s.seek_coalesced(a.frame, now);
    }
    void operator()(const action::ScrubEnd&)
    {
        // Takes the drag and empties `app.scrub` in one step, so a second `ScrubEnd` finds none
        // and returns.
        const std::optional<ScrubDrag> drag = std::exchange(app.scrub, std::nullopt);
        if (!drag)
            return;
        // Settles on the last frame the drag reached, then resumes if it interrupted play. Started
        // at 100 while playing and moved to 250, the drag goes to 250 and plays on. The toggle
        // starts play because `ScrubStart` paused it.
        s.go_to_frame(drag->frame, now);
        if (drag->was_playing)
            s.toggle_play(now);
    }
    void operator()(const action::SelectCaption& a) { app.select_caption(a.choice); }
    void operator()(const action::CycleCaption&)
    {
        app.select_caption(next_caption_choice(s.caption_choices(), s.caption_choice));
    }
    void operator()(const action::SetDeinterlace& a)
    {
        app.set_deinterlace(media::deinterlace_mode_from_byte(a.mode));
    }
    void operator()(const action::CycleDeinterlace&)
    {
        // The same rule as in `sync_prefs`: a saved mode wins over the player's own. The cycle
        // thus goes on from the mode that would be stored.
        const media::DeinterlaceMode current =
            s.saved_deinterlace ? *s.saved_deinterlace : s.player.deinterlace_mode();
        app.set_deinterlace(next_deinterlace(current));
    }
    void operator()(const action::SetFieldView& a)
    {
        // Bytes past the last enumerator are ignored and not clamped, so the cast never makes a
        // `FieldView` without a name.
        if (a.mode <= uint8_t(FieldView::Bottom))
            app.set_field_view(FieldView(a.mode));
    }
    void operator()(const action::CycleFieldView&) { app.set_field_view(next_field_view(s.field_view)); }
    void operator()(const action::ToggleMute&)
    {
        s.toggle_mute();
        if (s.audio)
            app.set_status(s.audio->is_muted() ? "Muted" : "Sound on");
    }
    void operator()(const action::ToggleScrubAudio&)
    {
        s.scrub_audio = !s.scrub_audio;
        app.set_status(on_off("Scrub audio", s.scrub_audio));
    }
    void operator()(const action::SetVolume& a)
    {
        if (!s.audio)
            return;
        s.audio->set_volume(a.volume);
        // Raising the volume of muted sound also unmutes it, while setting it to 0 leaves the mute
        // as it was.
        if (s.audio->is_muted() && a.volume > 0)
            s.audio->set_muted(false);
    }
    void operator()(const action::SelectAudio& a)
    {
        s.select_audio_choice(a.index);
        // The scan belonged to the programme chosen before, so its result must not stand beside
        // the new one.
        s.loudness_scan.reset();
        if (a.index < s.audio_choices.size())
            app.set_status(fmt::format("Programme: {}", s.audio_choices[a.index].label));
    }
    void operator()(const action::SelectVariant& a)
    {
        // On failure the handler leaves with the error text before the texture is released, so the
        // picture shown stays in place.
        auto switched = s.switch_hls_variant(a.index, now);
        if (!switched)
            return app.set_status(switched.error());
        app.release_video_texture();
        // The variant's sound may have found the device still held by the
        // variant before it.
        app.retry_session_audio(true);
        // The session now plays the chosen variant.
        if (app.session && app.session->hls) {
            // Read after the switch, so `played` names the variant now in use and not the index
            // that was asked for. The range check guards the lookup of its label.
            const HlsState& hls = *app.session->hls;
            if (hls.played < hls.master.variants.size())
                app.set_status(fmt::format("Quality: {}",
                                           captions::hls::variant_label(hls.master.variants[hls.played])));
        }
    }
    void operator()(const action::Dropout& a) { app.navigate_dropout(a.direction); }
};

namespace {

// True when `AppDispatch` has a call operator that accepts `T`. Routing follows from the overloads
// alone: adding an operator to one of the two structs is enough to send an action there.
template <typename T>
constexpr bool is_app_action = std::is_invocable_v<AppDispatch&, const T&>;
template <typename T>
constexpr bool is_playback_action = std::is_invocable_v<PlaybackDispatch&, const T&>;

/// Every action is handled, by exactly one of the two dispatchers.
template <typename Variant>
struct EveryActionHandled;
template <typename... T>
struct EveryActionHandled<std::variant<T...>> {
    // For two bools `!=` is an exclusive or: an action handled by neither struct (false, false) or
    // by both (true, true) makes the whole fold false.
    static constexpr bool value = ((is_app_action<T> != is_playback_action<T>)&&...);
};
// A new alternative in `Action` without a handler stops the build here, where
// `handle_playback_action` would otherwise skip it silently.
static_assert(EveryActionHandled<Action>::value);

} // namespace

void App::handle_action(const Action& action)
{
    // Stamped before the dispatch, so an action that does nothing for want of a session still
    // counts as activity.
    last_activity = now();
    std::visit(
        [&](const auto& a) {
            // Has to be `if constexpr`: the branch not taken is discarded for each type, and
            // `AppDispatch` has no operator for a playback action, so a plain `if` would not
            // compile. In the other branch `a` is turned back into an `Action`, which is visited
            // again.
            if constexpr (is_app_action<std::decay_t<decltype(a)>>)
                AppDispatch{*this}(a);
            else
                handle_playback_action(a);
        },
        action);
}

void App::handle_playback_action(const Action& action)
{
    // `PlaybackDispatch` and the helpers it calls use the session without testing it; this is the
    // check they rely on.
    if (!session)
        return;
    std::visit(
        [&](const auto& a) {
            if constexpr (is_playback_action<std::decay_t<decltype(a)>>)
                PlaybackDispatch{*this, *session, now()}(a);
        },
        action);
}

uint64_t App::position() const
{
    // Needs an open session. While paused, navigation starts from the target, so the next jump is
    // measured from where the transport is meant to be.
    return session->playing() ? session->current_frame() : session->target;
}

void App::select_caption(const std::optional<CaptionChoice>& choice)
{
    session->caption_choice = choice;
    // Without this flag `sync_prefs` leaves the stored caption preference alone, so only a choice
    // made through here is remembered.
    session->choice_set_by_user = true;
    set_status(fmt::format("Captions: {}", session->caption_label(choice)));
}

void App::set_deinterlace(media::DeinterlaceMode mode)
{
    session->set_deinterlace(mode);
    set_status(fmt::format("Deinterlace: {}", deinterlace_name(mode)));
}

void App::set_field_view(FieldView mode)
{
    session->set_field_view(mode);
    set_status(std::string(field_view_name(mode)));
}

void App::navigate_cue(int8_t direction)
{
    if (!session->caption_choice)
        return set_status("Captions are off");
    // Kept in a local because `rows` below refers into it.
    const ChoiceCues cues = session->cues_for_choice(*session->caption_choice);
    if (std::holds_alternative<CuesReading>(cues))
        return set_status("Captions are still loading");
    if (const CuesMessage* message = std::get_if<CuesMessage>(&cues))
        return set_status(message->text);
    // `std::get` throws on any other alternative, so the two tests above must come first. The rows
    // may be null as well as empty, and both mean that there is nothing to go to.
    const CueRows& rows = std::get<CueRows>(cues);
    if (!rows || rows->empty())
        return set_status("No captions on this channel");
    const std::optional<caption_ui::AdjacentCue> found =
        caption_ui::adjacent_cue(*rows, position(), direction);
    if (!found)
        return set_status(direction > 0 ? "No more captions after here" : "No captions before here");
    session->pause();
    session->seek(found->frame, now());
    // Shows the place among all cues and the time, such as "Caption 3/120" followed by the
    // timecode of the frame sought.
    set_status(fmt::format("Caption {}/{} \u00b7 {}", found->number, rows->size(),
                           session->timecode_text(found->frame)));
}

void App::navigate_dropout(int8_t direction)
{
    const std::optional<FoundDropout> found = session->find_dropout(position(), direction);
    if (!found) {
        // Tells a file without any dropouts from one that merely has none further in this
        // direction.
        if (session->dropout_list().empty())
            return set_status("No dropouts found");
        return set_status(direction > 0 ? "No more dropouts after here" : "No dropouts before here");
    }
    session->pause();
    session->seek(found->frame, now());
    set_status(fmt::format("Dropout {}/{} \u00b7 {} \u00b7 {}", found->number, found->count, found->label,
                           session->timecode_text(found->frame)));
}

void App::handle_escape()
{
    // One press closes one thing, the first open one in this order; full screen is left only when
    // none of these windows is open.
    if (show_shortcuts) {
        show_shortcuts = false;
    } else if (export_window.open) {
        // Only hides the window; nothing here cancels a job it has started.
        export_window.open = false;
    } else if (embed_window.open) {
        embed_window.open = false;
    } else if (show_about) {
        // Drawn before the job windows, so under them when both are open.
        show_about = false;
    } else if (fullscreen) {
        fullscreen = false;
        shell_->set_fullscreen(false);
    }
}

void App::close_media()
{
    // Must come before the reset: volume, field view, caption choice and the other session
    // settings are read from the open session and would keep their older values in `prefs`.
    sync_prefs();
    // The session lets go of SDI output while it still exists; the engine itself belongs to the
    // App and is not stopped here.
    if (session)
        session->attach_sdi(std::nullopt, now());
    session.reset();
    release_video_texture();
}

void App::apply_actions(ActionQueue& actions)
{
    // Handlers are given the action but not the queue, so the vector cannot grow under this loop.
    // Each action sees what the ones before it changed: after a `CloseMedia`, a queued `Step`
    // finds no session and does nothing.
    for (const Action& action : actions)
        handle_action(action);
    actions.clear();
}

} // namespace orv::app
