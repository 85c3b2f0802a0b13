/*
 * Runs outside tools for the embed tests and hands back what they printed. A non-zero exit is
 * recorded as a non-fatal failure, so the caller still gets whatever output there was.
 */
#include "embed_ffmpeg_support.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/oracle.h"

namespace orv::test::embed_ffmpeg {

std::string run_ok(const std::string& program, const std::vector<std::string>& args)
{
    const auto result = run_tool(program, args);
    EXPECT_EQ(result.exit_code, 0) << program << ": " << result.err;
    return result.out;
}

std::vector<std::string> framemd5(const std::filesystem::path& media, const std::string& stream,
                                  const std::string& seek)
{
    std::vector<std::string> args = {"-v", "error"};
    if (!seek.empty())
        args.insert(args.end(), {"-ss", seek});
    // The seek has to be in the list by now: before -i it applies to the input file.
    args.insert(args.end(), {"-i", media.string(), "-map", stream, "-f", "framemd5", "-"});
    std::istringstream in(run_ok("ffmpeg", args));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

} // namespace orv::test::embed_ffmpeg
