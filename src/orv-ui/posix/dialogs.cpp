// File dialogs on Linux: zenity, started with an argument list.

#include <fmt/format.h>

#include "lum-platform/process.h"
#include "orv-ui/context_impl.h"
#include "orv-ui/dialogs.h"

namespace orv::ui {

namespace {

/// zenity's exit codes: 0 chosen, 1 cancelled (or closed); others are errors.
constexpr int kZenityChosen = 0;
constexpr int kZenityCancelled = 1;

std::vector<std::filesystem::path> run_zenity(const std::vector<std::string>& args)
{
    // Looked up first so that a missing program gets a message of its own instead of a general
    // start failure.
    if (!lum::platform::find_program("zenity")) {
        detail::log_message("cannot show the file dialog: zenity is not installed");
        return {};
    }
    auto out = lum::platform::run_process("zenity", args);
    if (!out) {
        detail::log_message(fmt::format("cannot show the file dialog: {}", out.error().text));
        return {};
    }
    // Cancelling is an ordinary answer, so it gives an empty list without a log message; other
    // non-zero codes are logged below.
    if (out->exit_code == kZenityCancelled)
        return {};
    if (out->exit_code != kZenityChosen) {
        detail::log_message(
            fmt::format("the file dialog failed (zenity exit code {}): {}", out->exit_code, out->err));
        return {};
    }
    return parse_zenity_answer(out->out);
}

} // namespace

// An empty list means either that the user cancelled or that the dialog failed; the difference
// shows only in the log.
std::vector<std::filesystem::path> pick_files(const OpenFileDialog& dialog)
{
    return run_zenity(zenity_open_arguments(dialog));
}

std::optional<std::filesystem::path> save_file(const SaveFileDialog& dialog)
{
    std::vector<std::filesystem::path> chosen = run_zenity(zenity_save_arguments(dialog));
    if (chosen.empty())
        return std::nullopt;
    return chosen.front();
}

std::optional<std::filesystem::path> pick_folder(std::string_view title,
                                                 const std::optional<std::filesystem::path>& directory)
{
    // The option and its value travel as one argument in the list, so a title with spaces or
    // quotes needs no escaping.
    std::vector<std::string> args{"--file-selection", "--directory"};
    if (!title.empty())
        args.push_back("--title=" + std::string(title));
    if (directory) {
        // Appending an empty component adds the trailing separator: `/data` becomes `/data/`,
        // which zenity takes as the folder to open in, not as an entry to preselect in `/`.
        std::u8string dir = (*directory / "").u8string();
        args.push_back("--filename=" + std::string(dir.begin(), dir.end()));
    }
    std::vector<std::filesystem::path> chosen = run_zenity(args);
    if (chosen.empty())
        return std::nullopt;
    return chosen.front();
}

} // namespace orv::ui
