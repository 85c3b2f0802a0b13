/*
 * Turns an MP4/MOV file into a caption extraction: it finds the moov, picks a caption track or the
 * video track's SEI, and gives the samples of that track a video frame index and a timecode label.
 * `extract_captions` runs the steps in a fixed order, because the choice takes in the SEI probe,
 * the frame rate may come from the chosen track, and placement needs the rate, the base frame and
 * the labels. Apart from that probe no caption payload is read here; a `sei::Mp4Captions` source
 * receives the reader and the sorted sample references. The report collects notes from step to
 * step.
 */
#include "lum-containers/mp4/extract.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "lum-base/checked.h"
#include "lum-containers/essence/sei.h"
#include "lum-containers/extract/timing.h"
#include "lum-containers/mp4/edit_list.h"
#include "lum-containers/mp4/sample_table.h"
#include "lum-containers/mp4/source.h"
#include "lum-containers/mp4/tmcd.h"

namespace lum::mp4 {

namespace {

using boxes::BoxHeader;
using boxes::Track;
using extract::Carriage;
using extract::CarriageKind;

constexpr FourCC kMoov = fourcc("moov");
constexpr FourCC kMoof = fourcc("moof");
constexpr FourCC kMvex = fourcc("mvex");
constexpr FourCC kVide = fourcc("vide");
constexpr FourCC kC608 = fourcc("c608");
constexpr FourCC kC708 = fourcc("c708");

/// A box header is at most 16 bytes (with a 64-bit largesize).
constexpr uint64_t kMaxHeader = 16;

enum class VideoCodec : uint8_t { None, H264, Hevc };

// Decides by the sample entry alone. A missing video track gives `None` too, so a codec other than
// `None` implies that the track pointer is set.
VideoCodec codec_of(const Track* video)
{
    if (!video || !video->sample_entry)
        return VideoCodec::None;
    const FourCC& entry = *video->sample_entry;
    if (entry == fourcc("avc1") || entry == fourcc("avc3"))
        return VideoCodec::H264;
    if (entry == fourcc("hvc1") || entry == fourcc("hev1"))
        return VideoCodec::Hevc;
    return VideoCodec::None;
}

// Everything but HEVC maps to H.264, so `None` must be ruled out first: `sei_found` is never true
// without a codec, and `choose_track` fails on `None` before its second call.
CarriageKind sei_carriage(VideoCodec codec)
{
    return codec == VideoCodec::Hevc ? CarriageKind::HevcSeiA53 : CarriageKind::H264SeiA53;
}

/// The tracks that matter to the choice.
struct Tracks {
    // These pointers refer to elements of `boxes::Movie::tracks`, so the movie must outlive this
    // struct and any `Chosen` made from it.
    const Track* video = nullptr;
    /// Every c708 track before every c608 track, otherwise in moov order.
    std::vector<const Track*> captions;
    VideoCodec codec = VideoCodec::None;
};

Tracks find_tracks(const boxes::Movie& movie)
{
    Tracks tracks;
    for (const Track& track : movie.tracks)
        if (track.handler == kVide) {
            tracks.video = &track;
            break;
        }
    // The entry type is the outer loop, which produces the order: a c608 track 2 followed by a
    // c708 track 3 gives 3, 2, and `front()` is then the c708 track.
    for (const FourCC entry : {kC708, kC608})
        for (const Track& track : movie.tracks)
            if (track.sample_entry == entry)
                tracks.captions.push_back(&track);
    tracks.codec = codec_of(tracks.video);
    return tracks;
}

ContainerResult<Bytes> read_moov(io::Reader& input, const TopLevel& top, uint64_t input_len)
{
    const auto moov = std::find_if(top.boxes.begin(), top.boxes.end(),
                                   [](const BoxHeader& box) { return box.fourcc == kMoov; });
    // A cut file is still usable if its moov lies wholly before the cut. A box that the cut runs
    // through is listed last with its size reduced to the bytes left, so a moov in that place
    // would lack its end and is refused.
    if (!top.complete) {
        if (top.boxes.back().fourcc == kMoov)
            return fail(ContainerError::invalid(
                "mp4",
                fmt::format("the file is cut short inside its moov box (at byte {}): the sample index is "
                            "incomplete",
                            input_len)));
        if (moov == top.boxes.end())
            return fail(ContainerError::invalid(
                "mp4",
                fmt::format("no moov box: the file is cut short at byte {}, and its moov (the sample index) "
                            "came after that",
                            input_len)));
    }
    if (moov == top.boxes.end())
        return fail(ContainerError::invalid("mp4", "no moov box"));
    // The size comes from the file and the whole payload goes into memory, so the limit is applied
    // before the read.
    const uint64_t payload = moov->payload_size();
    if (payload > kMaxMoovPayload)
        return fail(ContainerError::unsupported(fmt::format("moov of {} bytes is too large", payload)));
    return io::read_exact_at(input, moov->payload_offset(), payload);
}

/// Whether the first sample of the video track carries A/53 captions. Any
/// failure on the way only means "no".
bool first_video_sample_has_a53(io::Reader& input, const Tracks& tracks, uint64_t input_len)
{
    // The codec test comes first because it also covers a null `tracks.video`.
    if (tracks.codec == VideoCodec::None || !tracks.video->nal_length_size)
        return false;
    const auto table = sample_table::build(tracks.video->stbl, input_len);
    if (!table || table->empty())
        return false;
    const sample_table::Sample& first = table->front();
    // At most `kSeiProbeBytes` are read, so captions that start later in a large first sample go
    // unnoticed.
    const auto bytes = io::read_at(input, first.offset, std::min<uint64_t>(first.size, kSeiProbeBytes));
    if (!bytes)
        return false;
    return essence::sei::cc_data_from_sample(*bytes, *tracks.video->nal_length_size,
                                             tracks.codec == VideoCodec::Hevc)
        .has_value();
}

/// The track to read and how its samples are read and reported.
struct Chosen {
    // The defaults describe a c708 caption track. A c608 track changes only the payload form,
    // while the SEI path sets every field.
    const Track* track = nullptr;
    sei::SampleKind kind = sei::SampleKind::CaptionTrack;
    extract::PayloadForm payload = extract::PayloadForm::Cdp;
    CarriageKind carriage = CarriageKind::QuicktimeCaptionTrack;
    uint8_t nal_length_size = 4;
};

// The switch sets `track` to the first caption track or leaves it null, and null leads to the
// video SEI path. `Auto` therefore prefers a caption track and falls back to SEI. `sei_found`
// affects only the report: SEI is read on request even if the probe found nothing in the first
// sample.
ContainerResult<Chosen> choose_track(const Tracks& tracks, Carriage carriage, bool sei_found,
                                     extract::ExtractionReport& report)
{
    const Track* track = nullptr;
    switch (carriage) {
    case Carriage::Anc:
    case Carriage::Vc3:
    case Carriage::Line21:
        return fail(ContainerError::unsupported(
            fmt::format("MOV/MP4 carries captions in a caption track or video SEI, not {}", carriage)));
    case Carriage::Track:
        if (tracks.captions.empty())
            return fail(error_no_caption_track());
        track = tracks.captions.front();
        break;
    case Carriage::Auto:
        if (!tracks.captions.empty())
            track = tracks.captions.front();
        break;
    case Carriage::Sei: break;
    }
    // Lists what was found in the file, whichever is chosen; two entries therefore mean that both
    // carriages are present.
    if (!tracks.captions.empty())
        report.carriages.push_back(CarriageKind::QuicktimeCaptionTrack);
    if (sei_found)
        report.carriages.push_back(sei_carriage(tracks.codec));

    if (track) {
        for (size_t i = 1; i < tracks.captions.size(); ++i)
            report.notes.push_back(
                fmt::format("ignored additional caption track {}", tracks.captions[i]->track_id));
        if (report.carriages.size() == 2)
            report.notes.push_back(
                "A/53 captions are also present in the video SEI; extract them with --carriage sei");
        Chosen chosen;
        chosen.track = track;
        if (track->sample_entry == kC608)
            chosen.payload = extract::PayloadForm::Cea608BytePairs;
        return chosen;
    }

    // With `Auto` a caption track would have returned above, so this loop has entries only when
    // SEI was requested explicitly.
    for (const Track* caption : tracks.captions)
        report.notes.push_back(fmt::format("ignored caption track {} (--carriage sei)", caption->track_id));
    if (tracks.codec == VideoCodec::None)
        return fail(ContainerError::no_captions("no caption track or A/53 video track found"));
    if (!tracks.video->nal_length_size)
        return fail(error_no_avcc());
    Chosen chosen;
    chosen.track = tracks.video;
    chosen.kind = tracks.codec == VideoCodec::Hevc ? sei::SampleKind::HevcSei : sei::SampleKind::H264Sei;
    chosen.payload = extract::PayloadForm::A53CcData;
    chosen.carriage = sei_carriage(tracks.codec);
    chosen.nal_length_size = *tracks.video->nal_length_size;
    return chosen;
}

// Divides ticks per second by ticks per sample: timescale 30000 with a delta of 1001 gives
// 30000/1001, about 29.97 frames per second.
std::optional<FrameRate> rate_of(const Track* track)
{
    if (!track || !track->sample_delta)
        return std::nullopt;
    return FrameRate::from_ratio(track->timescale, *track->sample_delta);
}

// The video track is asked first because frame indexes count video frames, and one caption sample
// may last for several of them. The chosen track's own rate is the fallback, for example when
// there is no video track.
ContainerResult<FrameRate> frame_rate(const Tracks& tracks, const Chosen& chosen)
{
    if (const auto rate = rate_of(tracks.video))
        return *rate;
    if (const auto rate = rate_of(chosen.track))
        return *rate;
    return fail(ContainerError::invalid("mp4", "cannot determine the video frame rate"));
}

/// The frame index of the video's first presented frame on the movie
/// timeline; the samples of the chosen track are counted from it.
ContainerResult<int64_t> first_video_frame(const Tracks& tracks, const Chosen& chosen,
                                           const sample_table::SampleTable& chosen_table,
                                           uint32_t movie_timescale, FrameRate rate, uint64_t input_len,
                                           extract::ExtractionReport& report)
{
    if (!tracks.video) {
        report.notes.push_back("no video track; caption track timing used as-is");
        return 0;
    }
    const int64_t offset = TRY(edit_list_offset(*tracks.video, movie_timescale));
    std::optional<int64_t> earliest;
    // `chosen_table` already belongs to the video track on the SEI path; for a caption track the
    // video's table has to be built separately.
    if (chosen.track == tracks.video) {
        earliest = min_chunk_end(chosen_table);
    } else {
        const sample_table::SampleTable video = TRY(sample_table::build(tracks.video->stbl, input_len));
        earliest = min_chunk_end(video);
    }
    // The offset can be negative. Adding as unsigned wraps instead of being a signed overflow, and
    // still gives the right result: -1001 + 2002 = 1001. An absent `earliest` counts as 0.
    const int64_t time = int64_t(uint64_t(offset) + uint64_t(earliest.value_or(0)));
    return extract::time_to_frame(time, tracks.video->timescale, rate);
}

/// Where the labels come from.
struct Labels {
    std::optional<tmcd::TimecodeTrack> track;
    Timecode start;
};

ContainerResult<Labels> start_timecode(io::Reader& input, const boxes::Movie& movie, FrameRate rate,
                                       uint64_t input_len, bool complete,
                                       const extract::ExtractOptions& options,
                                       extract::ExtractionReport& report)
{
    Labels labels;
    // Returns before the timecode track is touched, so a damaged one cannot fail an extraction
    // that has an explicit start.
    if (options.start) {
        labels.start = *options.start;
        report.timecode_source = "user option";
        return labels;
    }
    const auto tmcd_track = std::find_if(movie.tracks.begin(), movie.tracks.end(),
                                         [](const Track& track) { return track.timecode_entry.has_value(); });
    if (tmcd_track != movie.tracks.end()) {
        auto read = tmcd::TimecodeTrack::read(input, *tmcd_track, movie.timescale, rate, input_len);
        // Two levels are tested: whether the read succeeded, and whether it yielded a track. An
        // empty success falls through to the default start.
        if (read && *read) {
            std::vector<std::pair<uint64_t, uint64_t>> pairs;
            pairs.reserve((*read)->entries.size());
            for (const tmcd::TimecodeEntry& entry : (*read)->entries)
                pairs.emplace_back(uint64_t(entry.frame), entry.number);
            if (const uint64_t breaks = io::count_spacing_changes(pairs))
                report.notes.push_back(
                    fmt::format("timecode track has {} break(s); labels follow it", breaks));
            // The start has to be taken before the next line moves the track out of `read`.
            labels.start = (*read)->start_timecode();
            labels.track = std::move(**read);
            report.timecode_source = "tmcd track";
            return labels;
        }
        if (!read) {
            // In a complete file a read error ends the extraction. In a cut one the sample may
            // simply be gone, so the error becomes a note and the default start applies.
            if (complete)
                return fail(std::move(read).error());
            report.notes.push_back(
                fmt::format("the timecode track's sample is past the cut ({}): labels start at "
                            "00:00:00:00; pass --start-tc for the real start",
                            read.error().display()));
        }
    }
    report.notes.push_back("no timecode track; starting at 00:00:00:00");
    labels.start = extract::default_start(rate);
    report.timecode_source = "default";
    return labels;
}

struct Placement {
    std::vector<sei::SampleRef> samples;
    uint64_t skipped = 0;
};

// Converts each sample's presentation time to a frame number and subtracts `base`. At 30000/1001
// fps and timescale 30000, a dts of 5005 with no offsets is frame 5; with base 2 it gets index 3.
// A sample before the base is only counted, since it has no frame index.
ContainerResult<Placement> place_samples(const sample_table::SampleTable& table, const Track& track,
                                         int64_t edit_offset, int64_t base, FrameRate rate,
                                         const Labels& labels)
{
    Placement placed;
    placed.samples.reserve(table.size()); // the table is already that long
    for (const sample_table::Sample& sample : table) {
        const int64_t time = int64_t(sample.dts + uint64_t(edit_offset) + uint64_t(sample.cts_offset));
        // The difference of two 64-bit values may not fit in 64 bits, hence the 128-bit arithmetic
        // and the clamp to `INT64_MAX` below.
        const int128 frame = int128(extract::time_to_frame(time, track.timescale, rate)) - base;
        if (frame < 0) {
            ++placed.skipped;
            continue;
        }
        const uint64_t index = frame > int128(INT64_MAX) ? uint64_t(INT64_MAX) : uint64_t(frame);
        // A timecode track is asked for every frame, so that labels follow its breaks; otherwise
        // they count on from the start label without a gap.
        const Timecode label = labels.track ? labels.track->timecode_at(int64_t(index))
                                            : Timecode::add_frames(labels.start, index, rate);
        // Converts the end time rather than the duration, so rounding does not build up from
        // sample to sample. In the example above a duration of 2002 ends at 7007, frame 7, index
        // 5, which makes 5 - 3 = 2 frames. A sample shorter than a frame can yield 0.
        const int128 end =
            int128(extract::time_to_frame(time + int64_t(sample.duration), track.timescale, rate)) - base;
        const uint32_t frames = uint32_t(std::clamp<int128>(end - frame, 0, UINT32_MAX));
        placed.samples.push_back({index, sample.offset, sample.size, label, frames});
    }
    // The table is in decode order, while the reader of these references gets them by frame. A
    // stable sort keeps samples that share a frame in table order.
    std::stable_sort(placed.samples.begin(), placed.samples.end(),
                     [](const sei::SampleRef& a, const sei::SampleRef& b) { return a.frame < b.frame; });
    return placed;
}

/// Samples in movie fragments are not read. When the chosen track lists no
/// samples in the moov of a fragmented file, its captions are all in the
/// fragments: refused as such (instead of failing later for want of a frame
/// rate, or yielding nothing). One whose moov lists samples as well is read
/// with a note.
ContainerResult<void> check_fragments(const TopLevel& top, ByteView moov, const Track& chosen,
                                      extract::ExtractionReport& report)
{
    const bool moof = std::any_of(top.boxes.begin(), top.boxes.end(),
                                  [](const BoxHeader& box) { return box.fourcc == kMoof; });
    // Either sign is enough: an mvex in the moov announces fragments even when no moof was listed.
    if (!moof && !TRY(boxes::find_child(moov, kMvex)))
        return {};
    if (chosen.sample_count == 0)
        return fail(ContainerError::unsupported("fragmented MP4 (moof/mvex)"));
    report.notes.push_back("the file is fragmented: samples in its movie fragments are not read");
    return {};
}

} // namespace

// Steps from box to box by their sizes, reading only headers, so large media boxes cost no more
// than small ones.
ContainerResult<TopLevel> walk_top_level(io::Reader& input, uint64_t input_len)
{
    TopLevel top;
    std::array<uint8_t, kMaxHeader> head;
    uint64_t pos = 0;
    // Fewer than 8 trailing bytes cannot hold a box header; they end the walk without marking the
    // file incomplete.
    while (pos + 8 <= input_len) {
        if (top.boxes.size() == kMaxTopLevelBoxes)
            return fail(ContainerError::invalid("mp4", "too many top-level boxes"));
        const uint64_t room = input_len - pos;
        const std::span<uint8_t> bytes(head.data(), size_t(std::min<uint64_t>(kMaxHeader, room)));
        TRY(io::read_exact_at(input, pos, bytes));
        auto header = boxes::parse_header(bytes, pos, room);
        if (header) {
            top.boxes.push_back(*header);
            pos += header->size;
            continue;
        }
        // Parsing again without the file's limit tells a box that runs past the end from a
        // malformed header, which fails both times and returns the first error. In a 1000-byte
        // file, an mdat at 600 that declares 5000 bytes is listed with size 400 and clears
        // `complete`.
        auto unlimited = boxes::parse_header(bytes, pos, UINT64_MAX - pos);
        if (!unlimited)
            return fail(std::move(header).error());
        // A box whose header is itself cut is left out, as its reduced size would be smaller than
        // its header.
        if (room >= unlimited->header_len) {
            unlimited->size = room;
            top.boxes.push_back(*unlimited);
        }
        top.complete = false;
        break;
    }
    return top;
}

ContainerResult<extract::CaptionExtraction> extract_captions(std::unique_ptr<io::Reader> input,
                                                             uint64_t input_len, ContainerKind kind,
                                                             const extract::ExtractOptions& options)
{
    extract::ExtractionReport report;
    report.kind = std::move(kind);

    const TopLevel top = TRY(walk_top_level(*input, input_len));
    const Bytes moov = TRY(read_moov(*input, top, input_len));
    const boxes::Movie movie = TRY(boxes::parse_moov(moov));
    if (!top.complete)
        report.notes.push_back(
            fmt::format("the file is cut short at byte {}: samples after that are missing", input_len));

    // `tracks` and `chosen` point into `movie`, which therefore has to stay alive and unchanged
    // until the end of this function.
    const Tracks tracks = find_tracks(movie);
    const bool sei_found = first_video_sample_has_a53(*input, tracks, input_len);
    const Chosen chosen = TRY(choose_track(tracks, options.carriage, sei_found, report));
    TRY(check_fragments(top, moov, *chosen.track, report));
    const FrameRate rate = TRY(frame_rate(tracks, chosen));
    const sample_table::SampleTable table = TRY(sample_table::build(chosen.track->stbl, input_len));
    const int64_t base =
        TRY(first_video_frame(tracks, chosen, table, movie.timescale, rate, input_len, report));
    const Labels labels = TRY(start_timecode(*input, movie, rate, input_len, top.complete, options, report));
    // This is the chosen track's own edit list; `base` already includes the video's. Both are thus
    // on the movie timeline and can be subtracted.
    const int64_t edit_offset = TRY(edit_list_offset(*chosen.track, movie.timescale));
    Placement placed = TRY(place_samples(table, *chosen.track, edit_offset, base, rate, labels));

    if (placed.skipped != 0)
        report.notes.push_back(
            fmt::format("skipped {} sample(s) presented before the first video frame", placed.skipped));
    if (const uint64_t shared = captions::count_shared_frames(placed.samples))
        report.notes.push_back(fmt::format("{} sample(s) share a video frame with another", shared));
    if (std::any_of(table.begin(), table.end(),
                    [](const sample_table::Sample& s) { return s.cts_offset != 0; }))
        report.notes.push_back("samples reordered from decode to presentation order (ctts)");

    report.source = fmt::format("track {}", chosen.track->track_id);
    report.start = labels.start;
    // The flag comes from wherever the labels come from, so the two agree.
    report.drop_frame = labels.track ? labels.track->drop_frame : labels.start.drop_frame;
    // Counts the whole table, including samples skipped before the first video frame.
    report.frames = table.size();
    report.payload = chosen.payload;
    report.carriage = chosen.carriage;
    report.rate = rate;

    sei::Mp4CaptionsSetup setup;
    // Gives the reader away, so every read through `input` has to happen above this line.
    setup.input = std::move(input);
    setup.input_len = input_len;
    setup.samples = std::move(placed.samples);
    setup.kind = chosen.kind;
    setup.nal_length_size = chosen.nal_length_size;
    setup.rate = rate;
    auto notes = extract::make_note_list();
    setup.notes = notes;
    auto extraction = extract::CaptionExtraction::with_source(
        std::move(report), std::make_unique<sei::Mp4Captions>(std::move(setup)));
    extraction.notes = std::move(notes);
    extraction.progress.value = extract::ExtractionProgress::Frames{table.size(), input_len};
    return extraction;
}

} // namespace lum::mp4
