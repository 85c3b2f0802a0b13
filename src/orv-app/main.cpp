// The entry point of orvane: the two informational switches answer without a
// window; anything else opens the main window with the media and caption
// files given.

#include <cstdio>
#include <string>
#include <vector>

#include "orv-app/app.h"
#include "orv-app/self_check.h"
#include "orv-media/error.h"

namespace {

void print_line(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    orv::app::Command command = orv::app::parse_command_line(args);
    if (std::holds_alternative<orv::app::PrintVersion>(command)) {
        print_line(orv::app::kVersionLine);
        return 0;
    }
    if (std::holds_alternative<orv::app::RunSelfCheck>(command)) {
        const orv::app::SelfCheckReport report = orv::app::run_self_check();
        for (const std::string& line : report.lines)
            print_line(line);
        return report.exit_code;
    }
    orv::media::init(); // FFmpeg's logging limited to errors before any file opens
    return orv::app::run_window(std::get<orv::app::StartWindow>(std::move(command)));
}
