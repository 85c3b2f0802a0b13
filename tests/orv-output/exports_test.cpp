// The shared objects export exactly their C functions: the shipped builds
// nothing else, the simulated builds only their documented controls besides.
#include "support/oracle.h"

#include "lum-platform/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Compared for equality, so a function that is added or removed has to be changed here and in the
// count asserted below. A name typed twice collapses in the set and shows up as a wrong count.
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

#if defined(_WIN32)

// A DLL's export directory, read from the file as the PE/COFF format lays it
// out: no binutils on Windows, and the loader's own listing would need the
// library loaded.
struct PeExports {
    // Stays empty when the file cannot be read or has no export directory.
    std::string dll_name;
    std::set<std::string> names;
};

// Goes from the DOS header to the PE signature, the COFF and optional headers and the section
// table, then through the export directory to its names. A malformed file becomes a test failure,
// and what was read so far is returned; no exception leaves the function.
PeExports pe_exports(const std::string& library)
{
    PeExports exports;
    const auto read = lum::platform::read_text_file(library);
    if (!read) {
        ADD_FAILURE() << library << ": " << read.error().text;
        return exports;
    }
    const std::string& image = *read;
    // Little-endian read with a bounds check. u32 is built on it, so a damaged offset ends in an
    // exception and not in a read past the buffer.
    const auto u16 = [&](size_t at) -> uint32_t {
        if (at + 2 > image.size())
            throw std::out_of_range("past the end of " + library);
        return uint8_t(image[at]) | uint32_t(uint8_t(image[at + 1])) << 8;
    };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // An offset past the end also finds no terminator and throws, so substr never sees a bad
    // position.
    const auto text = [&](size_t at) {
        const size_t end = image.find('\0', at);
        if (end == std::string::npos)
            throw std::out_of_range("unterminated name in " + library);
        return image.substr(at, end - at);
    };
    try {
        // The DOS header keeps the offset of the PE signature at 0x3c.
        const size_t pe = u32(0x3c);
        // The length of 4 is given because the literal would otherwise end at its first NUL.
        if (image.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
            throw std::runtime_error(library + " is not a PE image");
        const size_t coff = pe + 4;
        const uint32_t section_count = u16(coff + 2);
        const size_t optional = coff + 20;
        // The optional header varies in size, and the COFF header states it at offset 16. The
        // section table follows directly.
        const size_t sections = optional + u16(coff + 16);
        // A PE32+ image has wider fields in its optional header, which moves the data directories
        // from offset 96 to 112. The first of them is the export table.
        const bool pe32_plus = u16(optional) == 0x20b;
        const uint32_t export_rva = u32(optional + (pe32_plus ? 112 : 96));
        // File offset of a relative virtual address, through the section that holds it.
        const auto offset = [&](uint32_t rva) -> size_t {
            for (uint32_t i = 0; i < section_count; ++i) {
                const size_t header = sections + 40 * size_t(i);
                const uint32_t address = u32(header + 12);
                // The two sizes can differ through padding or zero-filled space, so the larger one
                // decides. With a section at address 0x2000 and file offset 0x600, address 0x2010
                // lies at 0x610.
                const uint32_t size = std::max(u32(header + 8), u32(header + 16));
                if (rva >= address && rva < address + size)
                    return u32(header + 20) + (rva - address);
            }
            throw std::out_of_range("address outside every section of " + library);
        };
        // Zero means that nothing is exported. It is handled before offset(), which would throw
        // for it.
        if (export_rva == 0)
            return exports;
        const size_t directory = offset(export_rva);
        exports.dll_name = text(offset(u32(directory + 12)));
        const uint32_t name_count = u32(directory + 24);
        const size_t name_table = offset(u32(directory + 32));
        // The table holds one four-byte address per name. Functions exported by ordinal alone have
        // no entry and do not appear.
        for (uint32_t i = 0; i < name_count; ++i)
            exports.names.insert(text(offset(u32(name_table + 4 * size_t(i)))));
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    return exports;
}

std::set<std::string> exported(const std::string& library)
{
    return pe_exports(library).names;
}

// The name the library was linked as, which programs that link it look for.
std::string soname(const char* library)
{
    return pe_exports(library).dll_name;
}

#else

// Names of the defined dynamic symbols, as binutils sees them.
std::set<std::string> exported(const std::string& library)
{
    const lum::platform::ProcessOutput nm = orv::test::run_tool("nm", {"-D", "--defined-only", library});
    EXPECT_EQ(nm.exit_code, 0) << nm.err;
    std::set<std::string> names;
    std::istringstream lines(nm.out);
    std::string line;
    while (std::getline(lines, line)) {
        // nm prints address, type and name, so the name follows the last space. Without a space,
        // npos + 1 wraps to 0 and the whole line is taken.
        const size_t space = line.find_last_of(' ');
        names.insert(line.substr(space + 1));
    }
    return names;
}

std::string soname(const char* library)
{
    // The result keeps the label in front of the name, unlike the Windows branch. That is enough
    // for the test, which checks for empty and compares two results.
    const lum::platform::ProcessOutput out = orv::test::run_tool("readelf", {"-d", library});
    const size_t at = out.out.find("Library soname: [");
    return at == std::string::npos ? std::string() : out.out.substr(at, out.out.find(']', at) - at);
}

#endif

// Takes the set by value, so the constant lists stay as they are. It adds the twelve controls that
// both simulated libraries share; the callers add those of one library.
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
    // Makes 17 + 12 + 4 = 33 names, against 13 + 12 + 1 = 26 for the other library.
    dl_sim.insert({"orv_dl_sim_set_current_mode", "orv_dl_sim_set_playback", "orv_dl_sim_input_frame",
                   "orv_dl_sim_input_format_change"});
    EXPECT_EQ(exported(ORV_DL_SIMULATED), dl_sim);
}

TEST(OutputLibraryExports, ShareTheirSonameWithTheSimulatedBuilds)
{
    for (const auto& [shipped, simulated] :
         {std::pair{ORV_AJA_SHIPPED, ORV_AJA_SIMULATED}, std::pair{ORV_DL_SHIPPED, ORV_DL_SIMULATED}}) {
        // Needed besides the comparison, because two missing names would be equal as well.
        EXPECT_FALSE(soname(shipped).empty()) << shipped;
        // With equal names, the loader accepts the simulated library where a program was linked
        // against the shipped one.
        EXPECT_EQ(soname(shipped), soname(simulated));
    }
}

} // namespace
