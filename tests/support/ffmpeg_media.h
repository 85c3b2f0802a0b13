#pragma once
// Test media written by the ffmpeg program at test time.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/oracle.h"
#include "support/samples.h"

namespace orv::test {

/// Writes `path` with ffmpeg, the arguments coming between the input
/// options and the output name. Empty path (and a test failure naming
/// `label`) when ffmpeg fails.
inline std::filesystem::path make_ffmpeg_file(const std::filesystem::path& path, const std::string& label,
                                              const std::vector<std::string>& args)
{
    std::vector<std::string> full = {"-v", "error", "-nostdin", "-y"};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back(path.string());
    const auto made = run_tool("ffmpeg", full);
    if (made.exit_code != 0) {
        ADD_FAILURE() << "ffmpeg could not make " << label << ": " << made.err;
        return {};
    }
    return path;
}

/// Writes `name` in a fresh temporary folder with ffmpeg, the arguments
/// coming between the input options and the output name. Empty path (and a
/// test failure) when ffmpeg fails.
inline std::filesystem::path make_ffmpeg_media(const std::string& name, const std::vector<std::string>& args)
{
    return make_ffmpeg_file(temp_dir() / name, name, args);
}

} // namespace orv::test
