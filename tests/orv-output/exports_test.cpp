// The shared objects export exactly their C functions: the shipped builds
// nothing else, the simulated builds only their documented controls besides.
#include "support/oracle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace {

const std::set<std::string> kAja = {
    "orv_aja_sdk_version",  "orv_aja_device_count",       "orv_aja_device_info",
    "orv_aja_formats",      "orv_aja_output_open",        "orv_aja_output_row_bytes",
    "orv_aja_output_stage", "orv_aja_output_audio",       "orv_aja_output_start",
    "orv_aja_output_stop",  "orv_aja_output_stream_time", "orv_aja_output_buffered",
    "orv_aja_output_close",
};

const std::set<std::string> kDeckLink = {
    "orv_dl_api_version",
    "orv_dl_enumerate",
    "orv_dl_modes",
    "orv_dl_output_open",
    "orv_dl_output_row_bytes",
    "orv_dl_output_schedule",
    "orv_dl_output_display_sync",
    "orv_dl_output_schedule_audio",
    "orv_dl_output_begin_preroll",
    "orv_dl_output_end_preroll",
    "orv_dl_output_start",
    "orv_dl_output_stop",
    "orv_dl_output_stream_time",
    "orv_dl_output_buffered",
    "orv_dl_output_close",
    "orv_dl_input_open",
    "orv_dl_input_close",
};

// Names of the defined dynamic symbols, as binutils sees them.
std::set<std::string> exported(const std::string& library)
{
    const lum::platform::ProcessOutput nm = orv::test::run_tool("nm", {"-D", "--defined-only", library});
    EXPECT_EQ(nm.exit_code, 0) << nm.err;
    std::set<std::string> names;
    std::istringstream lines(nm.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find_last_of(' ');
        names.insert(line.substr(space + 1));
    }
    return names;
}

std::set<std::string> with_controls(std::set<std::string> names, const std::string& prefix)
{
    for (const char* control :
         {"reset", "set_clock", "step", "fail", "set_device_count", "set_device_name", "device_state",
          "frame_count", "frame", "audio", "dropped", "write_recording"}) {
        names.insert(prefix + control);
    }
    return names;
}

TEST(OutputLibraryExports, AreExactlyTheirFunctions)
{
    EXPECT_EQ(exported(ORV_AJA_SHIPPED), kAja);
    EXPECT_EQ(exported(ORV_DL_SHIPPED), kDeckLink);
    EXPECT_EQ(kAja.size(), 13u);
    EXPECT_EQ(kDeckLink.size(), 17u);

    std::set<std::string> aja_sim = with_controls(kAja, "orv_aja_sim_");
    aja_sim.insert("orv_aja_sim_set_current_format");
    EXPECT_EQ(exported(ORV_AJA_SIMULATED), aja_sim);
    std::set<std::string> dl_sim = with_controls(kDeckLink, "orv_dl_sim_");
    dl_sim.insert(
        {"orv_dl_sim_set_current_mode", "orv_dl_sim_input_frame", "orv_dl_sim_input_format_change"});
    EXPECT_EQ(exported(ORV_DL_SIMULATED), dl_sim);
}

TEST(OutputLibraryExports, ShareTheirSonameWithTheSimulatedBuilds)
{
    for (const auto& [shipped, simulated] :
         {std::pair{ORV_AJA_SHIPPED, ORV_AJA_SIMULATED}, std::pair{ORV_DL_SHIPPED, ORV_DL_SIMULATED}}) {
        const auto soname = [](const char* library) {
            const lum::platform::ProcessOutput out = orv::test::run_tool("readelf", {"-d", library});
            const size_t at = out.out.find("Library soname: [");
            return at == std::string::npos ? std::string() : out.out.substr(at, out.out.find(']', at) - at);
        };
        EXPECT_FALSE(soname(shipped).empty()) << shipped;
        EXPECT_EQ(soname(shipped), soname(simulated));
    }
}

} // namespace
