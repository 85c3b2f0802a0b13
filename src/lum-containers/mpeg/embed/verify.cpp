/*
 * Checks a written file against its input by reading both again, from coarse to fine. The output
 * is scanned and its pictures are matched with the input's, then the two video streams are
 * compared with their A/53 units normalised, then what lies outside the video. A picture mismatch
 * ends the run, while a difference in the video streams still lets the non-video check follow.
 * Differences are collected as problems in the report; a failed read or parse is returned as an
 * error instead. The stages share both readers, which therefore go back to byte 0 between them.
 */
#include "lum-containers/mpeg/embed/verify.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "lum-containers/mpeg/demux.h"
#include "lum-containers/mpeg/embed/ps_rewrite.h"
#include "lum-containers/mpeg/embed/reader_ref.h"
#include "lum-containers/mpeg/embed/ts_rewrite.h"
#include "lum-containers/mpeg/ts.h"

namespace lum::mpeg::embed {

namespace {

// One less than 1 MiB: the fill loops go on while the size is at most this, so a side that has not
// ended holds at least 1,048,576 bytes.
constexpr size_t kStepBytes = 1048575; ///< Each side holds more than this before a comparison.
constexpr size_t kMaxProblems = 20;
constexpr uint64_t kProgressSteps = 64;

std::string frame_text(const PictureEntry& picture)
{
    return picture.gets_captions ? fmt::format("Some({})", picture.frame) : std::string("None");
}

/// One file's normalised video stream, read step by step.
struct EsSide {
    Demux demux;
    EditedEs edited;
    Bytes buffered;
    bool ended = false;

