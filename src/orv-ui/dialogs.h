#pragma once
/// The system's native file dialogs. On Linux they are zenity's, started
/// with an argument list (never through a shell); on Windows the system's
/// own. Each call blocks the calling (main) thread until the user answers,
/// like a native modal dialog; no frame is drawn meanwhile.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::ui {

/// A choice in the dialog's file-type list: a name and the extensions it
/// shows, without the dot ("mxf"); "*" shows every file.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct OpenFileDialog {
    std::string title;
    std::vector<FileFilter> filters;                ///< The first is selected at first.
    bool multiple = false;                          ///< Several files may be chosen.
    std::optional<std::filesystem::path> directory; ///< Where it opens.
};

/// A save dialog: the file name proposed in `directory`; the dialog itself
/// asks before an existing file is replaced.
struct SaveFileDialog {
    std::string title;
    std::vector<FileFilter> filters;                ///< The first is selected at first.
    std::optional<std::filesystem::path> directory; ///< Where it opens.
    std::string file_name;                          ///< Proposed; may be empty.
};

/// Asks for one or more existing files. Returns the chosen paths in the
/// order the dialog gives them; empty when the user cancelled, or when no
/// dialog can be shown (the reason goes to the log).
std::vector<std::filesystem::path> pick_files(const OpenFileDialog& dialog);

/// `pick_files` for one file.
std::optional<std::filesystem::path> pick_file(const OpenFileDialog& dialog);

/// Asks where to save; none when cancelled or impossible (the reason goes
/// to the log).
std::optional<std::filesystem::path> save_file(const SaveFileDialog& dialog);

/// Asks for a folder; none when cancelled or impossible.
std::optional<std::filesystem::path> pick_folder(std::string_view title,
                                                 const std::optional<std::filesystem::path>& directory = {});

/// The argument list handed to zenity for `dialog`, and the paths in its
/// answer (one per line, or separated by `separator`). For tests.
std::vector<std::string> zenity_open_arguments(const OpenFileDialog& dialog);
std::vector<std::string> zenity_save_arguments(const SaveFileDialog& dialog);
std::vector<std::filesystem::path> parse_zenity_answer(std::string_view output);

} // namespace orv::ui
