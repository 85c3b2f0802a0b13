// Caption choices, their labels, cue lists per choice, the media's start
// timecode and the timecode texts of frame positions.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "lum-base/checked.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"
#include "orv-app/session/session.h"
#include "orv-captions/xds_language.h"

namespace orv::app {

namespace {

/// Cue lists kept per session.
constexpr size_t kCueCacheEntries = 8;

using captions::sidecar::SidecarState;

// The pointer borrows from `state`, so callers keep the polled state in a local for as long as
// they use the file. Null stands for a file that is still loading or has failed.
const captions::sidecar::SidecarCaptions* loaded_file(const SidecarState& state)
{
    const auto* loaded = std::get_if<SidecarState::Loaded>(&state.value);
    return loaded ? loaded->captions.get() : nullptr;
}

bool has_key(const std::vector<lum::channels::ChannelSummary>& summary, const std::string& key)
{
    return std::ranges::any_of(summary, [&](const auto& entry) { return entry.name == key; });
}

/// The 608 channels and 708 services of a cc_data caption file, in order;
/// CC1 alone when its scan lists none of them.
std::vector<CaptionChoice> file_channels(const captions::CaptionTrack& track, uint64_t number)
{
    // `number` is the file's track number from 1 and goes into each choice. The fallback to CC1
    // gives a loaded file at least one entry in the list.
    const auto keys = track.channel_summary();
    std::vector<CaptionChoice> out;
    for (uint64_t channel = 0; channel < 4; ++channel)
        if (has_key(keys, caption_key(CaptionChoice::Cea608, channel)))
            out.push_back({CaptionChoice::Cea608, channel, number});
    for (uint64_t service = 1; service <= 6; ++service)
        if (has_key(keys, caption_key(CaptionChoice::Cea708, service)))
            out.push_back({CaptionChoice::Cea708, service, number});
    if (out.empty())
        out.push_back({CaptionChoice::Cea608, 0, number});
    return out;
}

/// Two choices name the same cue list: same track and kind, and the same
/// index except for a file's text.
bool same_list(const CaptionChoice& a, const CaptionChoice& b)
{
    return a.track == b.track && a.kind == b.kind && (a.kind == CaptionChoice::Text || a.index == b.index);
}

/// A frame count of a timecode at nominal rate `nominal`, drop-frame
/// counting subtracting `drop` labels per minute but every tenth.
uint64_t timecode_frames(const lum::Timecode& tc, uint64_t nominal, uint64_t drop)
{
    // Inverse of timecode_of(). For 00:10:00;00 at nominal 30 with 2 labels dropped: 18000 - 2 *
    // (10 - 1) = 17982. With `drop` 0 this is a plain count.
    const uint64_t minutes = uint64_t(tc.hours) * 60 + tc.minutes;
    const uint64_t count = (minutes * 60 + tc.seconds) * nominal + tc.frames;
    const uint64_t dropped = drop * (minutes - minutes / 10);
    return count > dropped ? count - dropped : 0;
}

/// Labels dropped per minute at a rate code when counting drop frame.
uint64_t drop_labels(uint8_t code)
{
    // An unknown rate drops nothing, which makes callers fall back to non-drop counting.
    const auto rate = lum::FrameRate::from_code(code);
    return rate ? rate->drop_frame_labels() : 0;
}

} // namespace

// These names are compared with the entries of a track's channel summary, so a change in their
// form would make channels look empty. The 608 index counts from 0 and is printed from 1, while
// the 708 index already is the service number: index 0 gives "CC1", index 1 of a service gives
// "service1".
std::string caption_key(uint64_t kind, uint64_t index)
{
    switch (kind) {
    case CaptionChoice::Cea708: return fmt::format("service{}", index);
    case CaptionChoice::Text: return "text";
    case CaptionChoice::DvbTtml: return fmt::format("ttml{}", index);
    case CaptionChoice::Teletext: return "teletext";
    default: return fmt::format("CC{}", index + 1);
    }
}

// Letters as in spreadsheet columns: 0 is A, 25 is Z, 26 is AA, 701 is ZZ.
std::string track_letters(uint64_t track)
{
    std::string letters;
    uint64_t n = track;
    for (;;) {
        letters.insert(letters.begin(), char('A' + n % 26));
        if (n < 26)
            break;
        // The 1 is taken off because there is no letter for zero: 26 leaves A as the last letter,
        // then 26 / 26 - 1 = 0 gives another A in front.
        n = n / 26 - 1;
    }
    return letters;
}

// Captions off comes first, then the media's sources, then the files. The ten 608 and 708 entries
// of the media are listed whether or not they carry captions; choice_has_captions() tells which
// do.
std::vector<std::optional<CaptionChoice>> Session::caption_choices() const
{
    std::vector<std::optional<CaptionChoice>> choices{std::nullopt};
    for (uint64_t channel = 0; channel < 4; ++channel)
        choices.push_back(CaptionChoice{CaptionChoice::Cea608, channel, 0});
    for (uint64_t service = 1; service <= 6; ++service)
        choices.push_back(CaptionChoice{CaptionChoice::Cea708, service, 0});
    const auto streams = captions::dvb_ttml::current_cues(dvb_ttml);
    for (uint64_t i = 0; i < streams->size(); ++i)
        choices.push_back(CaptionChoice{CaptionChoice::DvbTtml, i, 0});
    if (timeline.teletext())
        choices.push_back(CaptionChoice{CaptionChoice::Teletext, 0, 0});
    for (size_t k = 0; k < tracks.size(); ++k) {
        const SidecarState state = captions::sidecar::poll_loader(tracks[k].loader);
        const auto* file = loaded_file(state);
        // A file that is loading or has failed is left out, but it keeps its number, so the
        // choices of the files after it do not shift.
        if (!file)
            continue;
        if (const auto* cc = std::get_if<captions::sidecar::CcDataContent>(&file->content))
            for (const CaptionChoice& choice : file_channels(cc->track, k + 1))
                choices.push_back(choice);
        else
            choices.push_back(CaptionChoice{CaptionChoice::Text, 0, k + 1});
    }
    return choices;
}

// The letter names the track, with A for the media and B for the first caption file: "A · CC1" or
// "B · 708 service 2".
std::string Session::caption_label(const std::optional<CaptionChoice>& choice) const
{
    if (!choice)
        return "Off";
    std::string kind;
    switch (choice->kind) {
    case CaptionChoice::Cea608: kind = fmt::format("CC{}", choice->index + 1); break;
    case CaptionChoice::Cea708: kind = fmt::format("708 service {}", choice->index); break;
    case CaptionChoice::Text: {
        kind = "subtitle";
        // A stale track number, or a file that is not loaded, keeps the general word "subtitle".
        if (choice->track >= 1 && choice->track <= tracks.size()) {
            const SidecarState state = captions::sidecar::poll_loader(tracks[choice->track - 1].loader);
            if (const auto* file = loaded_file(state))
                kind = file->label;
        }
        break;
    }
    case CaptionChoice::DvbTtml: {
        const auto streams = captions::dvb_ttml::current_cues(dvb_ttml);
        if (choice->index < streams->size()) {
            const std::string& code = (*streams)[choice->index].language;
            const auto name = captions::language_name(code);
            // A language code without a known name is shown as it stands.
            kind = fmt::format("{} (DVB TTML)", name ? std::string(*name) : code);
        } else {
            kind = "DVB TTML";
        }
        break;
    }
    case CaptionChoice::Teletext: {
        kind = "OP-47 teletext";
        if (const auto teletext = timeline.teletext(); teletext && teletext->stats.selected)
            kind += " " + lum::teletext::decoder::to_string(*teletext->stats.selected);
        break;
    }
    default: kind = caption_key(choice->kind, choice->index); break;
    }
    return fmt::format("{} · {}", track_letters(choice->track), kind);
}

// Answers for what is loaded at this moment, so the result can turn from false to true while a
// load goes on.
bool Session::choice_has_captions(const CaptionChoice& choice) const
{
    if (choice.track >= 1) {
        if (choice.track > tracks.size())
            return false;
        const SidecarState state = captions::sidecar::poll_loader(tracks[choice.track - 1].loader);
        const auto* file = loaded_file(state);
        if (!file)
            return false;
        // A file of timed cues has a single list, so the kind and index of the choice play no
        // part.
        if (const auto* cues = std::get_if<captions::sidecar::CueContent>(&file->content))
            return !cues->cues.empty();
        const auto& cc = std::get<captions::sidecar::CcDataContent>(file->content);
        return has_key(cc.track.channel_summary(), caption_key(choice.kind, choice.index));
    }
    if (choice.kind == CaptionChoice::DvbTtml) {
        const auto streams = captions::dvb_ttml::current_cues(dvb_ttml);
        return choice.index < streams->size() && !(*streams)[choice.index].cues.empty();
    }
    if (choice.kind == CaptionChoice::Teletext) {
        const auto teletext = timeline.teletext();
        return teletext && !teletext->cues.empty();
    }
    return has_key(timeline.track().read()->channel_summary(), caption_key(choice.kind, choice.index));
}

// Returns the cue list from the cache or builds it. The offset is part of the cache key, so a list
// built before a file was aligned is not used afterwards.
ChoiceCues Session::cues_for_choice(const CaptionChoice& choice)
{
    int64_t offset = 0;
    if (choice.track >= 1 && choice.track <= tracks.size())
        offset = tracks[choice.track - 1].offset.value_or(0);
    for (const CueCacheEntry& entry : cue_cache)
        if (same_list(entry.choice, choice) && entry.offset == offset)
            return entry.rows;
    // No value means that the source is still loading. Nothing is stored then, and the next call
    // tries again.
    auto built = build_cues(choice, offset);
    if (!built)
        return CuesReading{};
    // Only finished lists are cached. A message is worked out with each call, so it can give way
    // to a list later.
    if (const auto* rows = std::get_if<CueRows>(&*built)) {
        // The oldest entry makes room for the new one. Entries are not moved when they are used.
        if (cue_cache.size() >= kCueCacheEntries)
            cue_cache.erase(cue_cache.begin());
        cue_cache.push_back({choice, offset, *rows});
    }
    return *built;
}

// Has three outcomes: no value while the source is loading, a message when there is nothing to
// list, or the rows with their times in media frames.
std::optional<ChoiceCues> Session::build_cues(const CaptionChoice& choice, int64_t offset)
{
    // The list is shared and constant, so the cache and its readers can hold the same one without
    // copying the cues.
    auto rows = [](std::vector<captions::DecodedCue> list) -> ChoiceCues {
        return std::make_shared<const std::vector<captions::DecodedCue>>(std::move(list));
    };
    // Read only where a cc_data track is decoded; the kinds without a decoder return before they
    // reach that.
    const auto source = choice.kind == CaptionChoice::Cea708 ? captions::CueSource::Service708
                                                             : captions::CueSource::Channel608;
    if (choice.track >= 1) {
        if (choice.track > tracks.size())
            return CuesMessage{"No such track"};
        const SidecarState state = captions::sidecar::poll_loader(tracks[choice.track - 1].loader);
        if (const auto* failed = std::get_if<SidecarState::Failed>(&state.value))
            return CuesMessage{failed->message};
        const captions::sidecar::SidecarCaptions* file = loaded_file(state);
        if (!file)
            return std::nullopt;
        if (const auto* cues = std::get_if<captions::sidecar::CueContent>(&file->content))
            return rows(session::cues_in_frames(cues->cues, fps(), offset));
        // The file holds cc_data, and these kinds name no channel in it that could be decoded.
        if (choice.kind == CaptionChoice::Text || choice.kind == CaptionChoice::DvbTtml ||
            choice.kind == CaptionChoice::Teletext)
            return CuesMessage{"Pick a caption channel"};
        const auto& cc = std::get<captions::sidecar::CcDataContent>(file->content);
        const int64_t media_rate = lum::FrameRate::from_code(video().rate_code)
                                       ? lum::FrameRate::from_code(video().rate_code)->nominal_fps()
                                       : 30;
        const int64_t file_rate = cc.frame_rate.nominal_fps();
        // Decoding gives times in the file's own frames; the loop below brings them to the media's
        // frames by both nominal rates and the offset.
        std::vector<captions::DecodedCue> decoded = captions::decode_track(cc.track, source, choice.index);
        for (captions::DecodedCue& cue : decoded) {
            cue.start = session::frame_ceil(cue.start, media_rate, file_rate, offset);
            // A cue without an end stays open.
            if (cue.end)
                cue.end = session::frame_ceil(*cue.end, media_rate, file_rate, offset);
        }
        return rows(std::move(decoded));
    }
    if (choice.kind == CaptionChoice::DvbTtml) {
        const captions::dvb_ttml::TtmlState state = captions::dvb_ttml::poll_loader(dvb_ttml);
        if (const auto* loaded = std::get_if<captions::dvb_ttml::TtmlLoaded>(&state)) {
            if (choice.index >= loaded->streams->size())
                return CuesMessage{"No such subtitle stream"};
            // The stream belongs to the media, so its cue times need no offset.
            return rows(session::cues_in_frames((*loaded->streams)[choice.index].cues, fps(), 0));
        }
        if (std::holds_alternative<captions::dvb_ttml::TtmlNotTransportStream>(state))
            return CuesMessage{"No DVB TTML subtitles"};
        if (const auto* failed = std::get_if<captions::dvb_ttml::TtmlFailed>(&state))
            return CuesMessage{failed->message};
        return std::nullopt;
    }
    // From here on the choice is one of the media's own caption track, and the state of its load
    // decides whether there is something to list.
    const captions::JobStatus status = timeline.status();
    switch (status.kind) {
    case captions::JobStatus::Kind::Running: return std::nullopt;
    case captions::JobStatus::Kind::NoCaptions:
    case captions::JobStatus::Kind::Failed: return CuesMessage{status.message};
    case captions::JobStatus::Kind::Done:
    // A cancelled load goes on like a finished one and lists the captions that were read until
    // then.
    case captions::JobStatus::Kind::Cancelled: break;
    }
    if (choice.kind == CaptionChoice::Teletext) {
        if (const auto teletext = timeline.teletext())
            return rows(session::cues_in_frames(teletext->cues, fps(), 0));
        return CuesMessage{"No OP-47 teletext subtitles in the embedded track"};
    }
    if (choice.kind == CaptionChoice::Text)
        return CuesMessage{"No subtitles in the embedded track"};
    auto track = timeline.track().read();
    return rows(captions::decode_track(*track, source, choice.index));
}

// The first frame's timecode as a frame count. There is no value only when the rate is unknown; a
// media without any timecode starts at 0. The media's own timecode goes before the one found by
// the caption load, and text that does not parse counts as absent.
std::optional<StartTimecode> Session::start_timecode() const
{
    const uint8_t code = video().rate_code;
    const auto rate = lum::FrameRate::from_code(code);
    if (!rate)
        return std::nullopt;
    const uint64_t nominal = rate->nominal_fps();
    const uint64_t drop = drop_labels(code);
    if (video().timecode) {
        if (const auto tc = lum::Timecode::parse(*video().timecode)) {
            // The drop-frame mark is kept only at rates that drop labels. At 25 fps a timecode
            // marked as drop frame is counted and printed without dropping.
            const bool drop_frame = tc->drop_frame && drop != 0;
            return StartTimecode{timecode_frames(*tc, nominal, drop_frame ? drop : 0), code, drop_frame};
        }
    }
    const auto description = timeline.description();
    // This 0 may be temporary while the load runs, so align_caption_files() asks
    // start_timecode_settled() before it relies on it.
    if (!description)
        return StartTimecode{0, code, false};
    const bool drop_frame = description->drop_frame && drop != 0;
    // The start label is counted by its own drop-frame mark, while the description's mark decides
    // how timecodes are printed. The two can differ.
    const bool counted_drop = description->start.drop_frame && drop != 0;
    return StartTimecode{timecode_frames(description->start, nominal, counted_drop ? drop : 0), code,
                         drop_frame};
}

// Prints a frame count as a timecode. `start` must carry a known rate code, as those from
// start_timecode() do, since the rate is used without a check.
std::string Session::timecode_of(uint64_t count, const StartTimecode& start) const
{
    const uint64_t nominal = lum::FrameRate::from_code(start.rate_code)->nominal_fps();
    uint64_t a = count;
    // Puts the skipped labels back in, so that plain division gives the fields. At nominal 30 with
    // 2 labels, ten minutes hold 17982 frames and a dropping minute 1798. Count 1800 gains 2 *
    // (1798 / 1798) = 2 and prints as 00:01:00;02; count 17982 gains 18 and prints as 00:10:00;00.
    if (start.drop_frame) {
        const uint64_t d = drop_labels(start.rate_code);
        const uint64_t block = nominal * 600 - 9 * d;
        const uint64_t minute = nominal * 60 - d;
        const uint64_t q = a / block;
        const uint64_t r = a % block;
        a += 9 * d * q;
        // The first minute of each ten drops nothing. The test also keeps the unsigned `r - d`
        // from wrapping below zero.
        if (r > d)
            a += d * ((r - d) / minute);
    }
    const uint64_t seconds = a / nominal;
    // Hours wrap at 24, so a count past midnight goes on from 00.
    return fmt::format("{:02}:{:02}:{:02}{}{:02}", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60,
                       start.drop_frame ? ';' : ':', a % nominal);
}

// `frame` counts from the start of the media, so frame 0 prints the start timecode itself. At an
// unknown rate the bare frame number is shown.
std::string Session::timecode_text(uint64_t frame) const
{
    const auto start = start_timecode();
    if (!start)
        return fmt::format("frame {}", frame);
    return timecode_of(frame + start->frames, *start);
}

std::string Session::signed_timecode_text(int64_t offset) const
{
    const auto start = start_timecode();
    if (!start)
        return fmt::format("frame {}", offset);
    // Summed in 128 bits, because a start of full 64-bit range does not fit a signed 64-bit sum.
    const lum::int128 a = lum::int128(offset) + lum::int128(start->frames);
    // A position before timecode zero prints its distance from zero with a minus sign. With a
    // start of 100 frames at 25 fps, offset -130 gives -30 and prints as -00:00:01:05.
    if (a < 0)
        return "-" + timecode_of(uint64_t(-a), *start);
    return timecode_of(uint64_t(a), *start);
}

} // namespace orv::app
