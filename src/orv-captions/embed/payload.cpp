/*
 * Turns the chosen captions into an MCC file timed to the media, and supplies the checks, names
 * and summary around an embed. `build_payload` either hands a caption file to the export code or
 * writes a 608/708 track itself, where `payload_shift` gives the distance to move each frame,
 * `pace_track` spreads the triplets over output frames and `PayloadWriter` packs each frame into a
 * CDP. Frame numbers on the track path are counted at the track's own rate, while the request's
 * start and offset are at the media's rate and must be converted first. Failures come back as text
 * that the job can show.
 */
#include "orv-captions/embed/payload.h"

#include <algorithm>
#include <deque>
#include <system_error>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "lum-cli/caption_input.h"
#include "lum-core/cdp.h"
#include "lum-formats/mcc.h"
#include "lum-platform/file_sink.h"
#include "lum-platform/files.h"
#include "orv-captions/export/job.h"

namespace orv::captions::embedding {

namespace {

namespace fs = std::filesystem;
namespace cli = lum::cli::embed;

using lum::FrameRate;

/// Bytes of a media file looked at to recognise its container.
constexpr size_t kProbeBytes = 1024;
/// The conversion program's format key of MCC.
constexpr std::string_view kMccFormat = "macCaption";

std::string path_text(const fs::path& path)
{
    return lum::platform::utf8_path(path);
}

// A code that names no rate is treated as 29.97, the same fallback `request_start_timecode` uses,
// so both read a request alike.
FrameRate rate_of(uint8_t code)
{
    return FrameRate::from_code(code).value_or(FrameRate::Fps29_97);
}

/// A track's triplets, paced into frames of at most `per_frame` triplets.
class PayloadWriter {
public:
    PayloadWriter(lum::mcc::MccWriter& writer, FrameRate rate, bool drop)
        : writer_(writer), rate_(rate), drop_(drop)
    {
    }

    lum::Result<void, std::string> write_frame(int64_t frame, std::span<const lum::CcTriplet> taken)
    {
        lum::cdp::Cdp packet;
        packet.frame_rate = rate_;
        packet.caption_service_active = true;
        packet.sequence_counter = sequence_;
        std::vector<lum::CcTriplet> cc_data(taken.begin(), taken.end());
        // Fills the packet to the rate's fixed triplet count. With a count of 20 and 3 triplets
        // taken, 17 padding triplets follow. `pace_track` is given the same count as its limit, so
        // this never cuts real data.
        cc_data.resize(rate_.cc_count(), lum::kPaddingTriplet);
        packet.cc_data = std::move(cc_data);
        auto bytes = lum::cdp::write_cdp(packet);
        if (!bytes)
            return lum::fail(lum::to_string(bytes.error()));
        // The cast relies on `pace_track` calling this for frames from 0 up only; a negative
        // number would become a huge one.
        const lum::Timecode timecode = timecode_of_frame(uint64_t(frame), rate_, drop_);
        if (auto written = writer_.write_frame(*bytes, uint64_t(frame), timecode); !written)
            return lum::fail(lum::mcc::to_string(written.error()));
        // Both counters advance only after a successful write. The sequence number starts at 0 and
        // wraps to 0 after 65535.
        ++sequence_;
        ++lines_;
        return {};
    }

