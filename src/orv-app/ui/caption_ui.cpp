/*
 * Builds the open-file dialog for caption files and runs it, returning the chosen paths. The
 * extension filter comes from the sidecar library, so no list is kept here.
 */
#include "orv-app/ui/caption_ui.h"

#include "orv-captions/sidecar/kinds.h"

namespace orv::app::caption_ui {

ui::OpenFileDialog caption_file_dialog()
{
    ui::OpenFileDialog dialog;
    dialog.title = "Add caption files";
    dialog.multiple = true;
    dialog.filters.push_back({"Caption files", captions::sidecar::dialog_extensions()});
    dialog.filters.push_back({"All files", {"*"}});
    return dialog;
}

std::vector<std::filesystem::path> pick_caption_file()
{
    return ui::pick_files(caption_file_dialog());
}

} // namespace orv::app::caption_ui
