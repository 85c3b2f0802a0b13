// The entry point of orvane: the two informational switches answer without a
// window; anything else opens the main window with the media and caption
// files given.

#include <cstdio>
#include <string>
#include <vector>

#include "lum-platform/console.h"
#include "orv-app/app.h"
#include "orv-app/self_check.h"
#include "orv-media/error.h"

namespace {

void print_line(std::string_view line)
{
    lum::platform::write_text(stdout, std::string(line) + '\n');
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args = lum::platform::command_line_arguments(argc, argv);
    orv::app::Command command = orv::app::parse_command_line(args);
    if (!std::holds_alternative<orv::app::StartWindow>(command))
        lum::platform::attach_standard_streams(); // a windowed program still answers these in text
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
