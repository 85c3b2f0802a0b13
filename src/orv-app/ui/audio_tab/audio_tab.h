#pragma once
/// The inspector's Audio tab: the programme being monitored, its volume and
/// output, and one meter column per channel with mute and solo.
///
/// Main thread only, inside the inspector.

namespace orv::ui {
class Ui;
}

namespace orv::app {
class Session;
}

namespace orv::app::audio_tab {

/// Draws the tab and applies the mute, solo, peak-reset and programme
/// requests collected while drawing it.
void show(ui::Ui& ui, Session& session);

} // namespace orv::app::audio_tab
