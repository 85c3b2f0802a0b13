/*
 * Builds the record for cue content: the values derived from the cue list are taken first, then
 * the list and the other arguments are moved in.
 */
#include "orv-captions/sidecar/captions.h"

#include <algorithm>

#include <fmt/format.h>

namespace orv::captions::sidecar {

SidecarCaptions cue_captions(std::vector<Cue> cues, std::filesystem::path path, std::string label,
                             FormatFamily family, std::optional<std::string> language, uint8_t frame_rate,
                             uint8_t drop_frame, std::vector<std::string> notes)
{
    SidecarCaptions captions;
    // Expects cues sorted by start, but searches for the end: cues 0–10 and 2–5 give start 0 and
    // end 10. Without cues both stay unset.
    if (!cues.empty()) {
        captions.start = cues.front().start;
        captions.end = std::max_element(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) {
                           return a.end < b.end;
                       })->end;
    }
    captions.notes.push_back(fmt::format("{} cues", cues.size()));
    captions.notes.insert(captions.notes.end(), std::make_move_iterator(notes.begin()),
                          std::make_move_iterator(notes.end()));
    // The move empties `cues`, so its times and count must be read before this.
    captions.content = CueContent{std::move(cues)};
    captions.path = std::move(path);
    captions.label = std::move(label);
    captions.language = std::move(language);
    captions.family = family;
    captions.drop_frame = drop_frame;
    captions.frame_rate = frame_rate;
    return captions;
}

} // namespace orv::captions::sidecar
