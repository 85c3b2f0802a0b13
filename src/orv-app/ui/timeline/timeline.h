#pragma once
/// The audio timeline: the panel along the bottom of the main window with
/// one waveform lane per audio channel under a time ruler, the playhead and
/// the dropouts. It zooms and scrolls in time, seeks on a click, scrubs on
/// a drag and steps from dropout to dropout.
///
/// Main thread only, once per drawn frame while the timeline is open, a
/// session exists and the window is not full screen. Commands are only
/// queued; the App applies them after every panel is drawn.

#include <optional>
#include <vector>

#include "orv-app/action.h"
#include "orv-app/app/state.h"

namespace orv::ui {
class Ui;
}

namespace orv::app {
class Session;
}

namespace orv::app::timeline {

/// Draws the panel's contents into `ui`. `view` is the App's timeline view;
/// `scrub` the seek-bar drag in progress, if any; commands go to `actions`.
void show(ui::Ui& ui, Session& session, TimelineView& view, const std::optional<ScrubDrag>& scrub,
          std::vector<Action>& actions);

} // namespace orv::app::timeline
