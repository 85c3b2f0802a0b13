// The parts of the file dialogs that every system shares: zenity's command
// line and its answer (the Linux dialog; pure text, so tested everywhere).

#include <cctype>

#include "orv-ui/dialogs.h"

namespace orv::ui {

namespace {

/// A shell-style pattern for one extension in both letter cases, since
/// zenity matches patterns case-sensitively and media from other systems
/// often carry upper-case names ("CLIP.MXF").
std::string patterns_for(const std::string& extension)
{
    // The wildcard gets no "*." prefix, because "*.*" would miss names without a dot.
    if (extension == "*")
        return "*";
    std::string lower = extension;
    std::string upper = extension;
    // The cast to `uint8_t` matters: `std::tolower` and `std::toupper` are undefined for negative
    // values, which a plain `char` can hold for non-ASCII bytes.
    for (char& c : lower)
        c = char(std::tolower(uint8_t(c)));
    for (char& c : upper)
        c = char(std::toupper(uint8_t(c)));
    // An extension without letters has one spelling, so "001" gives "*.001", while "Mxf" gives
    // "*.mxf *.MXF".
    if (lower == upper)
        return "*." + lower;
    return "*." + lower + " *." + upper;
}

/// One "--file-filter=NAME | *.ext …" argument per filter, in order.
void add_filters(std::vector<std::string>& args, const std::vector<FileFilter>& filters)
{
    for (const FileFilter& filter : filters) {
        std::string spec = filter.name + " |";
        for (const std::string& extension : filter.extensions)
            spec += " " + patterns_for(extension);
        args.push_back("--file-filter=" + spec);
    }
}

} // namespace

std::vector<std::string> zenity_open_arguments(const OpenFileDialog& dialog)
{
    std::vector<std::string> args{"--file-selection"};
    if (!dialog.title.empty())
        args.push_back("--title=" + dialog.title);
    if (dialog.multiple) {
        args.push_back("--multiple");
        // One path per line is the form `parse_zenity_answer` splits.
        args.push_back("--separator=\n");
    }
    if (dialog.directory) {
        // Joining with "" ends the path in a separator ("/media" becomes "/media/"), so zenity
        // opens inside the folder instead of preselecting it in its parent.
        std::u8string dir = (*dialog.directory / "").u8string();
        args.push_back("--filename=" + std::string(dir.begin(), dir.end()));
    }
    add_filters(args, dialog.filters);
    return args;
}

std::vector<std::string> zenity_save_arguments(const SaveFileDialog& dialog)
{
    std::vector<std::string> args{"--file-selection", "--save", "--confirm-overwrite"};
    if (!dialog.title.empty())
        args.push_back("--title=" + dialog.title);
    if (dialog.directory || !dialog.file_name.empty()) {
        std::filesystem::path start = dialog.directory ? *dialog.directory / "" : std::filesystem::path();
        // `+=` appends the characters as they are, since the separator is already there: "/out/"
        // and "a.mxf" give "/out/a.mxf". With no directory the bare name remains, and with no name
        // the folder alone.
        start += std::filesystem::path(std::u8string(dialog.file_name.begin(), dialog.file_name.end()));
        std::u8string text = start.u8string();
        args.push_back("--filename=" + std::string(text.begin(), text.end()));
    }
    add_filters(args, dialog.filters);
    return args;
}

std::vector<std::filesystem::path> parse_zenity_answer(std::string_view output)
{
    std::vector<std::filesystem::path> paths;
    while (!output.empty()) {
        // Without a final newline `find` returns `npos`, so both clamps stop at the end: "a\nb"
        // yields "a", then "b".
        const size_t end = std::min(output.find('\n'), output.size());
        std::string_view line = output.substr(0, end);
        output.remove_prefix(std::min(end + 1, output.size()));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            paths.emplace_back(std::u8string(line.begin(), line.end()));
    }
    return paths;
}

std::optional<std::filesystem::path> pick_file(const OpenFileDialog& dialog)
{
    OpenFileDialog single = dialog;
    // Works on a copy, so a caller's `multiple` flag cannot bring back several paths.
    single.multiple = false;
    std::vector<std::filesystem::path> chosen = pick_files(single);
    if (chosen.empty())
        return std::nullopt;
    return chosen.front();
}

} // namespace orv::ui
