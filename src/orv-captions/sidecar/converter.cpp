/*
 * Converts a caption file by running an external program and reading the project file it writes.
 * `convert_with_quilltool` finds the program through `locate` and hands it to `convert_with`,
 * which makes a temporary folder, runs the program, loads its output and passes the text to
 * `parse_caption_project`. A step that fails ends the conversion with a message; a run that was
 * killed or left no usable text also quotes the program through `failure_detail`.
 */
#include "orv-captions/sidecar/converter.h"

#include <atomic>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "lum-platform/environment.h"
#include "lum-platform/files.h"
#include "lum-platform/library.h"
#include "lum-platform/private_dir.h"
#include "orv-captions/project/caption_project.h"

namespace orv::captions::converter {

namespace {

#if defined(_WIN32)
constexpr std::string_view kProgramFileName = "quilltool.exe";
#else
constexpr std::string_view kProgramFileName = "quilltool";
#endif

/// Where the maker's installer puts the program, below some ancestor of
/// the running program's folder.
constexpr std::string_view kInstallFolders[] = {"tessel", "bin", "quilldir", "windows", "x64"};

/// Whether the path's metadata can be read.
bool metadata_readable(const std::filesystem::path& path)
{
    // The `error_code` overload reports an unreadable path as false instead of throwing. Only
    // existence is tested, so a folder of that name passes too.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::status(path, error)) && !error;
}

std::optional<std::string> first_line_with_text(std::string_view bytes)
{
    const std::string text = lossy_utf8(bytes);
    for (const std::string_view line : lum::split_lines(text))
        if (const std::string_view trimmed = lum::trim(line); !trimmed.empty())
            return std::string(trimmed);
    return std::nullopt;
}

} // namespace

std::string_view program_file_name()
{
    return kProgramFileName;
}

std::optional<std::filesystem::path> locate_in(const std::optional<std::string>& environment,
                                               const std::optional<std::filesystem::path>& program_folder)
{
    // A wrong value is not skipped in favour of an installed copy; it shows up when `run` tries to
    // start it.
    if (environment)
        return lum::platform::path_from_utf8(*environment);
    if (!program_folder)
        return std::nullopt;
    if (std::filesystem::path beside = *program_folder / kProgramFileName; metadata_readable(beside))
        return beside;
    // From /opt/app the folders tried are /opt/app, /opt and /, so the nearest installation wins.
    for (std::filesystem::path folder = *program_folder;; folder = folder.parent_path()) {
        std::filesystem::path candidate = folder;
        for (const std::string_view part : kInstallFolders)
            candidate /= part;
        candidate /= kProgramFileName;
        if (metadata_readable(candidate))
            return candidate;
        // The parent of a root is the root itself and that of a one-part relative path is empty;
        // without both tests the loop might not end. They follow the lookup so that the topmost
        // folder is searched too.
        if (folder == folder.parent_path() || folder.parent_path().empty())
            return std::nullopt;
    }
}

std::optional<std::filesystem::path> locate()
{
    const std::optional<std::string> environment = lum::platform::environment_variable(kEnvironmentVariable);
    std::optional<std::filesystem::path> folder;
    if (const auto executable = lum::platform::executable_path())
        folder = executable->parent_path();
    return locate_in(environment, folder);
}

lum::Result<lum::platform::ProcessOutput, std::string> run(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args,
                                                           const std::atomic<bool>* cancel)
{
    auto output = lum::platform::run_process(lum::platform::utf8_path(program), args, {.cancel = cancel});
    if (!output)
        return lum::fail("quilltool: " + output.error().text);
    return std::move(*output);
}

bool ended_by_signal(const lum::platform::ProcessOutput& output)
{
    return output.exit_code == -1;
}

std::string lossy_utf8(std::string_view bytes)
{
    if (lum::is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    // `next_code_point` advances `pos`, so the loop has no step of its own.
    for (size_t pos = 0; pos < bytes.size();)
        lum::append_utf8(out, lum::next_code_point(bytes, pos));
    return out;
}

std::string failure_detail(const lum::platform::ProcessOutput& output)
{
    // Blank lines do not count: an error stream of only white space falls through to standard
    // output, and "\n bad header\n" gives ": bad header".
    auto line = first_line_with_text(output.err);
    if (!line)
        line = first_line_with_text(output.out);
    return line ? ": " + *line : std::string();
}

} // namespace orv::captions::converter

namespace orv::captions::sidecar {

namespace {

/// Numbers the conversions of this process, so that names never repeat.
std::atomic<uint64_t> g_conversion_counter{0};

std::string output_name()
{
    // The atomic increment gives conversions on different threads different numbers, and the
    // process id separates running processes.
    return fmt::format("orv-{}-{}.brdproj", lum::platform::current_process_id(), g_conversion_counter++);
}

} // namespace

lum::Result<SidecarCaptions, std::string> convert_with(const std::filesystem::path& program,
                                                       const std::filesystem::path& caption_path,
                                                       std::string_view label, FormatFamily family)
{
    // Owns the folder, so it must stay in scope until the output has been read; early returns
    // clean up as well.
    auto folder = lum::platform::PrivateDirectory::create_temporary("orv-convert-");
    if (!folder)
        return lum::fail("temporary folder: " + folder.error().text);
    const std::filesystem::path output = folder->path() / output_name();

    const auto run = TRY(converter::run(
        program, {"-S", lum::platform::utf8_path(caption_path), "-T", lum::platform::utf8_path(output)}));
    // Tested before the output is read, because a killed program may leave a half-written project.
    if (converter::ended_by_signal(run))
        return lum::fail("quilltool was ended by a signal" + converter::failure_detail(run));

    auto text = lum::platform::read_text_file(output);
    // The text is already in memory, so a failed removal does not fail the conversion.
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    if (!text || !lum::is_valid_utf8(*text))
        return lum::fail("quilltool could not read the file" + converter::failure_detail(run));
    // Passes the source file's path, not the output's, which is gone by the time the caller gets
    // the record.
    return parse_caption_project(caption_path, label, family, *text);
}

lum::Result<SidecarCaptions, std::string> convert_with_quilltool(const std::filesystem::path& caption_path,
                                                                 std::string_view label, FormatFamily family)
{
    const auto program = converter::locate();
    if (!program)
        return lum::fail(std::string("quilltool not found (set ORV_QUILLTOOL)"));
    return convert_with(*program, caption_path, label, family);
}

} // namespace orv::captions::sidecar
