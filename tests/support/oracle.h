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

/// The Python interpreter that has the distribution's packages (ttconv):
/// the system one, not whatever a per-user version manager puts first in PATH.
const std::string& python();
/// Whether `python()` can import `module`.
bool python_has(const std::string& module);

#define ORV_REQUIRE_PYTHON_MODULE(module)                                   \
    if (!::orv::test::python_has(module))                                  \
        GTEST_SKIP() << "python cannot import " << (module)

/// Runs a Python snippet with `python()` and returns its standard output.
lum::platform::ProcessOutput run_python(const std::string& code, const std::vector<std::string>& args = {});

/// Runs orv-probe from the build's program folder.
lum::platform::ProcessOutput run_probe(const std::vector<std::string>& args);

}  // namespace orv::test
