/*
 * Checks a finished output against its input in stages and gathers the differences as texts in one
 * report. verify_output first compares the tracks other than the video, then the video trak's
 * boxes, then the sample counts, and last the access units side by side. Read and parse errors
 * leave through TRY, while mismatches go into the report, so a caller must look at the failures
 * even when the result holds a value. A missing video track or a different sample count ends the
 * run early, because the last stage pairs samples by index.
 */
#include "lum-containers/mp4/embed/sei_verify.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "lum-containers/essence/sei.h"
#include "lum-containers/mp4/embed/analysis.h"
#include "lum-containers/mp4/embed/track_embed.h"
#include "lum-containers/mp4/embed/verify.h"
#include "lum-containers/mp4/sample_table.h"

namespace lum::mp4::sei_embed {
namespace {

constexpr uint64_t kProgressEveryUnits = 256;

// What is known of the output's video track. While found is false, trak is empty and verify_output
// stops before using it.
struct OutputVideo {
    std::optional<Bytes> trak;
    sample_table::SampleTable samples;
    bool found = false;
};

// Looks the track up by ID, so the output's traks may stand in another order than the input's. An
// ID that does not occur is no error here: found stays false and the caller turns that into a
// failure text.
ContainerResult<OutputVideo> read_output_video(io::Reader& output, uint64_t output_size, uint32_t track_id)
{
    const embed::TopLevel top = TRY(embed::scan_top_level(output, output_size));
    const std::vector<boxes::Track> tracks = TRY(boxes::parse_traks(top.moov));
    OutputVideo video;
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].track_id != track_id)
            continue;
        video.found = true;
        // The position among the parsed tracks serves as the trak index, which relies on
        // parse_traks giving one entry per trak in file order. The copy lets the result outlive
        // top.
        video.trak = TRY(nth_trak(top.moov, i));
        break;
    }
    return video;
}

/// Compares the slice data of one unit; false when it differs.
ContainerResult<bool> same_slices(io::Reader& input, uint64_t in_at, io::Reader& output, uint64_t out_at,
                                  uint64_t length, Bytes& a, Bytes& b, uint64_t& compared)
{
    // The two offsets may differ, as the NAL units in front of the slice can have changed size, so
    // each reader is placed on its own.
    TRY(embed::position_at(input, in_at));
    TRY(embed::position_at(output, out_at));
    while (length > 0) {
        // The size of a decides for both buffers: b must be at least as large, and a must not be
        // empty or the loop would not advance. With 4 MiB buffers, 9 MiB of slice data goes
        // through as 4, 4 and 1.
        const size_t n = size_t(std::min<uint64_t>(length, a.size()));
        TRY(io::read_exact(input, std::span(a.data(), n)));
        TRY(io::read_exact(output, std::span(b.data(), n)));
        if (std::memcmp(a.data(), b.data(), n) != 0)
            return false;
        // Reached only by equal pieces, so the piece holding a difference is not counted.
        compared += n;
        length -= n;
    }
    return true;
}

} // namespace

ContainerResult<std::optional<Bytes>> nth_trak(ByteView moov, size_t index)
{
    const std::vector<ByteView> traks = embed::trak_payloads(TRY(boxes::children(moov)));
    // An index past the last trak gives an empty optional rather than an error; same_video_boxes
    // treats that as a mismatch.
    if (index >= traks.size())
        return std::optional<Bytes>{};
    return std::optional<Bytes>(Bytes(traks[index].begin(), traks[index].end()));
}

ContainerResult<Bytes> normalise_video_trak(ByteView trak)
{
    embed::RelocationContext context;
    // An empty replacement makes move_media write nothing where stsz stood, and without a relocate
    // function it leaves out stco and co64. The containers around them are rebuilt with new sizes,
    // so two traks differing only in these tables come out equal.
    context.stsz_replacement = Bytes{};
    return embed::move_media(context, trak);
}

