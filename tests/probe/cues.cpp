#include "probe/probe.h"

#include <fmt/format.h>

namespace orv::probe {

int cues(const Args&)
{
    fmt::print(stderr, "cues: not available yet\n");
    return 1;
}

}  // namespace orv::probe
