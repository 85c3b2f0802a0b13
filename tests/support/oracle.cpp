#include "support/oracle.h"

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

lum::platform::ProcessOutput run_python(const std::string& code, const std::vector<std::string>& args)
{
    std::vector<std::string> full = {"-c", code};
    full.insert(full.end(), args.begin(), args.end());
    return run_tool("python3", full);
}

lum::platform::ProcessOutput run_probe(const std::vector<std::string>& args)
{
    return run_tool((bin_dir() / "orv-probe").string(), args);
}

}  // namespace orv::test