std::pair<std::vector<Bytes>, uint64_t> nal_units_without_a53(std::span<const PrefixNal> nals, bool hevc)
{
    std::vector<Bytes> kept;
    uint64_t count = 0;
    for (const PrefixNal& nal : nals) {
        // The count is taken from the unit as it stands, before stripping. Of three units, one
        // kept, one rebuilt and one dropped, two remain, in their old order.
        if (essence::sei::cc_data_from_sei_nal(nal.bytes, hevc))
            ++count;
        const essence::sei::SeiStrip strip = essence::sei::strip_a53_sei(nal.bytes, hevc);
        if (const auto* rebuilt = std::get_if<essence::sei::Replace>(&strip))
            kept.push_back(rebuilt->nal);
        else if (std::holds_alternative<essence::sei::Keep>(strip))
            kept.push_back(nal.bytes);
    }
    return {std::move(kept), count};
}

namespace {

/// The byte comparison of every track but the video, with the progress
/// total widened by the video bytes compared afterwards.
ContainerResult<SeiVerifyReport> verify_other_tracks(io::Reader& input, const SeiScan& scan,
                                                     io::Reader& output, uint64_t output_size,
                                                     uint64_t video_bytes, const ProgressFn& progress)
{
    // The video is left to the later stages, as its samples are meant to differ in their SEI.
    const uint32_t skipped[] = {scan.video_track_id};
    // With 100 bytes in the other tracks and 900 in the video, this stage ends at 100 of 1000
    // instead of showing a finished run.
    const ProgressFn inner = [&](uint64_t done, uint64_t total) {
        if (progress)
            progress(done, total + video_bytes);
    };
    const embed::VerifyReport others =
        TRY(embed::verify_output(input, scan.input_size, output, output_size, skipped, inner));
    return SeiVerifyReport{.failures = others.failures,
                           .chunks_compared = others.chunks_compared,
                           .bytes_compared = others.bytes_compared,
                           .tracks_compared = others.tracks_compared};
}

/// Whether the video track's boxes are the input's, sample sizes and chunk
/// offsets aside.
ContainerResult<bool> same_video_boxes(const SeiScan& scan, const OutputVideo& video)
{
    const std::optional<Bytes> in_trak = TRY(nth_trak(scan.moov, scan.video_trak_index));
    if (!in_trak || !video.trak)
        return false;
    return TRY(normalise_video_trak(*in_trak)) == TRY(normalise_video_trak(*video.trak));
}

/// Buffers for comparing slice data piece by piece.
struct SliceBuffers {
    Bytes a = Bytes(embed::kCopyPiece, 0);
    Bytes b = Bytes(embed::kCopyPiece, 0);
};

/// Compares access unit `i`: the NAL units before the slice without A/53
/// SEI, exactly one A/53 SEI in the output, and the slice data byte for
/// byte. Adds a failure when they differ; true when the unit got as far as
/// comparing its slice data.
ContainerResult<bool> compare_access_unit(io::Reader& input, const SeiScan& scan, io::Reader& output,
                                          uint64_t output_size, size_t i, const sample_table::Sample& out,
                                          SliceBuffers& buffers, SeiVerifyReport& report)
{
    const SampleScan& in = scan.samples[i];
    const AccessUnitNals in_unit =
        TRY(read_access_unit(input, in.offset, in.size, scan.nal_length_size, scan.hevc, true));
    // The first test catches a sum that wraps past 2^64 and would otherwise look like a small end
    // offset. A sample ending exactly at output_size passes.
    if (out.offset + out.size < out.offset || out.offset + out.size > output_size) {
        report.failures.push_back(fmt::format("access unit {} runs past the end of the output", i));
        return false;
    }
    const AccessUnitNals out_unit =
        TRY(read_access_unit(output, out.offset, out.size, scan.nal_length_size, scan.hevc, true));
    const auto [in_nals, in_count] = nal_units_without_a53(in_unit.nals, scan.hevc);
    const auto [out_nals, out_count] = nal_units_without_a53(out_unit.nals, scan.hevc);
    // Slice data runs from slice_offset to the end of the unit: a unit of 1000 bytes with its
    // slice at 120 has 880 to compare.
    const uint64_t in_slice = in.size - in_unit.slice_offset;
    const uint64_t out_slice = out.size - out_unit.slice_offset;
    if (in_nals != out_nals) {
        report.failures.push_back(fmt::format("access unit {}: NAL units before the slice differ", i));
        return false;
    }
    // None fails just as several do. Only the output is held to one; the input may have carried
    // any number.
    if (out_count != 1) {
        report.failures.push_back(fmt::format("access unit {}: {} A/53 SEI in the output", i, out_count));
        return false;
    }
    // same_slices reads a single length from both sides, so the lengths must be known to agree
    // first.
    if (in_slice != out_slice) {
        report.failures.push_back(
            fmt::format("access unit {}: slice data is {} bytes, was {}", i, out_slice, in_slice));
        return false;
    }
    // A difference found here still returns true, so the unit's size counts towards progress.
    if (!TRY(same_slices(input, in.offset + in_unit.slice_offset, output, out.offset + out_unit.slice_offset,
                         in_slice, buffers.a, buffers.b, report.slice_bytes_compared)))
        report.failures.push_back(fmt::format("access unit {}: slice data differs", i));
    return true;
}

/// Compares every access unit in order until `kMaxSeiFailures` are listed,
/// reporting progress every `kProgressEveryUnits` units.
ContainerResult<void> compare_access_units(io::Reader& input, const SeiScan& scan, io::Reader& output,
                                           uint64_t output_size, const sample_table::SampleTable& out_samples,
                                           uint64_t video_bytes, const ProgressFn& progress,
                                           SeiVerifyReport& report)
{
    SliceBuffers buffers;
    const uint64_t base = report.bytes_compared;
    const uint64_t total = base + video_bytes;
    uint64_t reached = 0;
    // Failures listed by the earlier stages count towards the limit too, so with 20 of those no
    // access unit is read. A unit adds at most one text, which keeps this loop from overshooting.
    for (size_t i = 0; i < scan.samples.size() && report.failures.size() < kMaxSeiFailures; ++i) {
        ++report.access_units_compared;
        if (!TRY(compare_access_unit(input, scan, output, output_size, i, out_samples[i], buffers, report)))
            continue;
        reached += scan.samples[i].size;
        // The index decides, so units 0, 256 and 512 report, unless they failed before their slice
        // data was compared.
        if (progress && i % kProgressEveryUnits == 0)
            progress(base + reached, total);
    }
    // The loop may have stopped early or skipped units, so reached can be short of the total; this
    // call closes the progress in either case.
    if (progress)
        progress(total, total);
    return {};
}

} // namespace

