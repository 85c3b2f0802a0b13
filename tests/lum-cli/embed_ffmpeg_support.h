#pragma once
// What every embed run test asks of FFmpeg: whether it is installed, a tool
// run that must succeed, and the framemd5 of one stream, which shows that
// an embed left pictures and sound untouched.

#include <filesystem>
#include <string>
#include <vector>

#include "lum-platform/process.h"

#define REQUIRE_FFMPEG()                                                                                     \
    if (!lum::platform::find_program("ffmpeg") || !lum::platform::find_program("ffprobe"))                   \
    GTEST_SKIP() << "ffmpeg is not installed"

namespace orv::test::embed_ffmpeg {

/// Runs `program` with `args`, expects exit code 0 and returns its output.
std::string run_ok(const std::string& program, const std::vector<std::string>& args);

/// FFmpeg's framemd5 of one stream ("0:v", "0:a"), after `-ss seek` when
/// not empty; the lines without the header comments.
std::vector<std::string> framemd5(const std::filesystem::path& media, const std::string& stream,
                                  const std::string& seek = {});

} // namespace orv::test::embed_ffmpeg
