#pragma once
/// The inspector: the side panel at the right of the main window with the
/// Overview, Captions, Audio, Loudness and MediaInfo tabs of the open file.
/// It keeps no state of its own: it reads and changes the session and the
/// three values the App lends it, and at most one command leaves it, the
/// request to open the Export or the Embed window.
///
/// Main thread only, once per drawn frame while the inspector is open and a
/// session exists.

#include <cstdint>
#include <optional>
#include <string>

#include "orv-app/action.h"

namespace orv::ui {
class Ui;
}

namespace orv::app {
class Session;
}

namespace orv::app::loudness_ui {
class ReportDesk;
}

namespace orv::app::inspector {

/// Draws the tab strip and the selected tab (`tab`: 0 Overview, 1 Captions,
/// 2 Audio, 3 Loudness, 4 MediaInfo) into `ui`. `selected_track` is the
/// caption track the Captions tab works on (0 the media's own, k the k-th
/// caption file); `offset_text` the offset being typed there. Returns the
/// Captions tab's Export or Embed request, if one was clicked.
/// The Loudness tab saves its reports through `reports` (the App's save
/// dialog and status line); none: the system's dialog, failures on the
/// standard error stream only.
std::optional<Action> show(ui::Ui& ui, Session& session, uint8_t& tab, uint64_t& selected_track,
                           std::optional<std::string>& offset_text,
                           loudness_ui::ReportDesk* reports = nullptr);

} // namespace orv::app::inspector
