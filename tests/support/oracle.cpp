#include "support/oracle.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/samples.h"

namespace orv::test {

lum::platform::ProcessOutput run_tool(const std::string& program, const std::vector<std::string>& args,
                                      const std::string& input)
{
    lum::platform::RunOptions options;
    options.input = input;
    auto result = lum::platform::run_process(program, args, options);
    if (!result) {
        ADD_FAILURE() << "cannot run " << program << ": " << result.error().text;
        return {};
    }
    return *result;
}

const std::string& python()
{
    // Debian's own interpreter is where python3-* packages install.
    static const std::string interpreter = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    return interpreter;
}

bool python_has(const std::string& module)
{
    auto result = lum::platform::run_process(python(), {"-c", "import " + module});
    return result && result->exit_code == 0;
}

lum::platform::ProcessOutput run_python(const std::string& code, const std::vector<std::string>& args)
{
    std::vector<std::string> full = {"-c", code};
    full.insert(full.end(), args.begin(), args.end());
    return run_tool(python(), full);
}

lum::platform::ProcessOutput run_probe(const std::vector<std::string>& args)
{
    return run_tool((bin_dir() / "orv-probe").string(), args);
}

}  // namespace orv::test
