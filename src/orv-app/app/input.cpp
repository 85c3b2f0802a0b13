// Input to actions: dropped files, keys, user activity, and a held J or L
// key turned into play.

#include <span>

#include "orv-app/app.h"
#include "orv-app/app/frame_logic.h"
#include "orv-app/speed_text.h"
#include "orv-app/ui/shortcuts.h"

namespace orv::app {

void App::take_dropped_files(const std::vector<std::filesystem::path>& paths)
{
    if (paths.empty())
        return;
    // The split uses the session as it was before this drop, so captions dropped together with
    // media while no session is open are treated as media.
    const DroppedFiles dropped = split_dropped_files(paths, session.has_value());
    if (!dropped.media.empty())
        open_media(dropped.media.front());
    // The session is tested again because opening the media above may have changed it.
    if (dropped.captions.empty() || !session)
        return;
    for (const std::filesystem::path& path : dropped.captions)
        session->add_caption_file(path);
    inspector_open = true;
    inspector_tab = 1;
    selected_track = session->tracks.size();
}

void App::take_input(const ui::InputState& input, bool keyboard_taken, ActionQueue& actions)
{
    // A taken keyboard only withholds key events from the shortcuts; the controller, the activity
    // time and the held key are still handled.
    if (!keyboard_taken) {
        std::span<const ui::InputEvent> events(input.events);
        while (std::optional<Action> action = shortcuts::key_action(events))
            actions.push_back(*action);
    }
    drain_controller(actions);
    if (input.pointer.moved || input.pointer.any_down() || input.any_key_event())
        last_activity = now();
    follow_held_key(input);
}

void App::follow_held_key(const ui::InputState& input)
{
    if (!held_key)
        return;
    if (!session) {
        held_key.reset();
        return;
    }
    const ui::Key key = held_key->direction < 0 ? ui::Key::J : ui::Key::L;
    const ui::Modifiers& held = input.modifiers;
    // Releasing the key or adding one of these modifiers ends the hold. Playback is paused only if
    // this hold started it, so a short press leaves it alone.
    if (!input.key_down(key) || held.shift || held.alt || held.command) {
        if (held_key->started && session->playing())
            session->pause();
        held_key.reset();
        return;
    }
    const Instant t = now();
    if (!held_key->started && t - held_key->since >= kHoldToPlay) {
        const double speed = held_key->direction < 0 ? -1.0 : 1.0;
        if (session->set_speed(speed, t))
            set_status(speed_text(speed));
        // Set even when set_speed returns false, so one hold tries to start playback only once.
        held_key->started = true;
    }
    // Keeps frames coming while the key is down, so the hold time is checked without new input.
    shell_->request_repaint();
}

} // namespace orv::app
