// File dialogs on Windows. The Windows build of the toolkit comes later; it
// will show the system's common item dialog (IFileOpenDialog) with the
// filters given. Until then no dialog opens and the caller sees a cancel.

#include "orv-ui/dialogs.h"
#include "orv-ui/context_impl.h"

namespace orv::ui {

std::vector<std::filesystem::path> pick_files(const OpenFileDialog& /*dialog*/)
{
    detail::log_message("file dialogs are not available in this build");
    return {};
}

std::optional<std::filesystem::path> save_file(const SaveFileDialog& /*dialog*/)
{
    detail::log_message("file dialogs are not available in this build");
    return std::nullopt;
}

std::optional<std::filesystem::path> pick_folder(std::string_view /*title*/,
                                                 const std::optional<std::filesystem::path>& /*directory*/)
{
    detail::log_message("file dialogs are not available in this build");
    return std::nullopt;
}

} // namespace orv::ui
