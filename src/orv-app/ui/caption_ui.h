#pragma once
/// The caption-file dialog of the Captions tab and of "Add caption files":
/// the system's open-file dialog, several files at once, over the caption
/// formats the program reads.

#include <filesystem>
#include <vector>

#include "orv-ui/dialogs.h"

namespace orv::app::caption_ui {

/// The dialog: "Caption files" (every caption-file extension) first, then
/// "All files".
ui::OpenFileDialog caption_file_dialog();

/// Shows `caption_file_dialog` and waits: the chosen paths in the dialog's
/// order, empty when the operator cancels. Blocks the main thread.
std::vector<std::filesystem::path> pick_caption_file();

} // namespace orv::app::caption_ui