    /// Reads until more than a step is buffered or the stream ends.
    ContainerResult<void> fill(uint64_t& steps, const std::function<void()>& report)
    {
        // Tested before each read, so the buffer may overshoot the step by whatever one call
        // delivers.
        while (!ended && buffered.size() <= kStepBytes) {
            const bool more = TRY(demux.next_unit());
            // The split units are dropped, as only the copied stream bytes matter here.
            if (essence::au::EsSplitter* splitter = demux.splitter())
                (void)splitter->take_units();
            if (const auto& copy = demux.es_copy(); copy && !copy->empty()) {
                edited.write(*copy, buffered);
                demux.clear_es_copy();
            }
            // Set after the copy is taken, so bytes delivered by the last call still reach the
            // buffer.
            ended = !more;
            // `steps` is shared by both sides, so the report comes once per 64 calls of the two
            // together.
            if (++steps % kProgressSteps == 0)
                report();
        }
        return {};
    }
};

ContainerResult<EsSide> open_side(io::Reader& reader, const ContainerKind& kind,
                                  const io::ByteCounter& counter, const std::vector<A53Unit>& units)
{
    // The scans and earlier stages leave the reader anywhere, and `EditedEs` counts its positions
    // from the stream's start.
    TRY(reader.seek(0));
    Demux demux =
        TRY(Demux::open(std::make_unique<io::CountingReader>(std::make_unique<ReaderRef>(reader), counter),
                        kind, false, true));
    return EsSide{std::move(demux), EditedEs(units), {}, false};
}

/// Compares the normalised video streams; adds at most one problem.
ContainerResult<void> compare_es(io::Reader& input, const VideoScan& in_scan, io::Reader& output,
                                 const VideoScan& out_scan, VerifyReport& report,
                                 const std::function<void(uint64_t)>& progress)
{
    // Each side counts into its own wrapper; the sum is the progress.
    auto in_count = std::make_shared<std::atomic<uint64_t>>(0);
    auto out_count = std::make_shared<std::atomic<uint64_t>>(0);
    EsSide in = TRY(open_side(input, in_scan.kind, in_count, in_scan.a53_units));
    // Opened with the input's kind, as in the scan of the output, but with the output's own units,
    // whose offsets refer to that file's stream.
    EsSide out = TRY(open_side(output, in_scan.kind, out_count, out_scan.a53_units));
    // The readers were created over the scans' unit lists, which outlive them.
    const std::function<void()> tick = [&] { progress(in_count->load() + out_count->load()); };
    uint64_t steps = 0;
    for (;;) {
        TRY(in.fill(steps, tick));
        TRY(out.fill(steps, tick));
        // Only the common length can be compared; what is left of the fuller side stays buffered
        // for the next round.
        const size_t n = std::min(in.buffered.size(), out.buffered.size());
        const auto diff =
            std::mismatch(in.buffered.begin(), in.buffered.begin() + ptrdiff_t(n), out.buffered.begin());
        if (diff.first != in.buffered.begin() + ptrdiff_t(n)) {
            // `es_bytes_compared` holds the bytes of the finished rounds, so adding the index
            // within this round gives the position in the whole normalised stream.
            report.problems.push_back(
                fmt::format("the video elementary streams differ at normalised byte {}",
                            report.es_bytes_compared + uint64_t(diff.first - in.buffered.begin())));
            return {};
        }
        in.buffered.erase(in.buffered.begin(), in.buffered.begin() + ptrdiff_t(n));
        out.buffered.erase(out.buffered.begin(), out.buffered.begin() + ptrdiff_t(n));
        report.es_bytes_compared += n;
        // A side that has ended with nothing left: the other is longer by
        // whatever it still holds, counted without keeping it.
        EsSide* shorter = in.ended && in.buffered.empty()     ? &in
                          : out.ended && out.buffered.empty() ? &out
                                                              : nullptr;
        if (!shorter)
            continue;
        // If both sides have ended empty, `shorter` is the input and `longer` the output with
        // nothing left, so `extra` stays 0 and no problem is added.
        EsSide& longer = shorter == &in ? out : in;
        uint64_t extra = longer.buffered.size();
        while (!longer.ended) {
            longer.buffered.clear();
            TRY(longer.fill(steps, tick));
            extra += longer.buffered.size();
        }
        if (extra > 0)
            report.problems.push_back(
                fmt::format("the video elementary streams differ in length ({} more bytes in "
                            "the {})",
                            extra, &longer == &in ? "input" : "output"));
        return {};
    }
}

} // namespace

// Copies `bytes` to `out` with the planned edits applied. The blocks must come in stream order
// without gaps, since `position_`, `next_` and `removal_end_` carry over from call to call. The
// units must be sorted by offset, because the loop stops at the first one past the block.
void EditedEs::write(ByteView bytes, Bytes& out)
{
    const uint64_t p = position_;
    const uint64_t e = p + bytes.size();
    auto append = [&](uint64_t from, uint64_t to) {
        if (to > from)
            out.insert(out.end(), bytes.begin() + ptrdiff_t(from - p), bytes.begin() + ptrdiff_t(to - p));
    };
    // Skips the rest of a unit that began in an earlier block. For a block 100..200 and a unit at
    // 180 of length 50, the first call copies 100..180 and sets `removal_end_` to 230; the next
    // call, for 200..300, starts copying at 230.
    uint64_t c = std::max(p, std::min(e, removal_end_));
    while (c < e && next_ < units_.size()) {
        const A53Unit& unit = units_[next_];
        // An unparseable unit is left in the stream, so its bytes are compared like any others.
        if (is_unparseable(unit)) {
            ++next_;
            continue;
        }
        // The unit starts in a later block; `next_` stays on it.
        if (unit.offset >= e)
            break;
        append(c, std::max(c, unit.offset));
        // A replacement is written whole in the block where the old unit starts, even if that unit
        // reaches into the next one. Without a replacement the unit just vanishes.
        if (const auto* rebuilt = std::get_if<essence::sei::Replace>(&unit.action)) {
            // Rebuilds the start code in front of the NAL: with `leading_zeros` 1 this gives 00 00
            // 00 01.
            out.insert(out.end(), size_t(unit.leading_zeros) + 2, 0x00);
            out.push_back(0x01);
            out.insert(out.end(), rebuilt->nal.begin(), rebuilt->nal.end());
        }
        removal_end_ = unit.offset + unit.length;
        c = std::max(c, std::min(e, removal_end_));
        ++next_;
        if (removal_end_ >= e)
            break;
    }
    append(c, e);
    // Counts source bytes, not bytes written, because the unit offsets refer to the unedited
    // stream.
    position_ = e;
}

ContainerResult<VerifyReport> verify(io::Reader& input, const VideoScan& input_scan, io::Reader& output,
                                     uint64_t output_size, const ProgressFn& progress)
{
    // The output is read once by the scan and once in the stream comparison, the input once in the
    // latter. With an input of 100 and an output of 110 bytes the total is 320: the scan covers 0
    // to 110, the comparison the rest. The non-video pass reports nothing until its end.
    const uint64_t total = input_scan.input_size + 2 * output_size;
    auto report_done = [&](uint64_t done) {
        if (progress)
            progress(std::min(done, total), total);
    };

    VerifyReport report;
    const VideoScan out_scan = TRY(scan_video(output, input_scan.kind, output_size, std::nullopt,
                                              [&](uint64_t done, uint64_t) { report_done(done); }));
    // Returning here also keeps the loop below, which uses one index for both lists, from running
    // on files with different picture counts.
    if (out_scan.codec != input_scan.codec || out_scan.picture_count != input_scan.picture_count) {
        report.problems.push_back(fmt::format("the output has {} {} pictures, the input {} {}",
                                              out_scan.picture_count, out_scan.codec_name(),
                                              input_scan.picture_count, input_scan.codec_name()));
        return report;
    }
    for (size_t i = 0; i < input_scan.pictures.size() && report.problems.size() < kMaxProblems; ++i) {
        const PictureEntry& in = input_scan.pictures[i];
        const PictureEntry& out = out_scan.pictures[i];
        ++report.pictures_compared;
        // The frame number counts only where the input's picture gets captions.
        if (in.gets_captions != out.gets_captions || (in.gets_captions && in.frame != out.frame))
            report.problems.push_back(fmt::format("picture {}: frame {} in the output, {} in the input", i,
                                                  frame_text(out), frame_text(in)));
        // A picture that gets captions must hold exactly one A/53 unit in the output, and the
        // others none.
        if (out.unit_count != (in.gets_captions ? 1u : 0u))
            report.problems.push_back(
                fmt::format("picture {}: {} A/53 units in the output", i, out.unit_count));
    }
    if (!report.problems.empty())
        return report;

    TRY(compare_es(input, input_scan, output, out_scan, report,
                   [&](uint64_t read) { report_done(output_size + read); }));

    // Both comparisons below read from the current position, and the stream comparison has moved
    // it.
    TRY(input.seek(0));
    TRY(output.seek(0));
    NonVideoComparison rest;
    if (input_scan.is_ts)
        rest =
            TRY(ts::verify_packets(input, output, input_scan.packet_size, input_scan.video_id.value_or(0)));
    else
        rest = TRY(verify_non_video(input, output));
    report.units_compared = rest.units;
    report.pcrs_compared = rest.pcrs;
    report.problems.insert(report.problems.end(), rest.problems.begin(), rest.problems.end());
    report_done(total);
    return report;
}

// Joins the units of kind `Other` on each side into one byte run and compares the runs step by
// step. Video units are passed over, so they may differ in number and size.
ContainerResult<NonVideoComparison> verify_non_video(io::Reader& input, io::Reader& output)
{
    struct Side {
        ps::PsUnits units;
        Bytes gathered;
        bool ended = false;
        uint64_t others = 0;

        ContainerResult<void> gather()
        {
            while (!ended && gathered.size() <= kStepBytes) {
                const std::optional<ps::PsUnit> unit = TRY(units.next());
                if (!unit) {
                    ended = true;
                    break;
                }
                if (unit->kind == ps::PsUnit::Kind::Other) {
                    gathered.insert(gathered.end(), unit->bytes.begin(), unit->bytes.end());
                    ++others;
                }
            }
            return {};
        }
    };
    Side in{ps::PsUnits(input)};
    Side out{ps::PsUnits(output)};
    NonVideoComparison result;
    uint64_t compared = 0;
    for (;;) {
        TRY(in.gather());
        TRY(out.gather());
        const size_t n = std::min(in.gathered.size(), out.gathered.size());
        const auto diff =
            std::mismatch(in.gathered.begin(), in.gathered.begin() + ptrdiff_t(n), out.gathered.begin());
        if (diff.first != in.gathered.begin() + ptrdiff_t(n)) {
            result.problems.push_back(
                fmt::format("non-video byte {} (packs, other streams) differs in the output",
                            compared + uint64_t(diff.first - in.gathered.begin())));
            break;
        }
        in.gathered.erase(in.gathered.begin(), in.gathered.begin() + ptrdiff_t(n));
        out.gathered.erase(out.gathered.begin(), out.gathered.begin() + ptrdiff_t(n));
        compared += n;
        // Stop once one side has ended and nothing of it is left: the other
        // then holds more.
        const bool in_done = in.ended && in.gathered.empty();
        const bool out_done = out.ended && out.gathered.empty();
        if (in_done && out_done)
            break;
        // After `gather`, a side has ended exactly when at most `kStepBytes` of its bytes remain.
        // Runs of equal length thus finish in the same round, and one finishing alone proves a
        // difference in length.
        if (in_done || out_done) {
            result.problems.push_back("the non-video bytes differ in length");
            break;
        }
    }
    result.units = out.others;
    return result;
}

} // namespace lum::mpeg::embed

