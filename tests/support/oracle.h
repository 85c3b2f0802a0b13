#pragma once
// Independent tools as test oracles: runs ffmpeg, python3 (ttconv) or another
// installed program and returns what it printed. Tests skip when the tool is
// not installed.

#include <string>
#include <vector>

#include "lum-platform/process.h"

namespace orv::test {

/// Runs `program` with `args`; fails the test (and returns an empty result)
/// when it cannot be started.
lum::platform::ProcessOutput run_tool(const std::string& program, const std::vector<std::string>& args,
                                      const std::string& input = {});

/// Runs a Python snippet with python3 and returns its standard output.
lum::platform::ProcessOutput run_python(const std::string& code, const std::vector<std::string>& args = {});

/// Runs orv-probe from the build's program folder.
lum::platform::ProcessOutput run_probe(const std::vector<std::string>& args);

}  // namespace orv::test
