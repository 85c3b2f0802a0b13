/*
 * Opens a media input, recognises its container from the first bytes, and either refuses the
 * request or hands the reader to one container branch. The path entry builds a file reader, adds
 * the stop check when a flag is given, and passes it to the reader entry. The MPEG branch is
 * worked out here: it probes the first pictures, settles rate, placement and start timecode from
 * them, then moves the demuxer and the probed pictures into a lazy caption source. That source
 * shares its byte counter and note list with the returned extraction.
 */
#include "lum-containers/extract/driver.h"

#include <algorithm>
#include <deque>

#include <fmt/format.h>

#include "lum-containers/essence/es_source.h"
#include "lum-containers/extract/timing.h"
#include "lum-containers/mp4/extract.h"
#include "lum-containers/mpeg/ps.h"
#include "lum-containers/mpeg/ts.h"
#include "lum-containers/mxf/extract.h"

namespace lum::extract {

namespace {

constexpr std::string_view kEsWhat = "video elementary stream";

bool is_mpeg(const ContainerKind& kind)
{
    return kind.is<ContainerKind::MpegTs>() || kind.is<ContainerKind::MpegPs>();
}

/// MPEG streams carry captions only in their video.
std::optional<ContainerError> refuse_carriage(const ContainerKind& kind, Carriage carriage)
{
    // An empty result means there is nothing to refuse here; for MP4 and MXF the options take the
    // requested carriage on to their own extractor.
    if (!is_mpeg(kind) || carriage == Carriage::Auto || carriage == Carriage::Sei)
        return std::nullopt;
    return ContainerError::unsupported(
        fmt::format("{} carries captions only in the video (--carriage sei), not {}", kind.describe(),
                    to_string(carriage)));
}

CarriageKind carriage_of(essence::VideoCodec codec)
{
    switch (codec) {
    case essence::VideoCodec::Mpeg2: return CarriageKind::Mpeg2UserDataA53;
    case essence::VideoCodec::H264: return CarriageKind::H264SeiA53;
    case essence::VideoCodec::Hevc: return CarriageKind::HevcSeiA53;
    }
    return CarriageKind::H264SeiA53;
}

// Call this only for a kind that passes is_mpeg, because whatever is not a transport stream is
// opened as a program stream.
std::unique_ptr<essence::EsDemux> open_demux(const ContainerKind& kind, std::unique_ptr<io::Reader> input)
{
    if (const auto* ts = kind.get_if<ContainerKind::MpegTs>())
        return std::make_unique<mpeg::ts::TsVideo>(std::move(input),
                                                   mpeg::ts::TsVideoOptions{ts->packet_size});
    return std::make_unique<mpeg::ps::PsVideo>(std::move(input), mpeg::ps::PsVideoOptions{});
}

/// The first pictures of the stream, up to `kProbePictures` or its end.
struct Probe {
    std::deque<essence::au::AccessUnit> queue;
    // Tells a short stream that was read whole from one that was cut at the picture limit; the
    // no-captions verdict depends on it.
    bool ended = false;
};

ContainerResult<Probe> probe_pictures(essence::EsDemux& demux)
{
    Probe probe;
    // The limit is tested before each refill, so the loop ends at the limit, when refill returns
    // false, or on an error, which TRY returns to the caller in place of the pictures queued so
    // far.
    while (probe.queue.size() < kProbePictures)
        if (!TRY(essence::EsCaptionSource::refill(demux, probe.ended, probe.queue)))
            break;
    return probe;
}

ContainerResult<CaptionExtraction> extract_mpeg(std::unique_ptr<io::Reader> input, uint64_t input_len,
                                                const ContainerKind& kind, const ExtractOptions& options,
                                                io::ByteCounter counter)
{
    auto counting = std::make_unique<io::CountingReader>(std::move(input), counter);
    // The caller has already read the head through the bare reader to detect the container, so the
    // stream must go back to offset 0 or the demuxer would miss its start.
    TRY(counting->seek(0));
    std::unique_ptr<essence::EsDemux> demux = open_demux(kind, std::move(counting));

    Probe probe = TRY(probe_pictures(*demux));
    // Asked for only after the probe, since the demuxer must read before it can know of a video
    // stream. Keep the uses of this pointer ahead of the move of demux into the setup below.
    const essence::au::EsSplitter* splitter = demux->state();
    if (!splitter)
        return fail(demux->no_video_error());
    if (probe.queue.empty())
        return fail(ContainerError::invalid(kEsWhat, "no pictures found"));
    const bool any_captions = std::any_of(probe.queue.begin(), probe.queue.end(),
                                          [](const essence::au::AccessUnit& unit) { return unit.cc_data; });
    // Missing captions are an error only when the whole stream was seen. A stream of 300 pictures
    // without caption data fails here, while one whose first caption comes at picture 2000 passes,
    // because the probe stops at 512 and the source can still reach it.
    if (probe.ended && !any_captions)
        return fail(ContainerError::no_captions("no A/53 caption data in the video elementary stream"));

    const essence::VideoCodec codec = splitter->codec();
    const CarriageKind carriage = carriage_of(codec);
    std::vector<std::string> notes;

    const auto times = essence::extended_times(probe.queue);
    // The rate has to be settled first: both the placement of pictures and the drop-frame decision
    // for the start timecode take it as input.
    const essence::RateChoice rate =
        TRY(essence::detect_frame_rate(splitter->frame_rate(), splitter->rate_from_sps(), times));
    if (rate.note)
        notes.push_back(*rate.note);

    // Pictures before the first PTS (a stream cut inside a PES packet) are
    // dated back from it, so frame 0 is the first picture, not time 0.
    essence::PlacementPlan plan = essence::plan_placement(codec, probe.queue, rate.rate);
    notes.insert(notes.end(), plan.notes.begin(), plan.notes.end());

    // May append to notes, so it has to run before notes is moved into the report. The report then
    // lists rate, placement and start notes in that order.
    const StartChoice start = choose_mpeg_start(options, splitter->first_gop_timecode(), rate.rate, notes);

    ExtractionReport report;
    report.source = "video";
    report.timecode_source = start.source;
    report.carriages = {carriage};
    report.notes = std::move(notes);
    report.kind = kind;
    // The probe does not reveal how many frames the stream holds, so 0 is reported and progress is
    // measured in bytes instead.
    report.frames = 0;
    report.drop_frame = start.start.drop_frame;
    report.start = start.start;
    report.payload = PayloadForm::A53CcData;
    report.carriage = carriage;
    report.rate = rate.rate;

    NoteList source_notes = make_note_list();
    essence::EsSourceSetup setup;
    setup.reader = std::move(demux);
    setup.reader_ended = probe.ended;
    // The probed pictures have already been taken out of the demuxer. Without handing them over
    // together with the end flag, the source would begin after the probe and lose their captions.
    setup.queue = std::move(probe.queue);
    setup.placement = plan.placement;
    setup.base_pts = plan.base_pts;
    setup.frame_duration = plan.frame_duration;
    setup.rate = rate.rate;
    setup.start_timecode = start.start;
    setup.notes = source_notes;

    CaptionExtraction extraction = CaptionExtraction::with_source(
        std::move(report), std::make_unique<essence::EsCaptionSource>(std::move(setup)));
    // with_source gave the record a fresh list. It is replaced by the one in the setup, otherwise
    // notes the source adds at the end of the stream would never reach the consumer.
    extraction.notes = std::move(source_notes);
    // The counting reader was built with this same shared counter, so the consumer sees the bytes
    // rise while the source reads.
    extraction.progress.value = ExtractionProgress::Bytes{std::move(counter), input_len};
    return extraction;
}

} // namespace

ContainerError hls_playlist_refusal()
{
    return ContainerError::unsupported_container(
        "an HLS playlist: open it by path so its segments can be read");
}

ContainerResult<CaptionExtraction> open_captions(std::unique_ptr<io::Reader> input, uint64_t input_len,
                                                 const ExtractOptions& options)
{
    const Bytes head = TRY(io::read_at(*input, 0, kHeadBytes));
    io::ByteCounter counter = std::make_shared<std::atomic<uint64_t>>(0);
    const ContainerKind kind = ContainerKind::detect(head);

    if (auto refusal = refuse_carriage(kind, options.carriage))
        return fail(std::move(*refusal));
    // Checked before the dispatch, so asking for a teletext page from an HLS playlist or an
    // unrecognised input yields this message and not the container error.
    if (options.teletext_page && !kind.is<ContainerKind::Mxf>())
        return fail(ContainerError::unsupported(
            fmt::format("OP-47 teletext is only extracted from MXF, not {}", kind.describe())));

    // This branch gets the bare reader and no counter; progress for MP4 is kept in frames, not
    // bytes.
    if (kind.is<ContainerKind::Mp4>() || kind.is<ContainerKind::Quicktime>())
        return mp4::extract_captions(std::move(input), input_len, kind, options);
    if (kind.is<ContainerKind::Mxf>()) {
        std::shared_ptr<io::Reader> counting =
            std::make_shared<io::CountingReader>(std::move(input), counter);
        return mxf::extract_mxf(std::move(counting), input_len, options, std::move(counter));
    }
    if (is_mpeg(kind))
        return extract_mpeg(std::move(input), input_len, kind, options, std::move(counter));
    if (kind.is<ContainerKind::Hls>())
        return fail(hls_playlist_refusal());
    return fail(ContainerError::unsupported_container("unrecognised container format"));
}

ContainerResult<CaptionExtraction> extract_from_path(const std::filesystem::path& path,
                                                     const ExtractOptions& options,
                                                     const std::atomic<bool>* stop)
{
    auto file = io::FileReader::open(path);
    if (!file)
        return fail(ContainerError(std::move(file).error()));
    // The length is taken while the file reader is still held by its own type, before it is moved
    // behind the general reader interface.
    const auto length = file->size();
    if (!length)
        return fail(ContainerError(length.error()));
    std::unique_ptr<io::Reader> input = std::make_unique<io::FileReader>(std::move(*file));
    // The wrapper keeps watching the caller's flag for as long as the source reads, so the flag
    // must outlive the returned extraction and not just this call.
    if (stop)
        input = std::make_unique<io::StoppableReader>(std::move(input), *stop);
    return open_captions(std::move(input), *length, options);
}

} // namespace lum::extract
