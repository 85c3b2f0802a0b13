// The captions of the shown frame: alignment of caption files, the first
// caption choice, the 708 layout, the media's decoder and the screen of the
// chosen source.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "lum-base/checked.h"
#include "lum-core/frame_rate.h"
#include "orv-app/session/session.h"

namespace orv::app {

namespace {

/// Tolerance when a caption file's first cue is compared with the start
/// timecode: one millisecond.
constexpr double kCueStartTolerance = 0.001;
/// How many cues before the time a DVB TTML lookup goes back over.
constexpr size_t kDvbLookBack = 32;

using captions::sidecar::FormatFamily;

/// The nominal frames per second of a frame-rate code; code 3 (30) when the
/// code is unknown.
uint64_t nominal_or_30(uint8_t code)
{
    // The nominal rate is the whole number that timecode counts with, such as 30 for 29.97.
    const auto rate = lum::FrameRate::from_code(code);
    return rate ? rate->nominal_fps() : lum::FrameRate(lum::FrameRate::Fps29_97).nominal_fps();
}

bool has_key(const std::vector<lum::channels::ChannelSummary>& summary, const std::string& key)
{
    return std::ranges::any_of(summary, [&](const auto& entry) { return entry.name == key; });
}

/// The media choices tried for the first caption choice, in order.
std::vector<CaptionChoice> fixed_media_choices()
{
    // CC1 to CC4 come before 708 services 1 to 6, so a 608 channel wins when both carry captions.
    std::vector<CaptionChoice> choices;
    for (uint64_t channel = 0; channel < 4; ++channel)
        choices.push_back({CaptionChoice::Cea608, channel, 0});
    for (uint64_t service = 1; service <= 6; ++service)
        choices.push_back({CaptionChoice::Cea708, service, 0});
    return choices;
}

// Copies the fields out, so the session's snapshot stays as it is while the decoder runs on.
XdsSnapshot snapshot_of(const captions::xds::XdsDecoder& xds)
{
    XdsSnapshot out;
    out.program_name = xds.program_name;
    out.program_type = xds.program_type;
    out.content_advisory = xds.content_advisory;
    out.network_name = xds.network_name;
    out.call_letters = xds.call_letters;
    out.recent.assign(xds.recent().begin(), xds.recent().end());
    out.packets = xds.packets;
    out.checksum_errors = xds.checksum_errors;
    return out;
}

} // namespace

// Runs the whole track through a decoder of its own to learn which 708 services are wide. The
// decoder that feeds the picture is not moved. A track without frames gives the default result.
session::DtvccScan session::scan_dtvcc(const captions::CaptionTrack& track)
{
    DtvccScan scan;
    const auto last = track.last_frame();
    if (!last)
        return scan;
    captions::DecoderSnapshot decoders;
    for (const captions::TrackEntry entry : track.range(0, *last))
        captions::DecoderState::feed_cc_data(decoders, entry.triplets);
    for (size_t i = 0; i < scan.wide.size(); ++i)
        scan.wide[i] = decoders.cea708.services[i].wide;
    scan.cut_short = decoders.cea708.incomplete_packets;
    return scan;
}

// Tells whether start_timecode() has its final answer. Until then it may report 0 only because the
// caption load has not delivered a description yet.
bool Session::start_timecode_settled() const
{
    // No timecode can be counted at an unknown rate, so there is nothing to wait for.
    if (video().rate_code == lum::FrameRate::kUnknownCode)
        return true;
    if (video().timecode && lum::Timecode::parse(*video().timecode))
        return true;
    // Without a usable timecode of the media itself, the start comes from the caption load. It is
    // settled when the description arrives or the load ends without one.
    return timeline.description() != nullptr || timeline.status().finished();
}

// Gives each loaded caption file the offset that is added to a media frame to reach the file's own
// position. It runs with every caption update, and files still loading are taken up by a later
// call.
void Session::align_caption_files()
{
    std::optional<uint64_t> start;
    for (CaptionFileTrack& track : tracks) {
        // A set offset marks the file as done, so an alignment is not worked out twice or
        // overwritten here.
        if (track.offset)
            continue;
        const captions::sidecar::SidecarState state = captions::sidecar::poll_loader(track.loader);
        const auto* loaded = std::get_if<captions::sidecar::SidecarState::Loaded>(&state.value);
        if (!loaded)
            continue;
        const captions::sidecar::SidecarCaptions& file = *loaded->captions;
        // A file timed by timecode is aligned once the media's start is
        // known: aligning it earlier would take 0 for good.
        if (file.family != FormatFamily::Subtitle && !start_timecode_settled())
            continue;
        // The start is looked up once per call, and only when a file needs it.
        if (!start) {
            const auto tc = start_timecode();
            start = tc ? tc->frames : 0;
        }
        const int64_t s = int64_t(std::min<uint64_t>(*start, INT64_MAX));
        // The floor of 1.0 keeps an unknown frame rate of 0 from dividing by zero.
        const double start_seconds = double(*start) / std::max(fps(), 1.0);
        int64_t offset = 0;
        std::string_view note;
        switch (file.family) {
        case FormatFamily::Broadcast:
            offset = s;
            note = kAlignedAsTimecodeTrack;
            break;
        case FormatFamily::Subtitle: note = kAlignedAsMediaTime; break;
        case FormatFamily::TimedText:
            // Cue times count as timecode when the first cue is not before the media's start. With
            // a start of 01:00:00:00 at 25 fps (90000 frames, 3600 s), a first cue at 3605 s gives
            // offset 90000, while one at 5 s is taken as media time with offset 0.
            if (*start != 0 && file.start && start_seconds <= *file.start + kCueStartTolerance) {
                offset = s;
                note = kAlignedCueTimesAsTimecode;
            } else {
                note = kAlignedCueTimesAsMediaTime;
            }
            break;
        }
        track.offset = offset;
        track.alignment_offset = offset;
        track.alignment_note = std::string(note);
        // Only files with cc_data can hold 708 services, so files of timed cues skip the scan.
        if (const auto* cc = std::get_if<captions::sidecar::CcDataContent>(&file.content)) {
            const session::DtvccScan scan = session::scan_dtvcc(cc->track);
            track.wide_708 = scan.wide;
            track.dtvcc_cut_short = scan.cut_short;
        }
    }
}

// Brings alignment, the automatic choice, the media's decoder and the XDS data up to the displayed
// frame, then returns the screen of the chosen source. The choice is made before the decoding, so
// a channel picked in this call is drawn in this call.
CaptionScreen Session::update_captions()
{
    align_caption_files();
    const uint64_t frame = displayed_frame();
    {
        auto track = timeline.track().read();
        // The choice is made anew with each update until the user picks one, so it can still
        // change while more captions load.
        if (!choice_set_by_user)
            choose_first_caption(*track);
        // The scan walks the whole track, so it waits for the load to be done and runs once; a set
        // `wide_708` stops it from running again.
        if (!wide_708 && timeline.status().kind == captions::JobStatus::Kind::Done) {
            const session::DtvccScan scan = session::scan_dtvcc(*track);
            wide_708 = scan.wide;
            dtvcc_cut_short = scan.cut_short;
        }
        // The media's decoder advances even with captions off or a caption file chosen, because
        // the XDS data comes from it as well.
        decoder.decode_until(*track, frame);
        const auto& decoded = decoder.xds();
        // Comparing the two counters avoids copying all the strings for each frame on which no
        // packet arrived.
        if (decoded.packets != xds.packets || decoded.checksum_errors != xds.checksum_errors)
            xds = snapshot_of(decoded);
        if (!caption_choice)
            return caption_screen::None{};
        const CaptionChoice choice = *caption_choice;
        if (choice.track == 0 && choice.kind != CaptionChoice::DvbTtml &&
            choice.kind != CaptionChoice::Teletext) {
            // Past a stopped load the decoder would go on showing the last
            // caption it was fed.
            if (const auto unknown = track->unknown_from(); unknown && frame >= *unknown)
                return caption_screen::None{};
            return caption_screen(decoder, choice.kind, choice.index, wide_708);
        }
    }
    // A value is certain here, since captions off has already returned above.
    const CaptionChoice choice = *caption_choice;
    // Files are handled first, because `kind` then refers to the file's content and not to the
    // media's streams.
    if (choice.track >= 1)
        return file_screen(choice.track, frame);
    if (choice.kind == CaptionChoice::Teletext)
        return teletext_screen(frame);
    return dvb_screen(choice.index, frame);
}

// Covers the same choices and frames for which update_captions() blanks the picture, so the viewer
// learns why nothing is drawn. The two conditions have to stay in step.
std::optional<std::string> Session::captions_unknown_notice() const
{
    if (!caption_choice || caption_choice->track != 0 || caption_choice->kind == CaptionChoice::DvbTtml ||
        caption_choice->kind == CaptionChoice::Teletext)
        return std::nullopt;
    const std::optional<uint64_t> unknown = timeline.track().read()->unknown_from();
    if (!unknown || displayed_frame() < *unknown)
        return std::nullopt;
    return fmt::format("Captions unknown from {} on: their load stopped there", timecode_text(*unknown));
}

void Session::choose_first_caption(const captions::CaptionTrack& track)
{
    const auto keys = track.channel_summary();
    // Two levels of optional: an empty outer one means no preference, and an empty inner one means
    // that captions off is preferred.
    if (preferred_choice) {
        if (!*preferred_choice) {
            caption_choice.reset();
            return;
        }
        const CaptionChoice wanted = **preferred_choice;
        // A preferred channel counts only once the media's track lists it. Until then the search
        // below may settle on another one, and a later update can still switch to the preferred
        // one.
        if (wanted.track == 0 && has_key(keys, caption_key(wanted.kind, wanted.index))) {
            caption_choice = wanted;
            return;
        }
    }
    for (const CaptionChoice& candidate : fixed_media_choices()) {
        if (has_key(keys, caption_key(candidate.kind, candidate.index))) {
            caption_choice = candidate;
            return;
        }
    }
    // While the load runs, a 608 or 708 channel may still turn up, so the sources below have to
    // wait for its end.
    if (!timeline.status().finished())
        return;
    if (const auto teletext = timeline.teletext(); teletext && !teletext->cues.empty()) {
        caption_choice = CaptionChoice{CaptionChoice::Teletext, 0, 0};
        return;
    }
    const captions::dvb_ttml::StreamList streams = captions::dvb_ttml::current_cues(dvb_ttml);
    for (size_t i = 0; i < streams->size(); ++i) {
        if (!(*streams)[i].cues.empty()) {
            caption_choice = CaptionChoice{CaptionChoice::DvbTtml, i, 0};
            return;
        }
    }
    // The media's DVB TTML streams rank above caption files, so the files wait until that load is
    // over.
    if (std::holds_alternative<captions::dvb_ttml::TtmlLoading>(captions::dvb_ttml::poll_loader(dvb_ttml)))
        return;
    // When no file has captions either, the present choice is left as it is.
    for (const auto& candidate : caption_choices()) {
        if (candidate && candidate->track >= 1 && choice_has_captions(*candidate)) {
            caption_choice = candidate;
            return;
        }
    }
}

// `number` counts from 1, as in CaptionChoice::track. The chosen captions must be set, which
// update_captions() checks before it calls this.
CaptionScreen Session::file_screen(size_t number, uint64_t frame)
{
    if (number > tracks.size())
        return caption_screen::None{};
    CaptionFileTrack& track = tracks[number - 1];
    const captions::sidecar::SidecarState state = captions::sidecar::poll_loader(track.loader);
    const auto* loaded = std::get_if<captions::sidecar::SidecarState::Loaded>(&state.value);
    if (!loaded)
        return caption_screen::None{};
    // The position on the file's own time line; 128 bits hold a 64-bit frame plus a signed offset
    // without overflow.
    const lum::int128 position = lum::int128(frame) + track.offset.value_or(0);
    const captions::sidecar::SidecarCaptions& file = *loaded->captions;
    // Timed cues are looked up in seconds: frame 50 with offset 90000 at 25 fps asks for the cues
    // at 3602 s.
    if (const auto* cues = std::get_if<captions::sidecar::CueContent>(&file.content)) {
        if (fps() <= 0)
            return caption_screen::None{};
        caption_screen::Cues out;
        for (const captions::Cue* cue : captions::cues_at(cues->cues, double(position) / fps()))
            out.cues.push_back(*cue);
        return out;
    }
    const auto& cc = std::get<captions::sidecar::CcDataContent>(file.content);
    if (position < 0)
        return caption_screen::None{};
    // Converts from media frames to the file's frames by their nominal rates: position 100 of a 25
    // fps media is frame 120 of a 30 fps file.
    const uint64_t file_frame =
        lum::mul_div(uint64_t(std::min<lum::int128>(position, INT64_MAX)),
                     nominal_or_30(cc.frame_rate.code()), nominal_or_30(video().rate_code));
    // Each file has a decoder of its own, so switching between files and the media does not
    // disturb the others' captions.
    track.decoder.decode_until(cc.track, file_frame);
    const CaptionChoice& choice = *caption_choice;
    return caption_screen(track.decoder, choice.kind, choice.index, track.wide_708);
}

CaptionScreen Session::dvb_screen(uint64_t stream, uint64_t frame) const
{
    const captions::dvb_ttml::StreamList streams = captions::dvb_ttml::current_cues(dvb_ttml);
    if (stream >= streams->size() || fps() <= 0)
        return caption_screen::None{};
    const std::vector<captions::Cue>& cues = (*streams)[stream].cues;
    const double t = double(frame) / fps();
    // Finds the first cue that starts after `t`; this needs the cues sorted by start time.
    const auto started = std::upper_bound(
        cues.begin(), cues.end(), t, [](double time, const captions::Cue& cue) { return time < cue.start; });
    caption_screen::Cues out;
    size_t looked = 0;
    // Walks back from there to the nearest cue that has not ended, and shows that one alone. With
    // cues 0 to 2 s and 3 to 5 s, 4 s shows the second and 2.5 s shows none. The limit bounds the
    // work in long gaps, at the price of missing a cue that began more than 32 cues earlier.
    for (auto it = started; it != cues.begin() && looked < kDvbLookBack; ++looked) {
        --it;
        if (it->end > t) {
            out.cues.push_back(*it);
            break;
        }
    }
    return out;
}

// Teletext cues are on media time, so no offset is added.
CaptionScreen Session::teletext_screen(uint64_t frame) const
{
    const auto teletext = timeline.teletext();
    if (!teletext || fps() <= 0)
        return caption_screen::None{};
    caption_screen::Cues out;
    for (const captions::Cue* cue : captions::cues_at(teletext->cues, double(frame) / fps()))
        out.cues.push_back(*cue);
    return out;
}

CaptionScreen Session::caption_screen(const captions::DecoderState& decoder_, uint64_t kind, uint64_t index,
                                      const std::optional<std::array<bool, 6>>& wide)
{
    switch (kind) {
    case CaptionChoice::Cea608:
        return caption_screen::Screen608{decoder_.channel_608(std::min<uint64_t>(index, 3)).displayed};
    case CaptionChoice::Cea708: {
        // The clamp also keeps `service - 1` inside the six entries of `wide`.
        const uint64_t service = std::clamp<uint64_t>(index, 1, 6);
        const captions::cea708::Cea708Service& decoded = decoder_.service_708(service);
        caption_screen::Windows708 out;
        for (const captions::cea708::Cea708Window* window : decoded.visible_windows())
            out.windows.push_back(*window);
        // The scan knows about a wide service before the decoder reaches the place that says so.
        // Until the scan has run, the decoder's own state decides.
        out.wide = decoded.wide || (wide && (*wide)[service - 1]);
        return out;
    }
    // These kinds are not drawn from a 608 or 708 decoder, so they get an empty screen.
    case CaptionChoice::Text:
    case CaptionChoice::DvbTtml:
    case CaptionChoice::Teletext: return caption_screen::Screen608{};
    default: return caption_screen::None{};
    }
}

} // namespace orv::app
