#pragma once
// Where the tests find the third-party sample files and the programs built
// beside them. Tests that need a sample call ORV_REQUIRE_SAMPLE, which skips
// the test when the samples folder is absent (as in a lone clone).

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace orv::test {

/// The samples folder: $ORV_SAMPLES when set, else the one beside the
/// checkout; nothing when it does not exist.
std::optional<std::filesystem::path> samples_dir();
/// A file below the samples folder, or nothing when it is absent.
std::optional<std::filesystem::path> sample(const std::string& relative);
/// The folder of the built programs (orv-probe and friends).
std::filesystem::path bin_dir();
/// A fresh, empty temporary folder for one test, removed at process exit.
std::filesystem::path temp_dir();

} // namespace orv::test

#define ORV_REQUIRE_SAMPLE(var, relative)                                                                    \
    const auto var##_opt = ::orv::test::sample(relative);                                                    \
    if (!var##_opt)                                                                                          \
        GTEST_SKIP() << "sample " << (relative) << " is not available";                                      \
    const std::filesystem::path var = *var##_opt

#define ORV_REQUIRE_PROGRAM(name)                                                                            \
    if (!::lum::platform::find_program(name))                                                                \
    GTEST_SKIP() << (name) << " is not installed"
