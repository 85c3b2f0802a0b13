#pragma once
/// The inspector's Loudness tab: the programme and standard choosers, the
/// live meter and the whole-file scan with its verdict and reports.
///
/// Main thread only, inside the inspector.

namespace orv::ui {
class Ui;
}

namespace orv::app {
class Session;
}

namespace orv::app::loudness_ui {

/// Draws the tab for a session that has an audio choice: its grid with the
/// standard row, then its body in a vertical scroll area.
void show(ui::Ui& ui, Session& session);

} // namespace orv::app::loudness_ui
