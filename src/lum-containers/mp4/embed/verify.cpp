/*
 * Checks a rewritten MP4 in two separate passes. `verify_output` scans both files, splits each
 * moov into trak payloads by ID and has `pair_chunks` compare structure first, so only chunks
 * whose count and sizes agree are queued for the byte comparison. `verify_caption_track` reads the
 * output alone and needs the planned CDP lengths. Both record a difference as text and still
 * return success, so a caller has to look at the collected texts as well as at the result.
 */
#include "lum-containers/mp4/embed/verify.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "lum-containers/mp4/boxes.h"
#include "lum-containers/mp4/embed/analysis.h"
#include "lum-containers/mp4/embed/track_embed.h"
#include "lum-containers/mp4/sample_table.h"
#include "lum-core/cdp.h"

namespace lum::mp4::embed {
namespace {

using TrakList = std::vector<std::pair<uint32_t, Bytes>>;

// Returns a pointer into `traks`, valid only while that list is unchanged; with a repeated ID the
// first entry wins.
const Bytes* find_trak(const TrakList& traks, uint32_t id)
{
    for (const auto& [track_id, payload] : traks)
        if (track_id == id)
            return &payload;
    return nullptr;
}

// Offsets are left out on purpose, since relocation changes them: chunks of 100 and 50 bytes at
// 1000 and 1100 match the same sizes at 5000 and 5100.
bool same_layout(const std::vector<sample_table::Chunk>& a, const std::vector<sample_table::Chunk>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].size != b[i].size)
            return false;
    return true;
}

/// Queues the chunk pairs of every comparable track; structural differences
/// go into the report.
ContainerResult<std::vector<ChunkPair>> pair_chunks(const TrakList& in, const TrakList& out,
                                                    std::span<const uint32_t> skipped, VerifyReport& report)
{
    std::vector<ChunkPair> pairs;
    for (const auto& [id, input_trak] : in) {
        // A skipped track is neither counted nor looked up, so its absence from the output is no
        // failure.
        if (std::find(skipped.begin(), skipped.end(), id) != skipped.end())
            continue;
        const Bytes* output_trak = find_trak(out, id);
        if (!output_trak) {
            report.failures.push_back(fmt::format("track {} is missing from the output", id));
            continue;
        }
        ++report.tracks_compared;
        // Both sides lose their offset tables before the comparison, so a relocated table, or an
        // stco turned into co64, does not count as a change.
        if (TRY(strip_chunk_offsets(input_trak)) != TRY(strip_chunk_offsets(*output_trak))) {
            report.failures.push_back(fmt::format("track {}: boxes other than chunk offsets changed", id));
            continue;
        }
        const auto a = TRY(boxes::trak_chunks(input_trak));
        const auto b = TRY(boxes::trak_chunks(*output_trak));
        if (!same_layout(a, b)) {
            report.failures.push_back(fmt::format("track {}: chunk layout changed", id));
            continue;
        }
        // `same_layout` has shown equal counts and sizes, so index i is valid in both lists and
        // one size serves both sides.
        for (size_t i = 0; i < a.size(); ++i)
            pairs.push_back({a[i].offset, b[i].offset, id, a[i].size});
    }
    return pairs;
}

/// The caption samples compared before a broken track stops the check.
constexpr size_t kMaxCaptionFailures = 10;

bool runs_past(uint64_t offset, uint64_t size, uint64_t length)
{
    // The first test catches a sum that wraps: offset 2^64 - 4 with size 8 gives 4, which is below
    // the offset. A range that ends exactly at `length` is accepted.
    return offset + size < offset || offset + size > length;
}

} // namespace