ContainerResult<SeiVerifyReport> verify_output(io::Reader& input, const SeiScan& scan, io::Reader& output,
                                               uint64_t output_size, const ProgressFn& progress)
{
    // Progress is measured in whole input samples, prefix included, whereas slice_bytes_compared
    // counts slice data alone.
    uint64_t video_bytes = 0;
    for (const SampleScan& sample : scan.samples)
        video_bytes += sample.size;
    SeiVerifyReport report =
        TRY(verify_other_tracks(input, scan, output, output_size, video_bytes, progress));

    OutputVideo video = TRY(read_output_video(output, output_size, scan.video_track_id));
    if (!video.found) {
        report.failures.push_back(
            fmt::format("video track {} is missing from the output", scan.video_track_id));
        return report;
    }
    // Changed boxes do not end the run: the access units can still be compared as long as the
    // sample counts agree.
    if (!TRY(same_video_boxes(scan, video)))
        report.failures.push_back("video track: boxes other than stsz and chunk offsets changed");

    ByteView stbl;
    if (video.trak)
        stbl = TRY(boxes::find_path(*video.trak, {fourcc("mdia"), fourcc("minf"), fourcc("stbl")}))
                   .value_or(ByteView{});
    const sample_table::SampleTable out_samples = TRY(sample_table::build(stbl, output_size));
    // compare_access_units indexes out_samples by the input's sample number, so a shorter table
    // would be read past its end.
    if (out_samples.size() != scan.samples.size()) {
        report.failures.push_back(fmt::format("video track: {} samples, the input has {}", out_samples.size(),
                                              scan.samples.size()));
        return report;
    }
    TRY(compare_access_units(input, scan, output, output_size, out_samples, video_bytes, progress, report));
    return report;
}

} // namespace lum::mp4::sei_embed
