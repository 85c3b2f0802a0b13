#include "orv-captions/cue.h"

#include <algorithm>
#include <compare>

#include "lum-base/text.h"
#include "lum-base/unicode_space.h"

namespace orv::captions {

void sort_by_start(std::vector<Cue>& cues)
{
    // The IEEE total order keeps the sort well defined even for NaN starts.
    std::stable_sort(cues.begin(), cues.end(),
                     [](const Cue& a, const Cue& b) { return std::strong_order(a.start, b.start) < 0; });
}

bool line_has_text(const CueLine& line)
{
    return std::any_of(line.begin(), line.end(),
                       [](const CueRun& run) { return !lum::trim_unicode(run.text).empty(); });
}

} // namespace orv::captions
