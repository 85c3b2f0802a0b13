/*
 * Settles the timecode a run starts from, paired with its origin, and gives each origin a readable
 * name.
 */
#include "lum-cli/args.h"

namespace lum::cli::embed {

std::string_view to_string(TimecodeSource source)
{
    switch (source) {
    case TimecodeSource::Default: return "default";
    case TimecodeSource::GopHeader: return "MPEG-2 GOP header";
    case TimecodeSource::UserOption: return "user option";
    case TimecodeSource::Video: return "video";
    case TimecodeSource::TmcdTrack: return "tmcd track";
    case TimecodeSource::MxfTimecode: return "MXF timecode component";
    case TimecodeSource::AncTimecode: return "ST 12-2 ancillary timecode";
    }
    // Reached only by a value outside the enumerators, since every named case returns above.
    return "default";
}

StartTimecode choose_start(const EmbedArgs& args, const std::optional<Timecode>& found,
                           TimecodeSource found_source, FrameRate rate, bool drop_by_default)
{
    // Returned as given: neither `rate` nor `drop_by_default` changes its drop-frame flag.
    if (args.start_timecode)
        return {*args.start_timecode, TimecodeSource::UserOption};
    if (found)
        return {*found, found_source};
    Timecode zero;
    // Other rates stay non-drop even when `drop_by_default` is true, 30 fps for instance.
    zero.drop_frame =
        drop_by_default && (rate.code() == FrameRate::Fps29_97 || rate.code() == FrameRate::Fps59_94);
    return {zero, TimecodeSource::Default};
}

} // namespace lum::cli::embed