ContainerResult<VerifyReport> verify_output(io::Reader& input, uint64_t input_size, io::Reader& output,
                                            uint64_t output_size, std::span<const uint32_t> skipped_track_ids,
                                            const ProgressFn& progress)
{
    const TopLevel in_top = TRY(scan_top_level(input, input_size));
    const TopLevel out_top = TRY(scan_top_level(output, output_size));
    const TrakList in_traks = TRY(boxes::traks_by_id(in_top.moov));
    const TrakList out_traks = TRY(boxes::traks_by_id(out_top.moov));
    VerifyReport report;
    const std::vector<ChunkPair> pairs = TRY(pair_chunks(in_traks, out_traks, skipped_track_ids, report));

    uint64_t total = 0;
    for (const ChunkPair& pair : pairs)
        total += pair.size;
    Bytes a(kCopyPiece, 0);
    Bytes b(kCopyPiece, 0);
    uint64_t done = 0;
    for (const ChunkPair& pair : pairs) {
        ++report.chunks_compared;
        // Checked before any read, so that a bad offset becomes a report entry and the remaining
        // chunks are still compared.
        if (runs_past(pair.input_offset, pair.size, input_size) ||
            runs_past(pair.output_offset, pair.size, output_size)) {
            report.failures.push_back(fmt::format("track {}: chunk at {} -> {} runs past the end",
                                                  pair.track_id, pair.input_offset, pair.output_offset));
            continue;
        }
        TRY(position_at(input, pair.input_offset));
        TRY(position_at(output, pair.output_offset));
        uint64_t remaining = pair.size;
        while (remaining > 0) {
            const size_t n = size_t(std::min<uint64_t>(remaining, kCopyPiece));
            TRY(io::read_exact(input, std::span(a.data(), n)));
            TRY(io::read_exact(output, std::span(b.data(), n)));
            if (std::memcmp(a.data(), b.data(), n) != 0) {
                report.failures.push_back(fmt::format("track {}: chunk at {} differs from output chunk at {}",
                                                      pair.track_id, pair.input_offset, pair.output_offset));
                // Counts the unread rest as done to keep later progress in step: a 10 MiB chunk
                // that differs in its second piece has added 4 MiB and now adds 6.
                // `bytes_compared` leaves the differing piece out.
                done += remaining;
                break;
            }
            report.bytes_compared += n;
            done += n;
            remaining -= n;
            if (progress)
                progress(done, total);
        }
    }
    return report;
}

ContainerResult<void> verify_caption_track(io::Reader& output, uint64_t output_size, uint32_t track_id,
                                           std::span<const uint32_t> cdp_sizes,
                                           std::vector<std::string>& failures)
{
    const TopLevel top = TRY(scan_top_level(output, output_size));
    const std::vector<boxes::Track> tracks = TRY(boxes::parse_traks(top.moov));
    const auto track = std::find_if(tracks.begin(), tracks.end(),
                                    [&](const boxes::Track& t) { return t.track_id == track_id; });
    if (track == tracks.end() || !track->is_caption_track()) {
        failures.push_back(fmt::format("caption track {} is missing from the output", track_id));
        return {};
    }
    const sample_table::SampleTable samples = TRY(sample_table::build(track->stbl, output_size));
    // Equal counts are required before the loop, which uses one index for both lists.
    if (samples.size() != cdp_sizes.size()) {
        failures.push_back(fmt::format("caption track {}: {} samples, {} were written", track_id,
                                       samples.size(), cdp_sizes.size()));
        return {};
    }
    size_t found = 0;
    const auto add_failure = [&](size_t i, std::string_view what) {
        failures.push_back(fmt::format("caption track {}: sample {} {}", track_id, i, what));
        ++found;
    };
    // One buffer for every sample: a CDP is at most 255 bytes, so it only
    // grows for a damaged file.
    Bytes bytes;
    for (size_t i = 0; i < samples.size() && found < kMaxCaptionFailures; ++i) {
        const sample_table::Sample& sample = samples[i];
        // An 80-byte CDP makes an 88-byte sample. The sum is widened to 64 bits so it cannot wrap,
        // and passing this test guarantees the 8 prefix bytes that the code below reads without
        // further checks.
        if (sample.size != uint64_t(cdp_sizes[i]) + 8 || runs_past(sample.offset, sample.size, output_size)) {
            add_failure(i, "has the wrong size or lies outside the file");
            continue;
        }
        bytes.resize(size_t(sample.size));
        TRY(io::read_exact_at(output, sample.offset, std::span(bytes)));
        // The stored length counts its own 4 bytes and the tag, so it must equal the whole sample
        // size.
        const bool framed = load_u32be(bytes.data()) == sample.size &&
                            std::equal(bytes.begin() + 4, bytes.begin() + 8, std::begin("ccdp"));
        if (!framed || !cdp::parse_cdp(ByteView(bytes).subspan(8)))
            add_failure(i, "does not hold a valid CDP");
    }
    return {};
}

} // namespace lum::mp4::embed
