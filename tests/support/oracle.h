#pragma once
// Independent tools as test oracles: runs ffmpeg, python3 (ttconv) or another
// installed program and returns what it printed. Tests skip when the tool is
// not installed.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lum-platform/process.h"

namespace orv::test {

/// Runs `program` with `args`; fails the test (and returns an empty result)
/// when it cannot be started.
lum::platform::ProcessOutput run_tool(const std::string& program, const std::vector<std::string>& args,
                                      const std::string& input = {});

/// The Python interpreter that has the distribution's packages (ttconv):
/// the system one, not whatever a per-user version manager puts first in PATH.
const std::string& python();
/// Whether `python()` can import `module`.
bool python_has(const std::string& module);

#define ORV_REQUIRE_PYTHON_MODULE(module)                                                                    \
    if (!::orv::test::python_has(module))                                                                    \
    GTEST_SKIP() << "python cannot import " << (module)

/// Runs a Python snippet with `python()` and returns its standard output.
lum::platform::ProcessOutput run_python(const std::string& code, const std::vector<std::string>& args = {});

/// The line 21 byte pairs that FFmpeg's `readeia608` filter reads in the
/// decoded pictures of `media`: (frame, picture row) -> the two bytes, first
/// byte high. A test failure when FFmpeg fails.
std::map<std::pair<size_t, uint32_t>, uint16_t> readeia608(const std::filesystem::path& media);

/// Inflates the gzip file `gz` to `out` with Python's gzip module; false
/// (with a test failure) when that fails.
bool gunzip(const std::filesystem::path& gz, const std::filesystem::path& out);

/// The first arguments of an FFmpeg run that makes a clip: the quiet and
/// overwrite options, then `seconds` (FFmpeg's duration syntax) of a
/// 160x120 test pattern at 29.97 as input 0 and a 440 Hz tone at 48 kHz as
/// input 1. Codec, format and output arguments follow.
std::vector<std::string> ffmpeg_test_clip_inputs(const std::string& seconds);

/// Runs orv-probe from the build's program folder.
lum::platform::ProcessOutput run_probe(const std::vector<std::string>& args);

} // namespace orv::test