    uint64_t lines() const { return lines_; }

private:
    lum::mcc::MccWriter& writer_;
    FrameRate rate_;
    bool drop_;
    uint16_t sequence_ = 0;
    uint64_t lines_ = 0;
};

/// Walks the track's entries in frame order through a queue of triplets:
/// each output frame takes at most the rate's cc_count of them, so a frame
/// that carries more spills into the following frames and nothing is lost;
/// frames before 00:00:00:00 are dropped.
lum::Result<uint64_t, std::string> pace_track(const CaptionTrack& track, int64_t shift, PayloadWriter& out,
                                              size_t per_frame)
{
    const auto entries = track.entries();
    auto next = entries.begin();
    if (next == entries.end())
        return uint64_t(0);
    // Signed arithmetic, because the shift can be negative and put early entries before frame 0.
    auto frame_of = [shift](uint64_t k) { return int64_t(k) + shift; };
    std::deque<lum::CcTriplet> queue;
    int64_t cur = frame_of((*next).frame);
    for (;;) {
        // Takes in entries due now and those whose frame was reached while earlier triplets were
        // spilling over. With 20 per frame, 50 triplets at frame 10 and 5 at frame 11, frame 10
        // carries 20, frame 11 carries 20 of the 35 then waiting, and frame 12 the last 15.
        while (next != entries.end() && frame_of((*next).frame) <= cur) {
            const auto triplets = (*next).triplets;
            queue.insert(queue.end(), triplets.begin(), triplets.end());
            ++next;
        }
        const size_t take = std::min(per_frame, queue.size());
        const std::vector<lum::CcTriplet> taken(queue.begin(), queue.begin() + ptrdiff_t(take));
        queue.erase(queue.begin(), queue.begin() + ptrdiff_t(take));
        // Triplets taken for a negative frame are already out of the queue and are discarded. With
        // 20 per frame and 50 triplets starting at frame -2, frames -2 and -1 use up 40 and frame
        // 0 writes the last 10.
        if (cur >= 0)
            TRY(out.write_frame(cur, taken));
        if (queue.empty() && next == entries.end())
            break;
        ++cur;
        // With nothing waiting, jumps to the next entry, so gaps get no lines: after frame 12 with
        // the next entry at 90, `cur` goes from 13 to 90. The end test above guarantees that
        // `next` is valid here, and `max` keeps frame numbers rising.
        if (queue.empty())
            cur = std::max(cur, frame_of((*next).frame));
    }
    return out.lines();
}

lum::Result<fs::path, std::string>
write_track_payload(const EmbedRequest& request, const sidecar::CcDataContent& content, const fs::path& path)
{
    const FrameRate track_rate = content.frame_rate;
    // The flag counts only at a rate that has drop-frame numbering. The shift, the MCC header and
    // the line timecodes must share this one value, or labels and frame numbers would disagree.
    const bool drop = content.drop_frame && track_rate.supports_drop_frame();
    const int64_t shift = payload_shift(request, track_rate, drop);

    auto sink = lum::platform::FileSink::create(path, exporting::kMccBufferBytes);
    if (!sink)
        return lum::fail("temporary file: " + sink.error().text);
    auto writer = lum::mcc::MccWriter::create(*sink, track_rate, drop,
                                              lum::mcc::header_now(exporting::kCreationProgram));
    if (!writer)
        return lum::fail(lum::mcc::to_string(writer.error()));
    PayloadWriter out(*writer, track_rate, drop);
    const uint64_t lines = TRY(pace_track(content.track, shift, out, track_rate.cc_count()));
    // The writer is finished before the sink beneath it is closed, and both results are checked,
    // so a late write error fails the job instead of passing on a short payload.
    if (auto finished = writer->finish(); !finished)
        return lum::fail(lum::mcc::to_string(finished.error()));
    if (auto closed = sink->close(); !closed)
        return lum::fail("temporary file: " + closed.error().text);
    // Only frames from 0 up are counted, so a shift that pushes the whole track below 0 ends here
    // rather than in an embed without captions.
    if (lines == 0)
        return lum::fail(std::string("The offset moves every caption before 00:00:00:00"));
    return path;
}

lum::Result<fs::path, std::string> convert_file_payload(const EmbedRequest& request, const fs::path& source,
                                                        const fs::path& path)
{
    exporting::ExportRequest convert;
    convert.source = exporting::CaptionFile{source, std::nullopt};
    convert.output_path = path;
    convert.profile = std::string(kMccFormat);
    // Both values are frames at the media's rate, so they subtract directly: a start of 108000 and
    // an offset of 30 give 107970. A positive offset moves captions earlier, as in
    // `payload_shift`.
    convert.offset_frames = int64_t(request.start_frame) - request.offset;
    convert.drop_frame = request.drop_frame;
    convert.rate = rate_of(request.rate);
    TRY(exporting::run_export(convert));
    return path;
}

} // namespace

lum::Result<fs::path, std::string> TempFiles::make_path(std::string_view extension)
{
    auto folder = lum::platform::PrivateDirectory::create_temporary("orv-embed-");
    if (!folder)
        return lum::fail("temporary file: " + folder.error().text);
    // The path is built before the folder object is moved into the list. Keeping that object ties
    // the folder's life to this `TempFiles`, so the path must not be used after it is gone.
    fs::path path = folder->path() / exporting::temp_source_name(extension);
    folders_.push_back(std::move(*folder));
    return path;
}

lum::Result<lum::ContainerKind, lum::IoError> probe_container(const fs::path& path)
{
    auto file = lum::io::FileReader::open(path);
    if (!file)
        return lum::fail(std::move(file).error());
    auto head = lum::io::read_at(*file, 0, kProbeBytes);
    if (!head) {
        // Reading fails only as an input error.
        const auto* io = head.error().get_if<lum::ContainerError::Io>();
        return lum::fail(io ? io->error : lum::IoError{lum::IoErrorKind::Other, head.error().display()});
    }
    return lum::ContainerKind::detect(*head);
}

lum::Result<EmbedChoices, std::string> check_embeddable(const lum::ContainerKind& kind,
                                                        std::string_view video_codec)
{
    // Lower-cased first, so "HEVC" and "hevc" count as the same codec.
    const std::string codec = lum::to_lower_ascii(video_codec);
    const bool codec_ok = codec == "h264" || codec == "hevc" || codec == "h265";
    if (kind.is<lum::ContainerKind::Mp4>() || kind.is<lum::ContainerKind::Quicktime>())
        return EmbedChoices{true, codec_ok, false};
    if (kind.is<lum::ContainerKind::Hls>())
        return EmbedChoices{false, false, true};
    // All three choices stay false, yet this is a success: the media can take captions, there is
    // just no option to offer. Refusal is the error below.
    if (kind.is<lum::ContainerKind::Mxf>() || kind.is<lum::ContainerKind::MpegTs>() ||
        kind.is<lum::ContainerKind::MpegPs>())
        return EmbedChoices{};
    return lum::fail(std::string("Captions can be embedded into MOV, MP4, MXF, MPEG-TS/PS and HLS only"));
}

fs::path default_output_path(const fs::path& media, bool folder)
{
    const fs::path file_name = media.filename();
    std::string name;
    if (file_name.empty() || file_name == "." || file_name == "..") {
        name = "captioned_cc";
    } else {
        const std::string text = path_text(file_name);
        const size_t dot = text.rfind('.');
        // A dot in first place is part of the name, so ".clip" becomes ".clip_cc". The last dot
        // decides otherwise: "a.b.mov" becomes "a.b_cc.mov", or "a.b_cc" for a folder.
        const bool has_extension = dot != std::string::npos && dot > 0;
        if (has_extension && !folder)
            name = fmt::format("{}_cc.{}", text.substr(0, dot), text.substr(dot + 1));
        else
            name = fmt::format("{}_cc", has_extension ? text.substr(0, dot) : text);
    }
    fs::path result = media;
    // A path ending in a separator has no file name to replace, so the name is appended to it.
    if (file_name.empty())
        return result / name;
    result.replace_filename(lum::platform::path_from_utf8(name));
    return result;
}

bool same_file(const fs::path& a, const fs::path& b)
{
    if (a == b)
        return true;
    std::error_code error_a;
    std::error_code error_b;
    // `canonical` fails for a path that does not exist, so an output yet to be created compares as
    // different unless it is spelled the same.
    const fs::path ca = fs::canonical(a, error_a);
    const fs::path cb = fs::canonical(b, error_b);
    return !error_a && !error_b && ca == cb;
}

lum::Timecode timecode_of_frame(uint64_t n, FrameRate rate, bool drop_frame)
{
    const uint64_t nominal = rate.nominal_fps();
    const bool drop = drop_frame && rate.supports_drop_frame();
    if (drop) {
        const uint64_t d = rate.drop_frame_labels();
        // The frames that really exist in ten minutes: nine of the ten minutes skip `d` labels.
        // With nominal 30 and `d` 2 this is 18000 - 18 = 17982.
        const uint64_t block = nominal * 600 - 9 * d;
        const uint64_t q = n / block;
        const uint64_t r = n % block;
        n += 9 * d * q;
        // Adds the labels skipped inside the current block; the first minute skips none, and the
        // guard keeps the unsigned subtraction from wrapping. With nominal 30 and `d` 2, frame
        // 1799 stays 1799 (00:00:59:29), while frame 1800 gains 2 and becomes 00:01:00:02.
        if (r > d)
            n += d * ((r - d) / (nominal * 60 - d));
    }
    const uint64_t s = n / nominal;
    return lum::Timecode{drop, uint8_t((s / 3600) % 24), uint8_t((s / 60) % 60), uint8_t(s % 60),
                         uint8_t(n % nominal)};
}

int64_t payload_shift(const EmbedRequest& request, FrameRate track_rate, bool track_drop)
{
    const FrameRate media_rate = rate_of(request.rate);
    const lum::Timecode start = timecode_of_frame(request.start_frame, media_rate, request.drop_frame);
    const lum::Timecode label = cli::start_on_timeline(start, media_rate, track_rate, track_drop);
    const int64_t start_on_track = cli::label_frame_number(label, track_rate, track_drop);
    // Scaled by nominal rates to match the start's unit, multiplying first to keep precision; the
    // division truncates toward zero. An offset of 30 at nominal 30 becomes 24 at nominal 24, and
    // -7 becomes -5.
    const int64_t offset_on_track =
        request.offset * int64_t(track_rate.nominal_fps()) / int64_t(media_rate.nominal_fps());
    return start_on_track - offset_on_track;
}

lum::Result<fs::path, std::string> build_payload(const EmbedRequest& request, TempFiles& temp)
{
    const fs::path path = TRY(temp.make_path("mcc"));
    if (const auto* file = std::get_if<PayloadSource::File>(&request.captions.value))
        return convert_file_payload(request, file->path, path);
    // `PayloadSource` has two alternatives and `File` has returned already, so this `get` cannot
    // throw for a variant that holds a value.
    const auto& track = std::get<PayloadSource::Track>(request.captions.value);
    const auto* content =
        track.captions ? std::get_if<sidecar::CcDataContent>(&track.captions->content) : nullptr;
    // Reached both when the track has no captions loaded and when its content is of another kind.
    if (!content)
        return lum::fail(std::string("Not a 608/708 track"));
    return write_track_payload(request, *content, path);
}

EmbedReport make_report(const cli::EmbedOutcome& outcome, const fs::path& output)
{
    const cli::RunSummary& summary = outcome.summary();
    EmbedReport report;
    report.output = output;
    report.start_timecode = lum::to_string(summary.start_timecode);
    report.frames = summary.frames_written;
    report.first_field_pairs = summary.stats.first_field_pairs;
    report.second_field_pairs = summary.stats.second_field_pairs;
    report.dtvcc_triplets = summary.stats.dtvcc_triplets;
    report.before_start = summary.stats.before_start;
    report.after_end = summary.stats.after_end;
    report.verified = summary.verified;
    struct Carriage {
        std::string operator()(const cli::Mp4TrackReport&) const { return "MOV/MP4 caption track"; }
        std::string operator()(const cli::MxfEmbedReport&) const { return "MXF ANC (ST 436)"; }
        std::string operator()(const cli::SeiEmbedReport&) const { return "MOV/MP4 A/53 SEI"; }
        std::string operator()(const cli::MpegEmbedReport&) const { return "MPEG A/53"; }
        std::string operator()(const cli::Op47StlReport&) const { return "MXF OP-47"; }
        std::string operator()(const cli::HlsReport& hls) const
        {
            return fmt::format("HLS, {} renditions", hls.renditions.size());
        }
    };
    // The visitor needs an overload for each outcome type, so adding a type to the variant without
    // a text here stops the build.
    report.carriage = std::visit(Carriage{}, outcome.value);
    if (const auto* op47 = std::get_if<cli::Op47StlReport>(&outcome.value)) {
        report.notes = cli::op47_notes(*op47);
        // An OP-47 outcome is described by its notes, so the counts copied from the summary above
        // are cleared. This has to come after those copies.
        report.frames = report.first_field_pairs = report.second_field_pairs = report.dtvcc_triplets = 0;
        report.before_start = report.after_end = 0;
        report.verified = false;
    }
    // Overrides the flag copied from the summary, so an HLS outcome is reported as verified
    // whatever the summary held.
    if (std::holds_alternative<cli::HlsReport>(outcome.value))
        report.verified = true;
    return report;
}

} // namespace orv::captions::embedding
