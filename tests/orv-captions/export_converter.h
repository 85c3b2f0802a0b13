#pragma once
// A stand-in conversion program for the export tests: a Python script that
// records every call and then does what the test tells it. Each test writes
// its own, so that every behaviour (a good answer, a crash, a flood on the
// error stream, silence) is the program's own doing, seen from outside.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "support/oracle.h"

namespace orv::captions::exporting::test {

/// Writes `dir/quilltool`: it appends its argument list as one JSON line to
/// `dir/calls.jsonl`, then runs `body` (Python, at the top level) with
/// `args` (the arguments) and `job` (the parsed job of a "-C" call, else
/// None) defined, and `os`, `sys`, `json` and `signal` imported.
inline std::filesystem::path write_converter(const std::filesystem::path& dir, std::string_view body)
{
    std::filesystem::create_directories(dir);
    const std::filesystem::path script = dir / "quilltool";
    std::string text = "#!" + orv::test::python() + "\n";
    text += "import json, os, signal, sys\n";
    text += "args = sys.argv[1:]\n";
    text += "with open(" + nlohmann::json((dir / "calls.jsonl").string()).dump() +
            ", 'a') as log: log.write(json.dumps(args) + '\\n')\n";
    text += "job = json.loads(args[1]) if len(args) == 2 and args[0] == '-C' else None\n";
    text += body;
    text += "\n";
    EXPECT_TRUE(lum::platform::write_file_atomic(script, text));
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

/// The argument lists of every call so far, in order.
inline std::vector<std::vector<std::string>> converter_calls(const std::filesystem::path& dir)
{
    std::vector<std::vector<std::string>> calls;
    const auto text = lum::platform::read_text_file(dir / "calls.jsonl");
    if (!text)
        return calls;
    for (std::string_view line : lum::split_lines(*text))
        calls.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
    return calls;
}

} // namespace orv::captions::exporting::test
