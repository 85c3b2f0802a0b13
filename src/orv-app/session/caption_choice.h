#pragma once
/// Which captions are drawn over the picture: a 608 channel or 708 service
/// of the media or of a caption file with cc_data, the text of a caption
/// file with timed cues, a DVB TTML stream of the media, or the media's OP-47
/// teletext subtitles. An absent choice
/// (`std::optional<CaptionChoice>` without a value) means captions off.

#include <cstdint>

namespace orv::app {

struct CaptionChoice {
    enum Kind : uint64_t {
        Cea608 = 0,   ///< `index` 0..3 for CC1..CC4
        Cea708 = 1,   ///< `index` is the service number 1..6
        Text = 2,     ///< a caption file of timed cues; `index` unused (0)
        DvbTtml = 3,  ///< `index` into the media's DVB TTML stream list
        Teletext = 4, ///< the media's OP-47 teletext subtitles; `index` unused (0)
    };

    uint64_t kind = Cea608;
    uint64_t index = 0;
    /// 0 is the media's own captions; k >= 1 the k-th caption file added.
    uint64_t track = 0;

    friend bool operator==(const CaptionChoice&, const CaptionChoice&) = default;
};

} // namespace orv::app