namespace lum::mpeg::embed::ts {

namespace {

// Not a multiple of either packet size: 5577 packets of 188 bytes leave 100 bytes over, so a
// packet can straddle two reads and `fill` has to join its parts.
constexpr size_t kVerifyBuffer = size_t(1) << 20;

} // namespace

VerifyUnits::VerifyUnits(io::Reader& input, uint16_t packet_size, uint16_t video_pid)
    : input_(input), packet_size_(packet_size), video_pid_(video_pid), buf_(kVerifyBuffer)
{
}

// Returns fewer than `n` bytes only when the input has ended; short reads are continued until `n`
// is reached.
ContainerResult<size_t> VerifyUnits::fill(uint8_t* out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        if (pos_ == end_) {
            if (input_ended_)
                break;
            auto read = input_.read(buf_);
            if (!read) {
                // An interrupted read has delivered nothing, so it is simply tried again.
                if (read.error().kind == IoErrorKind::Interrupted)
                    continue;
                return fail(ContainerError(read.error()));
            }
            pos_ = 0;
            end_ = *read;
            if (end_ == 0) {
                input_ended_ = true;
                break;
            }
        }
        const size_t take = std::min(n - got, end_ - pos_);
        std::memcpy(out + got, buf_.data() + pos_, take);
        pos_ += take;
        got += take;
    }
    return got;
}

