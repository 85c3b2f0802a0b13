#pragma once
/// The conversion program (quilltool), which reads and writes the caption
/// formats that the system does not handle itself: where it is, one run of
/// it, and how a failed run is reported.
///
/// A run starts the program directly (never through a shell) with an
/// argument list, its standard input closed and both output streams drained
/// while it runs, and waits for it without a time-out. The exit status is
/// not used to judge a run, which is judged by the file it wrote; but a
/// program killed by a signal has failed whatever it left behind.
///
/// The sidecar conversion writes the program's output into a private
/// temporary folder of its own (made afresh for each run, only the current
/// user may enter it, removed with its contents when the run returns), so
/// that a planted link or a file left by an earlier run can never stand in
/// for the output. Runs may happen on several job threads at once.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lum-base/result.h"
#include "lum-platform/process.h"
#include "orv-captions/sidecar/captions.h"
#include "orv-captions/sidecar/kinds.h"

namespace orv::captions::converter {

/// The environment variable that names the program, tried first.
inline constexpr const char* kEnvironmentVariable = "ORV_QUILLTOOL";

/// The program's file name on this system ("quilltool.exe" on Windows).
std::string_view program_file_name();

/// Where the program is: the path that ORV_QUILLTOOL names (taken as it is,
/// even when nothing is there); else the program beside the running one;
/// else the first tessel/bin/quilldir/windows/x64 installation found in the
/// running program's folder or one of its ancestors.
std::optional<std::filesystem::path> locate();

/// The search of `locate` over given inputs.
std::optional<std::filesystem::path> locate_in(const std::optional<std::string>& environment,
                                               const std::optional<std::filesystem::path>& program_folder);

/// Runs the program with `args` and waits for it; "quilltool: {system
/// error}" when it cannot be started. Once `cancel` is set the program is
/// killed, and the run counts as ended by a signal.
lum::Result<lum::platform::ProcessOutput, std::string> run(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args,
                                                           const std::atomic<bool>* cancel = nullptr);

/// Whether the run ended by a signal rather than by exiting.
bool ended_by_signal(const lum::platform::ProcessOutput& output);

/// What a failed run adds to its message: ": " and the first line with text
/// of its standard error, else of its standard output; empty when neither
/// has one.
std::string failure_detail(const lum::platform::ProcessOutput& output);

/// UTF-8 text, invalid sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

} // namespace orv::captions::converter

namespace orv::captions::sidecar {

/// Converts one caption file into a caption project with the program
/// ("-S FILE -T OUTPUT.brdproj") and reads that into cues under the kind's
/// `label` and `family`. Fails with "quilltool not found (set
/// ORV_QUILLTOOL)", "quilltool: {system error}", "quilltool could not read
/// the file{detail}", "quilltool was ended by a signal{detail}", or the
/// caption project reader's texts.
lum::Result<SidecarCaptions, std::string> convert_with_quilltool(const std::filesystem::path& caption_path,
                                                                 std::string_view label, FormatFamily family);

/// The same with the program already located.
lum::Result<SidecarCaptions, std::string> convert_with(const std::filesystem::path& program,
                                                       const std::filesystem::path& caption_path,
                                                       std::string_view label, FormatFamily family);

} // namespace orv::captions::sidecar
