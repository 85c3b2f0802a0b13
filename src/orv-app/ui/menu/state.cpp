// What the menus read of the application and its session, gathered into the
// plain state records that the menu tables are built from.

#include "orv-app/app.h"
#include "orv-app/ui/menu/menu.h"
#include "orv-app/ui/menu/sdi_menu.h"
#include "orv-captions/hls/variants.h"

namespace orv::app::menu {

// Accepts null for no open file: the result then has its default values apart from the panels.
CaptionsState captions_state(const Session* session)
{
    CaptionsState state;
    // Set before the early return, so the menu knows the window's panels even when no file is
    // open.
    state.panels = kWindowPanels;
    if (!session)
        return state;
    state.media_open = true;
    state.current = session->caption_choice;
    for (const std::optional<CaptionChoice>& choice : session->caption_choices()) {
        // An empty choice gets a row and a label too, but there is nothing to look up for it, so
        // its caption flag stays false.
        CaptionOption option{choice, session->caption_label(choice), false};
        if (choice)
            option.has_captions = session->choice_has_captions(*choice);
        state.options.push_back(std::move(option));
    }
    return state;
}

PictureState picture_state(const App& app)
{
    PictureState state;
    // The overlay settings belong to the application and are filled in with or without a session;
    // field view and deinterlacing need an open file.
    state.safe_area = app.safe_area;
    state.center_cut = app.center_cut;
    state.program_outline = app.program_outline;
    if (const Session* session = app.session ? &*app.session : nullptr) {
        state.media_open = true;
        state.field_view = static_cast<uint8_t>(session->field_view);
        state.deinterlace = shown_deinterlace(session->saved_deinterlace, session->player.deinterlace_mode());
    }
    return state;
}

AudioState audio_state(const Session* session)
{
    AudioState state;
    state.panels = kWindowPanels;
    if (!session)
        return state;
    state.media_open = true;
    state.has_player = session->audio.has_value();
    // The player is an optional, so its presence is tested before it is read; without one the
    // state reports unmuted.
    state.muted = state.has_player && session->audio->is_muted();
    state.scrub_audio = session->scrub_audio;
    for (const auto& choice : session->audio_choices)
        state.programmes.push_back(choice.label);
    state.selected = session->audio_choice;
    return state;
}

QualityState quality_state(const Session* session)
{
    QualityState state;
    state.panels = kWindowPanels;
    // A media playlist has one variant and nothing to choose.
    if (!session || !session->hls || !session->hls->master.is_master)
        return state;
    const HlsState& hls = *session->hls;
    state.hls = true;
    state.played = hls.played;
    // A local list of the scan states, so its elements can be moved into the options below without
    // touching the scan itself.
    std::vector<captions::hls::VariantScan> scans = hls.scan.states();
    for (size_t i = 0; i < hls.master.variants.size(); ++i) {
        const captions::hls::HlsVariant& variant = hls.master.variants[i];
        VariantOption option{captions::hls::variant_label(variant), std::nullopt, std::nullopt};
        // A variant whose segments could not be had still gets a row, carrying the error, so the
        // rows keep the order and number of the playlist's variants.
        if (!variant.segments)
            option.problem = variant.segments.error();
        // Scans are matched to variants by index, and there may be fewer of them: with four
        // variants and two scans, the last two options have no scan.
        if (i < scans.size())
            option.scan = std::move(scans[i]);
        state.variants.push_back(std::move(option));
    }
    return state;
}

MainMenuState main_menu_state(const App& app)
{
    return MainMenuState{app.session.has_value(), app.inspector_open, app.timeline_open, app.fullscreen,
                         kWindowPanels};
}

// Returns one builder per submenu, and each gathers its state only when called. The builders hold
// a pointer into the application's session and a reference to the application, so they must not be
// kept after either is replaced or destroyed. They are given by position and must follow the
// member order of the result type.
MainMenuContents main_menu_contents(const App& app)
{
    const Session* session = app.session ? &*app.session : nullptr;
    return MainMenuContents{
        [session] { return playback_menu(session && session->playing()); },
        [session] { return captions_menu(captions_state(session)); },
        [session] { return quality_menu(quality_state(session)); },
        [&app] { return picture_menu(picture_state(app)); },
        [session] { return audio_menu(audio_state(session)); },
        [&app] { return theme_menu(app.theme); },
        [&app] { return controller_menu(controller_state(app)); },
        [&app] { return sdi_menu(sdi_state(app)); },
    };
}

ControllerMenuState controller_state(const App& app)
{
    return ControllerMenuState{controller_status_text(app.controller_status), app.controller.has_value()};
}

} // namespace orv::app::menu
