#pragma once
/// The cue table of the inspector's Captions tab: every cue of one caption
/// channel of one caption track, with search, follow, copy and a
/// double-click that goes to the cue.
///
/// Main thread only, inside the Captions tab.

#include <cstdint>

namespace orv::ui {
class Ui;
}

namespace orv::app {
class Session;
}

namespace orv::app::cue_table {

/// Draws the table of caption track `track` (0 the media's own captions, k
/// the k-th caption file) into `ui`.
void show(ui::Ui& ui, Session& session, uint64_t track);

} // namespace orv::app::cue_table