// Returns the next thing that must be the same in both files: a whole packet of another PID,
// prefix included, or the PCR of a video packet. Null packets and video packets without a PCR are
// passed over, since the rewrite may change their number.
ContainerResult<std::optional<VerifyUnit>> VerifyUnits::next()
{
    VerifyUnit unit;
    const size_t prefix = size_t(packet_size_) - 188;
    while (!done_) {
        const size_t got = TRY(fill(unit.data.data(), packet_size_));
        if (got < packet_size_) {
            done_ = true;
            if (got == 0)
                break;
            // The tail is returned once, without a look at its sync byte or PID; `done_` makes the
            // next call report the end.
            unit.size = uint8_t(got); // an incomplete last packet
            return std::optional<VerifyUnit>(unit);
        }
        const uint8_t* p = unit.data.data() + prefix;
        if (p[0] != mpeg::ts::kSyncByte)
            return fail(ContainerError::unsupported("MPEG-TS lost sync"));
        // The PID is 13 bits wide: bytes 0x41 0x00 give 0x0100, the upper three bits being flags.
        const uint16_t pid = uint16_t((p[1] & 0x1F) << 8 | p[2]);
        if (pid != video_pid_ && pid != kNullPid) {
            unit.size = uint8_t(packet_size_);
            return std::optional<VerifyUnit>(unit);
        }
        // Needs an adaptation field, a length of at least 7 (one flags byte and six PCR bytes) and
        // the PCR flag.
        if (pid == video_pid_ && (p[3] & 0x20) && p[4] > 6 && (p[5] & 0x10)) {
            // The PCR is the 6 bytes after the adaptation field's flags.
            unit.kind = VerifyUnit::Kind::Pcr;
            // Only the PCR is kept, so the packet's prefix and payload do not enter the
            // comparison.
            std::memmove(unit.data.data(), p + 6, 6);
            unit.size = 6;
            return std::optional<VerifyUnit>(unit);
        }
    }
    return std::optional<VerifyUnit>{};
}

ContainerResult<NonVideoComparison> verify_packets(io::Reader& input, io::Reader& output,
                                                   uint16_t packet_size, uint16_t video_pid)
{
    // `next` subtracts 188 from the size to find the prefix, which is 0 or 4 for the two sizes let
    // through.
    if (packet_size != 188 && packet_size != 192)
        return fail(ContainerError::unsupported(fmt::format("MPEG-TS packets of {} bytes", packet_size)));
    VerifyUnits in(input, packet_size, video_pid);
    VerifyUnits out(output, packet_size, video_pid);
    NonVideoComparison result;
    for (;;) {
        // Both sides advance in lockstep, so a PCR that has moved past a packet of another PID
        // also shows up as a difference.
        const std::optional<VerifyUnit> a = TRY(in.next());
        const std::optional<VerifyUnit> b = TRY(out.next());
        if (!a && !b)
            break;
        if (a && b && *a == *b) {
            (a->kind == VerifyUnit::Kind::Pcr ? result.pcrs : result.units) += 1;
            continue;
        }
        // Named after the input's unit and counted from 1: after 7 equal packets the next is
        // number 8.
        std::string subject;
        if (!a)
            subject = "the end of the input";
        else if (a->kind == VerifyUnit::Kind::Pcr)
            subject = fmt::format("video PCR {}", result.pcrs + 1);
        else
            subject = fmt::format("non-video packet {}", result.units + 1);
        result.problems.push_back(fmt::format("{} differs in the output", subject));
        // One missing or added unit would shift all later pairs, so only the first difference is
        // reported.
        break;
    }
    return result;
}

} // namespace lum::mpeg::embed::ts
