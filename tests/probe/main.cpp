// orv-probe: a thin command line over the code that the application runs,
// for end-to-end tests, benchmarks and checks against outside tools.

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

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
    if (argc < 2)
        return usage();
    const std::string_view name = argv[1];
    for (const Command& command : kCommands) {
        if (command.name == name)
            return command.run(orv::probe::Args(argv + 2, argv + argc));
    }
    return usage();
}
