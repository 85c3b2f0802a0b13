// The self-check's SDI, AJA and controller lines from the real program,
// run on the shipped output libraries (no driver) and on the simulated
// cards' builds that the loader finds first through LD_LIBRARY_PATH.

#include <cstdlib>

#include <gtest/gtest.h>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "support/samples.h"

namespace orv::app::test {
namespace {

namespace fs = std::filesystem;

/// The self-check's lines after the converter's, with `library_path` as
/// the loader's search path (none: the program's own).
std::vector<std::string> outside_lines(const std::optional<fs::path>& library_path)
{
    const fs::path program = orv::test::bin_dir() / "orvane";
    std::vector<std::string> args{"-u", "LD_LIBRARY_PATH"};
    if (library_path)
        args = {"LD_LIBRARY_PATH=" + lum::platform::utf8_path(*library_path)};
    args.push_back(lum::platform::utf8_path(program));
    args.push_back("--self-check");
    const auto output = lum::platform::run_process("env", args);
    EXPECT_TRUE(output);
    if (!output)
        return {};
    std::vector<std::string> lines;
    for (const std::string_view line : lum::split_lines(output->out))
        lines.emplace_back(line);
    EXPECT_GE(lines.size(), 7u) << output->out;
    return lines.size() >= 7 ? std::vector<std::string>(lines.begin() + 4, lines.end()) : lines;
}

TEST(SdiSelfCheck, ReportsTheCardsOfTheLibrariesFound)
{
    if (!fs::exists(orv::test::bin_dir() / "orvane"))
        GTEST_SKIP() << "the program is not built";
    const fs::path sim = orv::test::bin_dir().parent_path() / "lib" / "sim";
    EXPECT_EQ(outside_lines(std::nullopt),
              (std::vector<std::string>{"sdi: Desktop Video not installed",
                                        "aja: NTV2 SDK none (built without a card driver), 0 device(s)",
                                        "shuttle: none connected"}));
    EXPECT_EQ(outside_lines(sim),
              (std::vector<std::string>{
                  "sdi: DeckLink API simulated device (test build), 2 device(s)",
                  "aja: NTV2 SDK simulated card (test build), driver simulated 1.0, 2 device(s)",
                  "shuttle: none connected"}));
}

} // namespace
} // namespace orv::app::test
