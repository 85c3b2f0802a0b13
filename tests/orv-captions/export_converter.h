#pragma once
// A stand-in conversion program for the converter and export tests: a built
// program (converter_standin/) that records every call and then does what
// the test scripted. Each test gives it a folder of its own, so that every
// behaviour (a good answer, a crash, a flood on the error stream, silence)
// is the program's own doing, seen from outside.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "lum-platform/library.h"
#include "orv-captions/sidecar/converter.h"

namespace orv::captions::exporting::test {

/// One step of the stand-in's script.
struct Step {
    nlohmann::json json;
};

/// Where a step reads or writes: the `n`th argument (from 1), a member of
/// the job of a "-C" call, or a file in the program's folder.
inline std::string argument(int n)
{
    return "arg:" + std::to_string(n);
}
inline std::string job_member(std::string_view key)
{
    return "job:" + std::string(key);
}
inline std::string beside(std::string_view name)
{
    return "beside:" + std::string(name);
}

/// `text`, `times` times over, on standard output or standard error.
inline Step print(std::string_view text, size_t times = 1)
{
    return {{{"do", "print"}, {"text", text}, {"times", times}}};
}
inline Step complain(std::string_view text, size_t times = 1)
{
    return {{{"do", "complain"}, {"text", text}, {"times", times}}};
}
/// A file at `place` holding `text` (empty: an empty file).
inline Step write(const std::string& place, std::string_view text)
{
    return {{{"do", "write"}, {"to", place}, {"text", text}}};
}
inline Step copy(const std::string& from, const std::string& to)
{
    return {{{"do", "copy"}, {"from", from}, {"to", to}}};
}
/// Writes to `to` a JSON array with, for the folder of each place,
/// "owner-only" when only the current user may enter it (mode 0700 on
/// POSIX, a protected access list of that user alone on Windows), else a
/// description of its access.
inline Step note_access(const std::vector<std::string>& folders_of, const std::string& to)
{
    return {{{"do", "note_access"}, {"folders_of", folders_of}, {"to", to}}};
}
inline Step sleep_ms(int ms)
{
    return {{{"do", "sleep"}, {"ms", ms}}};
}
/// Ends the run with `code`; without it a run exits with 0.
inline Step exit_with(int code)
{
    return {{{"do", "exit"}, {"code", code}}};
}
/// Ends the run as a crash does: by SIGSEGV on POSIX, with an access
/// violation's status on Windows. Both streams are flushed first.
inline Step crash()
{
    return {{{"do", "crash"}}};
}

/// The stand-in as built, beside the test program.
inline std::filesystem::path built_converter()
{
    const auto self = lum::platform::executable_path();
    EXPECT_TRUE(self.has_value());
    std::filesystem::path program = self ? self->parent_path() / "orv-converter-standin" : "";
    program += self ? self->extension() : "";
    return program;
}

/// Replaces the script of the stand-in in `dir` by `steps`; the program
/// keeps the record of earlier calls.
inline void rescript_converter(const std::filesystem::path& dir, const std::vector<Step>& steps)
{
    nlohmann::json script = nlohmann::json::array();
    for (const Step& step : steps)
        script.push_back(step.json);
    EXPECT_TRUE(lum::platform::write_file_atomic(dir / "steps.json", script.dump()));
}

/// Puts the stand-in, named as the conversion program is on this system,
/// in `dir` with `steps` as its script; returns its path. Each call appends
/// its argument list as one JSON line to `dir/calls.jsonl`, then does the
/// steps (a "-C JOB" call has its job parsed for `job_member` places).
inline std::filesystem::path write_converter(const std::filesystem::path& dir, const std::vector<Step>& steps)
{
    std::filesystem::create_directories(dir);
    const std::filesystem::path program = dir / std::string(converter::program_file_name());
    if (!std::filesystem::exists(program))
        std::filesystem::copy_file(built_converter(), program);
    rescript_converter(dir, steps);
    return program;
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
