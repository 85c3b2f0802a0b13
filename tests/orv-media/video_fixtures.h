#pragma once
// Test media for the video tests, made with ffmpeg at test time, and
// ffmpeg's own hashes of the decoded pictures (framemd5) as the oracle.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/oracle.h"
#include "support/picture_md5.h"
#include "support/samples.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

namespace orv::test::video {

/// Runs ffmpeg with `args` between its quiet options and `path`; false (and
/// a test failure) when it fails.
inline bool run_ffmpeg(const std::vector<std::string>& args, const std::filesystem::path& path)
{
    std::vector<std::string> full = {"-v", "error", "-nostdin", "-y"};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back(path.string());
    const auto made = run_tool("ffmpeg", full);
    if (made.exit_code != 0)
        ADD_FAILURE() << "ffmpeg could not make " << path << ": " << made.err;
    return made.exit_code == 0;
}

/// Writes `name` in `folder` (a fresh temporary one by default).
inline std::filesystem::path make_media(const std::string& name, const std::vector<std::string>& args,
                                        const std::filesystem::path& folder = temp_dir())
{
    const std::filesystem::path path = folder / name;
    return run_ffmpeg(args, path) ? path : std::filesystem::path{};
}

/// A lavfi test picture source whose every frame differs from the others.
inline std::vector<std::string> moving_source(const std::string& size, const std::string& rate,
                                              double seconds)
{
    return {"-f", "lavfi",
            "-i", fmt::format("testsrc2=size={}:rate={}", size, rate),
            "-t", fmt::format("{}", seconds)};
}

/// The MD5 of each picture that ffmpeg decodes from the file, in order, as
/// its framemd5 muxer prints them; `filters` is an optional -vf chain.
inline std::vector<std::string> ffmpeg_frame_md5s(const std::filesystem::path& path,
                                                  const std::string& filters = {})
{
    std::vector<std::string> args = {"-v",   "error", "-nostdin",  "-i",         path.string(),
                                     "-map", "0:v:0", "-fps_mode", "passthrough"};
    if (!filters.empty()) {
        args.push_back("-vf");
        args.push_back(filters);
    }
    args.insert(args.end(), {"-f", "framemd5", "-"});
    const auto out = run_tool("ffmpeg", args);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    std::vector<std::string> hashes;
    std::istringstream lines(out.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.rfind(',');
        std::string hash = line.substr(comma + 1);
        hash.erase(0, hash.find_first_not_of(' '));
        hashes.push_back(hash);
    }
    return hashes;
}

using orv::test::picture_md5;

} // namespace orv::test::video
