// orv-probe: a thin command line over the code that the application runs,
// for end-to-end tests, benchmarks and checks against outside tools.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "lum-platform/console.h"
#include "probe/probe.h"

namespace {

struct Command {
    std::string_view name;
    int (*run)(const orv::probe::Args&);
    std::string_view usage;
};

constexpr Command kCommands[] = {
    {"cues", orv::probe::cues, "cues FILE [--channel CC1…CC4|S1…S6]"},
    {"scan", orv::probe::scan, "scan MEDIA"},
    {"loudness", orv::probe::loudness, "loudness MEDIA [--choice LABEL]"},
    {"frames", orv::probe::frames, "frames MEDIA N…"},
    {"export", orv::probe::export_captions, "export FILE -o OUT --profile KEY [--channel CC1…CC4|S1…S6]"},
    {"embed", orv::probe::embed,
     "embed MEDIA CAPTIONS -o OUT [--carriage sei] [--replace] [--verify] [--start TC] [--source-rate RATE]"},
    {"playout", orv::probe::playout,
     "playout MEDIA --card aja|decklink --frames N [--from N] [--burn] -o DIR"},
};

/// A call without a known command is a failure like any other.
int usage()
{
    fmt::print(stderr, "usage:\n");
    for (const Command& command : kCommands)
        fmt::print(stderr, "  orv-probe {}\n", command.usage);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    // The same bytes on every system: no carriage return before each line
    // feed, so that tests and scripts read what they read elsewhere.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    // As UTF-8: on Windows the narrow argv is in the ANSI code page.
    const std::vector<std::string> arguments = lum::platform::command_line_arguments(argc, argv);
    if (arguments.empty())
        return usage();
    const std::string_view name = arguments.front();
    for (const Command& command : kCommands) {
        if (command.name == name)
            return command.run(orv::probe::Args(arguments.begin() + 1, arguments.end()));
    }
    return usage();
}
