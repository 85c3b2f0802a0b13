/*
 * Adds one SEI NAL unit to each video sample of an MP4/MOV file through byte edits, without
 * rewriting the samples themselves. `analyse` reads the input into a `SeiScan` with the box
 * headers, the moov payload, and each sample's insertion point and existing A/53 units.
 * `embed_a53_sei` turns that scan and the payload lengths into sorted edits and a new moov, and
 * `write_sei_plan` replays them over the same input. Planner and writer must get the same lengths,
 * because sizes and offsets are fixed before a payload is seen. Samples are kept in decode order
 * and payloads in presentation order; `frame_of_sample` links the two.
 */
#include "lum-containers/mp4/embed/sei_embed.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "lum-containers/essence/sei.h"
#include "lum-containers/mp4/embed/analysis.h"
#include "lum-containers/mp4/embed/box_writer.h"
#include "lum-containers/mp4/embed/track_embed.h"
#include "lum-containers/mp4/sample_table.h"
#include "lum-containers/mp4/tmcd.h"

namespace lum::mp4 {

ContainerError error_invalid_avcc()
{
    return ContainerError::invalid("mp4", "video sample entry has no valid avcC/hvcC");
}

} // namespace lum::mp4

namespace lum::mp4::sei_embed {
namespace {

using namespace boxes::types;
using boxes::BoxHeader;
using boxes::Track;

// The first value that no longer fits a 32-bit box size or stsz entry.
constexpr uint64_t k32 = uint64_t(1) << 32;
constexpr uint64_t kScanProgressEvery = 1024;

// NAL unit types (ITU-T H.264 table 7-1, H.265 table 7-1).
constexpr uint8_t kH264Sei = 6;
constexpr uint8_t kHevcPrefixSei = 39;
constexpr uint8_t kHevcSuffixSei = 40;
/// HEVC prefix SEI header byte 0 (type 39 << 1).
constexpr uint8_t kHevcSeiHeader0 = 0x4E;

// H.264 keeps the type in the low 5 bits (0x65 gives 5), HEVC in bits 1 to 6 of the first byte
// (0x4E gives 39).
uint8_t nal_type(bool hevc, uint8_t first)
{
    return hevc ? uint8_t((first >> 1) & 0x3F) : uint8_t(first & 0x1F);
}

bool is_sei_nal(bool hevc, uint8_t type)
{
    return hevc ? (type == kHevcPrefixSei || type == kHevcSuffixSei) : type == kH264Sei;
}

// Big-endian, for a width of at most 8; wider input would push the leading bytes out of the
// result. The bytes 01 2D with `n` = 2 give 301.
uint64_t read_be(const uint8_t* p, uint8_t n)
{
    uint64_t v = 0;
    for (uint8_t i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

/// A window of a sample's bytes, refilled at a position when what is wanted
/// does not lie inside it.
class SampleWindow {
public:
    // The window starts out empty, so the first `at` with a nonzero `n` reads from the input. The
    // reader is held by reference and must outlive the window.
    SampleWindow(io::Reader& input, uint64_t sample_offset, uint64_t sample_size)
        : input_(input), base_(sample_offset), size_(sample_size)
    {
    }

    // Returns a pointer to `n` bytes at `pos` within the sample. Callers keep pos + n within the
    // sample and `n` small against the window. The pointer lasts only until the next call, which
    // may refill the buffer, so a value needed later must be copied out first.
    ContainerResult<const uint8_t*> at(uint64_t pos, uint64_t n)
    {
        if (pos < start_ || pos + n > start_ + bytes_.size()) {
            start_ = pos;
            // Clipped to the end of the sample, so that the exact read below asks for nothing
            // behind it. At pos 5000 of a 6000-byte sample the window holds 1000 bytes.
            bytes_.resize(size_t(std::min<uint64_t>(kAccessUnitWindow, size_ - pos)));
            TRY(embed::position_at(input_, base_ + pos));
            TRY(io::read_exact(input_, bytes_));
        }
        return bytes_.data() + (pos - start_);
    }

    // Copies out of the window when the whole range lies inside it. Otherwise it reads straight
    // from the input and leaves the window as it was, so a long NAL unit doesn't have to fit in
    // 4096 bytes.
    ContainerResult<Bytes> read(uint64_t pos, uint64_t n)
    {
        if (pos >= start_ && pos + n <= start_ + bytes_.size())
            return Bytes(bytes_.begin() + ptrdiff_t(pos - start_),
                         bytes_.begin() + ptrdiff_t(pos - start_ + n));
        Bytes out(static_cast<size_t>(n), 0);
        TRY(embed::position_at(input_, base_ + pos));
        TRY(io::read_exact(input_, out));
        return out;
    }

private:
    io::Reader& input_;
    uint64_t base_;
    uint64_t size_;
    uint64_t start_ = 0;
    Bytes bytes_;
};

ContainerError unsupported(std::string text)
{
    return ContainerError::unsupported(std::move(text));
}

// ---------------------------------------------------------------------------
// Analysis

struct MovieFacts {
    embed::TopLevel top;
    // Index into `top.boxes`.
    size_t moov_index = 0;
    std::vector<Track> tracks;
    // Index into `tracks`; it later also serves as the trak's position within the moov.
    size_t video = 0;
};

// Checks the file's structure and picks the first track with a 'vide' handler. Sets
// `moov_after_media` and `quicktime` in the scan; the boxes and the moov stay in the returned
// facts until `analyse` has finished with them.
ContainerResult<MovieFacts> read_movie(io::Reader& input, uint64_t input_size, SeiScan& scan)
{
    MovieFacts facts;
    facts.top = TRY(embed::scan_top_level(input, input_size));
    const auto& top = facts.top.boxes;
    const auto index_of = [&](FourCC type) -> std::optional<size_t> {
        for (size_t i = 0; i < top.size(); ++i)
            if (top[i].fourcc == type)
                return i;
        return std::nullopt;
    };
    // In a fragmented file, samples are described by moof boxes as well, and the edits and the
    // rebuilt tables here cover only the moov.
    if (index_of(kMoof) || TRY(boxes::find_child(facts.top.moov, kMvex)))
        return fail(unsupported("fragmented MP4 (moof/mvex)"));
    const std::optional<size_t> mdat = index_of(kMdat);
    if (!mdat)
        return fail(ContainerError::invalid("mp4", "no mdat box"));
    facts.moov_index = *index_of(kMoov);
    // Compared with the first mdat only, so a moov between two mdats counts as behind the media.
    scan.moov_after_media = facts.moov_index >= *mdat;
    if (top.front().fourcc == kFtyp) {
        // The major brand is the first 4 payload bytes. A shorter payload gives a shorter `brand`,
        // which then doesn't match 'qt  '.
        const Bytes brand = TRY(io::read_at(input, top.front().payload_offset(),
                                            std::min<uint64_t>(4, top.front().payload_size())));
        scan.quicktime = brand == Bytes{'q', 't', ' ', ' '};
    } else {
        // A file that doesn't open with ftyp is taken as QuickTime, as that format existed before
        // the box did.
        scan.quicktime = true;
    }
    facts.tracks = TRY(boxes::parse_traks(facts.top.moov));
    std::set<uint32_t> ids;
    for (const Track& track : facts.tracks)
        if (!ids.insert(track.track_id).second)
            return fail(
                ContainerError::invalid("moov", fmt::format("track ID {} is used twice", track.track_id)));
    const auto video = std::find_if(facts.tracks.begin(), facts.tracks.end(),
                                    [](const Track& t) { return t.handler == kVide; });
    if (video == facts.tracks.end())
        return fail(unsupported("no video track to add captions to"));
    facts.video = size_t(video - facts.tracks.begin());
    return facts;
}

// Sets `hevc` and `nal_length_size`, on which the sample scan, the planner and the writer all
// depend, so it has to run before any sample is read.
ContainerResult<void> read_codec(const Track& video, SeiScan& scan)
{
    const std::optional<FourCC> entry = video.sample_entry;
    const auto is = [&](FourCC code) { return entry && *entry == code; };
    if (is(fourcc("avc1")) || is(fourcc("avc3")))
        scan.hevc = false;
    else if (is(fourcc("hvc1")) || is(fourcc("hev1")))
        scan.hevc = true;
    else
        return fail(
            unsupported(fmt::format("SEI captions need H.264 or HEVC video, not {}",
                                    entry ? boxes::fourcc_text(*entry) : std::string("an unknown codec"))));
    if (!video.nal_length_size || *video.nal_length_size < 1 || *video.nal_length_size > 4)
        return fail(error_invalid_avcc());
    scan.nal_length_size = *video.nal_length_size;
    return {};
}

// Builds the sample table and accepts it only with one constant sample duration and a ratio that
// `FrameRate` knows, for example 30000/1001. It sets `scan.frame_rate`, which `read_tmcd` needs
// afterwards.
ContainerResult<sample_table::SampleTable> read_timing(const Track& video, uint64_t input_size, SeiScan& scan)
{
    sample_table::SampleTable samples = TRY(sample_table::build(video.stbl, input_size));
    if (!video.sample_delta)
        return fail(ContainerError::invalid("mp4", "video track has no stts"));
    if (samples.empty())
        return fail(unsupported("video track has no samples"));
    const uint32_t delta = *video.sample_delta;
    // The last sample is left out of the comparison, so a final frame with a different duration
    // doesn't make the file count as variable rate.
    for (size_t i = 0; i + 1 < samples.size(); ++i)
        if (samples[i].duration != delta)
            return fail(unsupported("variable frame rate video (stts is not uniform)"));
    const std::optional<FrameRate> rate = FrameRate::from_ratio(video.timescale, delta);
    if (!rate)
        return fail(unsupported(fmt::format("video frame rate {}/{}", video.timescale, delta)));
    scan.media_timescale = video.timescale;
    scan.sample_duration = delta;
    scan.frame_rate = *rate;
    return samples;
}

// Looks only at the first track whose sample entry is 'tmcd'. Having no such track, or one that
// yields no timecode, is no error: `tmcd_timecode` just stays empty.
ContainerResult<void> read_tmcd(io::Reader& input, const MovieFacts& facts, uint32_t movie_timescale,
                                uint64_t input_size, SeiScan& scan)
{
    for (const Track& track : facts.tracks) {
        if (track.sample_entry != kTmcd)
            continue;
        const auto timecode =
            TRY(tmcd::TimecodeTrack::read(input, track, movie_timescale, scan.frame_rate, input_size));
        if (timecode)
            scan.tmcd_timecode = timecode->start_timecode();
        return {};
    }
    return {};
}

// Inverts the presentation order, which lists sample indices by display position. Samples decoded
// as I P B B have the order {0, 2, 3, 1}, so `frame_of_sample` becomes {0, 3, 1, 2}: the second
// sample is shown as frame 3. Any position that differs from its sample index marks the track as
// reordered.
void order_frames(const sample_table::SampleTable& samples, SeiScan& scan)
{
    const std::vector<uint32_t> order = sample_table::presentation_order(samples);
    scan.frame_of_sample.assign(samples.size(), 0);
    for (size_t k = 0; k < order.size(); ++k) {
        scan.frame_of_sample[order[k]] = uint32_t(k);
        scan.reordered = scan.reordered || order[k] != k;
    }
}

// The NAL header for the inserted SEI. For H.264 it is type 6 with nal_ref_idc 0. For HEVC it
// takes over the layer and temporal ID of the slice it precedes: a slice header of 02 03 gives 4E
// 03.
std::array<uint8_t, 2> sei_header_for(bool hevc, std::array<uint8_t, 2> slice)
{
    if (!hevc)
        return {kH264Sei, 0};
    // The low three bits hold the temporal ID plus one, and zero is not a legal value there. Such
    // a slice gets layer 0 and temporal ID 0 instead of passing the value on.
    if ((slice[1] & 0x07) == 0)
        return {kHevcSeiHeader0, 0x01};
    // Bit 0 of the first byte is the top bit of the layer ID; the rest of it sits in the second
    // byte with the temporal ID.
    return {uint8_t(kHevcSeiHeader0 | (slice[0] & 0x01)), slice[1]};
}

// Appends one `SampleScan` and the sample's `SeiRemoval` entries. It must be called in sample
// order, since `samples` is later indexed together with `frame_of_sample` and its order becomes
// the order of the stsz.
ContainerResult<void> scan_sample(io::Reader& input, const sample_table::Sample& sample, SeiScan& scan)
{
    const uint8_t n = scan.nal_length_size;
    const AccessUnitNals unit = TRY(read_access_unit(input, sample.offset, sample.size, n, scan.hevc, false));
    if (unit.slice_offset >= sample.size)
        return fail(ContainerError::invalid(
            "access unit", fmt::format("sample {} at {} has no coded slice", sample.index, sample.offset)));
    // `first_removal` is taken before anything is pushed, so the removals of a sample form one run
    // in the shared vector, starting there and `removal_count` long.
    SampleScan out{.offset = sample.offset,
                   .first_removal = uint32_t(scan.removals.size()),
                   .size = sample.size,
                   .slice_offset = uint32_t(unit.slice_offset),
                   .sei_header = sei_header_for(scan.hevc, unit.slice_header)};
    size_t removals = 0;
    bool a53 = false;
    for (const PrefixNal& nal : unit.nals) {
        const essence::sei::SeiStrip strip = essence::sei::strip_a53_sei(nal.bytes, scan.hevc);
        // The length covers the NAL length field too, because an edit replaces or drops both
        // together.
        SeiRemoval removal{.offset = uint32_t(nal.offset), .length = uint32_t(n + nal.bytes.size())};
        if (const auto* rebuilt = std::get_if<essence::sei::Replace>(&strip)) {
            Bytes bytes = be_bytes(rebuilt->nal.size(), n);
            bytes.insert(bytes.end(), rebuilt->nal.begin(), rebuilt->nal.end());
            removal.replacement = std::move(bytes);
        } else if (!std::holds_alternative<essence::sei::Remove>(strip)) {
            // The strip left this unit alone. If caption data can still be found in it, the unit
            // is counted as one that can't be taken out, which makes a later replace fail;
            // otherwise it has no A/53 data and stays untouched.
            if (essence::sei::cc_data_from_sei_nal(nal.bytes, scan.hevc)) {
                ++scan.unparseable_a53_nals;
                a53 = true;
            }
            continue;
        }
        scan.removals.push_back(std::move(removal));
        ++removals;
        a53 = true;
    }
    // Checked before the count is narrowed to 16 bits below.
    if (removals > kMaxRemovalsPerSample)
        return fail(ContainerError::invalid("access unit", fmt::format("{} SEI NAL units", removals)));
    out.removal_count = uint16_t(removals);
    scan.access_units_with_a53 += a53;
    scan.samples.push_back(out);
    return {};
}

// ---------------------------------------------------------------------------
// Planning

uint64_t written_length(const ByteEdit& edit, const SeiScan& scan, std::span<const uint32_t> payloads,
                        uint64_t moov_size)
{
    // The output bytes an edit produces. An SEI counts its length field, NAL header and payload: 4
    // + 2 + 100 = 106 for HEVC with 4-byte lengths. For the moov it is the size the caller
    // assumes, since the real one isn't known until the layout settles.
    if (const auto* bytes = std::get_if<ReplaceBytes>(&edit.kind))
        return bytes->bytes.size();
    if (const auto* sei = std::get_if<InsertSei>(&edit.kind))
        return uint64_t(scan.nal_length_size) + (scan.hevc ? 2 : 1) + payloads[sei->frame];
    return moov_size;
}

void sort_edits(std::vector<ByteEdit>& edits)
{
    // Stable, so edits at the same offset keep the order in which they were added.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const ByteEdit& a, const ByteEdit& b) { return a.offset < b.offset; });
}

// Replaces only the size and type at the start of the box; whatever follows them is copied from
// the input. `new_size` counts the box with its present header length.
ByteEdit header_edit(const BoxHeader& box, uint64_t new_size, bool wide, SeiEmbedPlan& plan)
{
    ByteWriter out;
    // The box already has a 64-bit size, so its 16-byte header keeps its length and no offset
    // moves because of it.
    if (wide) {
        out.u32be(1);
        out.bytes(box.fourcc);
        out.u64be(new_size);
        return {ReplaceBytes{std::move(out).take()}, box.offset, 16};
    }
    if (new_size < k32) {
        out.u32be(uint32_t(new_size));
        out.bytes(box.fourcc);
        return {ReplaceBytes{std::move(out).take()}, box.offset, 8};
    }
    // The size has outgrown 32 bits, so 8 header bytes become 16, and the box size has to include
    // the 8 extra ones. The edit thereby grows the file itself, which the layout passes pick up
    // like any other growth.
    ++plan.promoted_headers;
    out.u32be(1);
    out.bytes(box.fourcc);
    out.u64be(new_size + 8);
    return {ReplaceBytes{std::move(out).take()}, box.offset, 8};
}

/// Rewrites the header of every top-level box whose payload grows.
void add_header_edits(const SeiScan& scan, std::span<const uint32_t> payloads, SeiEmbedPlan& plan)
{
    // Prefix sums over the sorted edits: `growth_before[i]` is the growth of the first i edits.
    // With +106 at 100 and -30 at 200 it is {0, 106, 76}, so the range 150 to 300 grew by 76 - 106
    // = -30. `plan.edits` must already be sorted for the binary searches.
    std::vector<uint64_t> offsets;
    std::vector<int64_t> growth_before{0};
    offsets.reserve(plan.edits.size());
    growth_before.reserve(plan.edits.size() + 1);
    for (const ByteEdit& edit : plan.edits) {
        offsets.push_back(edit.offset);
        // A removal makes the unsigned difference wrap, and the conversion to a signed value turns
        // it back into a negative growth.
        growth_before.push_back(growth_before.back() +
                                int64_t(written_length(edit, scan, payloads, 0) - edit.removed));
    }
    const auto growth_in = [&](uint64_t from, uint64_t to) {
        const size_t a = size_t(std::lower_bound(offsets.begin(), offsets.end(), from) - offsets.begin());
        const size_t b = size_t(std::lower_bound(offsets.begin(), offsets.end(), to) - offsets.begin());
        return growth_before[b] - growth_before[a];
    };
    std::vector<ByteEdit> headers;
    for (size_t i = 0; i < scan.boxes.size(); ++i) {
        const BoxHeader& box = scan.boxes[i];
        // The moov is replaced as a whole by the `NewMoov` edit below, header included.
        if (i == scan.moov_index)
            continue;
        const int64_t growth = growth_in(box.payload_offset(), box.offset + box.size);
        if (growth == 0)
            continue;
        const uint64_t new_size = box.size + uint64_t(growth);
        const uint32_t field = scan.size_fields[i];
        // A size field of 0 on the last box means that it runs to the end of the file, which
        // remains true however much it grows.
        if (field == 0 && i + 1 == scan.boxes.size())
            continue;
        headers.push_back(header_edit(box, new_size, field == 1, plan));
        ++plan.header_edits;
    }
    const BoxHeader& moov = scan.boxes[scan.moov_index];
    headers.push_back({NewMoov{}, moov.offset, moov.size});
    plan.edits.insert(plan.edits.end(), std::make_move_iterator(headers.begin()),
                      std::make_move_iterator(headers.end()));
    // Sorted again, as the header edits and the moov were appended behind the sample edits. The
    // layout passes and the writer both rely on ascending offsets.
    sort_edits(plan.edits);
}

// Adds the edits of every sample and returns the new sample sizes in decode order, ready for the
// stsz. Without `replace` the recorded removals are ignored; the caller has by then refused any
// input that has some.
ContainerResult<std::vector<uint32_t>> plan_samples(const SeiScan& scan, std::span<const uint32_t> payloads,
                                                    bool replace, SeiEmbedPlan& plan)
{
    const uint8_t n = scan.nal_length_size;
    const uint64_t header = scan.hevc ? 2 : 1;
    // The largest NAL unit the track's length field can express: 255 for 1 byte, 65535 for 2. With
    // 1-byte lengths an H.264 payload may have 254 bytes, as its header byte counts as well.
    const uint64_t largest = n >= 4 ? 0xFFFFFFFFull : (uint64_t(1) << (8 * n)) - 1;
    std::vector<uint32_t> new_sizes;
    new_sizes.reserve(scan.samples.size());
    for (size_t j = 0; j < scan.samples.size(); ++j) {
        const SampleScan& sample = scan.samples[j];
        // Payload lengths are in presentation order, samples in decode order, hence the detour
        // through the frame number.
        const uint32_t frame = scan.frame_of_sample[j];
        const uint64_t s = header + payloads[frame];
        if (s > largest)
            return fail(unsupported(fmt::format("a {}-byte SEI does not fit a {}-byte NAL length", s, n)));
        int64_t size = int64_t(sample.size) + int64_t(n + s);
        if (replace) {
            for (uint32_t r = 0; r < sample.removal_count; ++r) {
                const SeiRemoval& removal = scan.removals[sample.first_removal + r];
                Bytes bytes = removal.replacement.value_or(Bytes{});
                size += int64_t(bytes.size()) - int64_t(removal.length);
                if (removal.replacement)
                    ++plan.rebuilt_seis;
                else
                    ++plan.removed_seis;
                plan.edits.push_back(
                    {ReplaceBytes{std::move(bytes)}, sample.offset + removal.offset, removal.length});
            }
        }
        // Nothing is removed here: the SEI goes in front of the slice's length field, behind all
        // prefix units that stay.
        plan.edits.push_back({InsertSei{frame, sample.sei_header}, sample.offset + sample.slice_offset, 0});
        // An stsz entry has only 32 bits.
        if (uint64_t(size) >= k32)
            return fail(unsupported(fmt::format("access unit {} would pass 4 GB", j)));
        new_sizes.push_back(uint32_t(size));
        plan.inserted_bytes += n + s;
    }
    return new_sizes;
}

// The first word is the common sample size; 0 says that a table with one size per sample follows
// the count.
Bytes stsz_box(std::span<const uint32_t> sizes)
{
    ByteWriter p;
    p.u32be(0);
    p.u32be(uint32_t(sizes.size()));
    for (const uint32_t size : sizes)
        p.u32be(size);
    return boxes::make_full_box(kStsz, 0, 0, p.view());
}

// Copies the children of the moov and passes each trak through `move_media`, which relocates with
// the context's current shifts. Runs once per layout pass and reads only the scan, so each pass
// starts from the original tables.
ContainerResult<Bytes> rebuild_moov(const SeiScan& scan, embed::RelocationContext& context, const Bytes& stsz)
{
    const ByteView moov = scan.moov;
    Bytes out;
    out.reserve(moov.size() + 4096);
    uint64_t pos = 0;
    size_t trak = 0;
    while (moov.size() - pos >= 8) {
        const BoxHeader header = TRY(boxes::parse_header(moov.subspan(pos), pos, moov.size() - pos));
        const ByteView whole = moov.subspan(pos, header.size);
        if (header.fourcc == kTrak) {
            // Set for the video trak alone and reset right after it, so that the other traks don't
            // receive the video's sample sizes.
            if (trak == scan.video_trak_index)
                context.stsz_replacement = stsz;
            const Bytes payload = TRY(embed::move_media(context, whole.subspan(header.header_len)));
            context.stsz_replacement.reset();
            const Bytes box = boxes::make_box(kTrak, payload);
            out.insert(out.end(), box.begin(), box.end());
            ++trak;
        } else {
            out.insert(out.end(), whole.begin(), whole.end());
        }
        pos += header.size;
    }
    // Fewer than 8 trailing bytes can't form a box header and are kept as they are.
    out.insert(out.end(), moov.begin() + ptrdiff_t(pos), moov.end());
    return boxes::make_box(kMoov, out);
}

} // namespace

bool is_slice_nal(bool hevc, uint8_t type)
{
    if (hevc)
        return type <= 31;
    // Types 14 and 20 belong to scalable and multiview streams. A type 14 unit is a prefix tied to
    // the slice behind it, so an SEI has to go in front of it rather than between the two.
    return (type >= 1 && type <= 5) || type == 14 || type == 20;
}

// Walks the length-prefixed units up to the first slice and doesn't read what lies behind it. With
// 4-byte lengths, a 2-byte delimiter at 0 and a 20-byte SEI at 6, the slice is found at 30. Units
// with no bytes are skipped in either mode.
ContainerResult<AccessUnitNals> read_access_unit(io::Reader& input, uint64_t sample_offset,
                                                 uint64_t sample_size, uint8_t n, bool hevc, bool keep_all)
{
    AccessUnitNals unit;
    unit.slice_offset = sample_size;
    const uint64_t h = hevc ? 2 : 1;
    SampleWindow window(input, sample_offset, sample_size);
    uint64_t p = 0;
    // Written as a subtraction behind a size check, so that nothing wraps for a sample shorter
    // than one length field. Leftover bytes too few for another length field end the walk without
    // an error.
    while (sample_size >= n && p <= sample_size - n) {
        const uint64_t len = read_be(TRY(window.at(p, n)), n);
        if (len > sample_size - p - n)
            return fail(ContainerError::invalid(
                "access unit", fmt::format("NAL at {} runs past the end of its sample", sample_offset + p)));
        if (len >= h) {
            const uint8_t* head = TRY(window.at(p, n + h));
            const uint8_t first = head[n];
            if (is_slice_nal(hevc, nal_type(hevc, first))) {
                unit.slice_offset = p;
                unit.slice_header = {first, hevc ? head[n + 1] : uint8_t(0)};
                return unit;
            }
            if (keep_all || is_sei_nal(hevc, nal_type(hevc, first))) {
                // Checked before the unit is read, so a huge length in a damaged file doesn't lead
                // to a huge allocation.
                if (len > kMaxPrefixNal)
                    return fail(ContainerError::invalid(
                        "access unit",
                        fmt::format("{}-byte NAL before the slice at {}", len, sample_offset + p)));
                unit.nals.push_back({p, TRY(window.read(p + n, len))});
            }
        } else if (len > 0 && keep_all) {
            unit.nals.push_back({p, TRY(window.read(p + n, len))});
        }
        p += n + len;
    }
    return unit;
}

ContainerResult<std::vector<uint32_t>> read_u32s_at(io::Reader& input, std::span<const uint64_t> offsets)
{
    std::vector<uint32_t> values;
    values.reserve(offsets.size());
    std::array<uint8_t, 4> field{};
    for (const uint64_t offset : offsets) {
        TRY(io::read_exact_at(input, offset, field));
        values.push_back(load_u32be(field.data()));
    }
    return values;
}

Bytes be_bytes(uint64_t value, uint8_t width)
{
    Bytes out(std::min<uint8_t>(width, 8));
    // Fills from the last byte backwards, so leading bytes that don't fit are dropped: 0x012345
    // with width 2 gives 23 45. A width above 8 yields 8 bytes.
    for (size_t i = out.size(); i-- > 0; value >>= 8)
        out[i] = uint8_t(value);
    return out;
}

ContainerResult<void> copy_range(io::Reader& input, ByteSink& out, uint64_t start, uint64_t end,
                                 std::span<uint8_t> buffer, const ProgressFn& progress, uint64_t& done,
                                 uint64_t total)
{
    // An empty range touches neither reader nor sink, which is the usual case for edits that
    // directly follow each other.
    if (end <= start)
        return {};
    TRY(embed::position_at(input, start));
    uint64_t remaining = end - start;
    while (remaining > 0) {
        // The buffer must not be empty, or `remaining` would never shrink.
        const std::span<uint8_t> piece = buffer.first(size_t(std::min<uint64_t>(remaining, buffer.size())));
        TRY(io::read_exact(input, piece));
        auto written = out.write(piece);
        if (!written)
            return fail(ContainerError::output(std::move(written).error()));
        done += piece.size();
        remaining -= piece.size();
        if (progress)
            progress(done, total);
    }
    return {};
}

// `shifts` must be sorted by offset, each entry holding the total growth up to and including its
// edit. With {100, +106} and {200, +76}, 150 moves to 256 and 250 to 326. 100 itself stays, so a
// chunk whose first sample opens with its slice goes on to point at the SEI inserted there.
uint64_t shift_after_edits(std::span<const std::pair<uint64_t, int64_t>> shifts, uint64_t x)
{
    const auto it =
        std::lower_bound(shifts.begin(), shifts.end(), x,
                         [](const std::pair<uint64_t, int64_t>& s, uint64_t v) { return s.first < v; });
    if (it == shifts.begin())
        return x;
    const int64_t growth = (it - 1)->second;
    // Saturates at 0 and at the 64-bit maximum instead of wrapping around.
    if (growth < 0)
        return uint64_t(-growth) > x ? 0 : x - uint64_t(-growth);
    return x + uint64_t(growth) < x ? std::numeric_limits<uint64_t>::max() : x + uint64_t(growth);
}

// The order of the steps matters: the codec and the timing fill scan fields that the timecode and
// sample steps use, and the boxes and the moov are moved into the scan only at the end, when
// nothing reads them from `facts` any more.
ContainerResult<SeiScan> analyse(io::Reader& input, uint64_t input_size, const ProgressFn& progress)
{
    SeiScan scan;
    scan.input_size = input_size;
    MovieFacts facts = TRY(read_movie(input, input_size, scan));
    const Track& video = facts.tracks[facts.video];
    TRY(read_codec(video, scan));
    const sample_table::SampleTable samples = TRY(read_timing(video, input_size, scan));
    const boxes::Movie movie = TRY(boxes::parse_moov(facts.top.moov));
    TRY(read_tmcd(input, facts, movie.timescale, input_size, scan));
    // Called for its checks alone; the map itself is not kept.
    TRY(embed::chunk_map(facts.tracks, facts.top.boxes, facts.moov_index));
    std::vector<uint64_t> offsets;
    for (const BoxHeader& box : facts.top.boxes)
        offsets.push_back(box.offset);
    // The raw fields tell a 64-bit size (1) and a box running to the end of the file (0) from a
    // plain 32-bit size, which decides how `add_header_edits` rewrites the header.
    scan.size_fields = TRY(read_u32s_at(input, offsets));
    order_frames(samples, scan);

    scan.samples.reserve(samples.size());
    for (const sample_table::Sample& sample : samples) {
        if (progress && sample.index % kScanProgressEvery == 0)
            progress(sample.index, samples.size());
        TRY(scan_sample(input, sample, scan));
    }
    if (progress)
        progress(samples.size(), samples.size());
    scan.boxes = std::move(facts.top.boxes);
    scan.moov = std::move(facts.top.moov);
    scan.moov_index = facts.moov_index;
    scan.video_trak_index = facts.video;
    scan.video_track_id = video.track_id;
    return scan;
}

// `payloads` holds lengths only, one per frame in presentation order. The result depends on
// nothing but the arguments, and the input isn't read again.
ContainerResult<SeiEmbedPlan> embed_a53_sei(const SeiScan& scan, std::span<const uint32_t> payloads,
                                            bool replace)
{
    if (payloads.size() != scan.samples.size())
        return fail(
            ContainerError::invalid("caption samples", fmt::format("{} given for {} video frames",
                                                                   payloads.size(), scan.samples.size())));
    // Leaving such units in place would put old and new captions side by side in one access unit.
    if (replace && scan.unparseable_a53_nals > 0)
        return fail(
            unsupported(fmt::format("{} SEI NAL units hold A/53 captions among messages that can't be "
                                    "parsed, so they can't be removed",
                                    scan.unparseable_a53_nals)));
    if (!replace && scan.access_units_with_a53 > 0)
        return fail(unsupported(
            fmt::format("the video already carries A/53 captions in {} access units; replace them instead",
                        scan.access_units_with_a53)));
    SeiEmbedPlan plan;
    plan.sample_count = scan.samples.size();
    plan.moov_after_media = scan.moov_after_media;
    plan.nal_length_size = scan.nal_length_size;
    plan.hevc = scan.hevc;
    plan.edits.reserve(scan.samples.size() * 2 + 4);
    const std::vector<uint32_t> new_sizes = TRY(plan_samples(scan, payloads, replace, plan));
    sort_edits(plan.edits);
    add_header_edits(scan, payloads, plan);
    // Built once outside the loop, as sample sizes don't depend on where the moov or the media end
    // up.
    const Bytes stsz = stsz_box(new_sizes);

    const uint64_t old_moov = scan.boxes[scan.moov_index].size;
    uint64_t assumed = old_moov;
    std::set<uint64_t> promoted;
    // The moov's size and the offsets inside it depend on each other: widening a 100-entry stco to
    // co64 adds 400 bytes, which moves all media behind the moov. Each pass lays the file out with
    // an assumed size and rebuilds the moov. If 1000 was assumed and 1400 comes out, the next pass
    // assumes 1400, until a pass confirms its own size and widens no further table.
    for (int pass = 0; pass < embed::kMaxLayoutPasses; ++pass) {
        plan.shifts.clear();
        plan.shifts.reserve(plan.edits.size());
        int64_t growth = 0;
        for (const ByteEdit& edit : plan.edits) {
            growth += int64_t(written_length(edit, scan, payloads, assumed)) - int64_t(edit.removed);
            plan.shifts.emplace_back(edit.offset, growth);
        }
        embed::RelocationContext context;
        // Tables widened in earlier passes stay widened, because the set only gains entries.
        // Otherwise a table could switch back and forth at the 2^32 limit and the size would never
        // settle.
        context.promoted = promoted;
        context.relocate = [&plan](uint64_t x) { return shift_after_edits(plan.shifts, x); };
        context.media_moves = true;
        Bytes moov = TRY(rebuild_moov(scan, context, stsz));
        if (moov.size() == assumed && context.newly_promoted.empty()) {
            plan.moov = std::move(moov);
            plan.old_moov_size = old_moov;
            plan.new_moov_size = assumed;
            plan.promoted_tables = promoted.size();
            // After the loop over the edits, `growth` is the sum over all of them, header edits
            // and the moov included.
            plan.output_size = scan.input_size + uint64_t(growth);
            return plan;
        }
        promoted.insert(context.newly_promoted.begin(), context.newly_promoted.end());
        assumed = moov.size();
    }
    return fail(unsupported("the moov layout did not settle (please report this file)"));
}

namespace {

/// The payloads of the caption source, pulled in presentation order and
/// handed out in decode order: only the frames between the two are held.
class PendingPayloads {
public:
    PendingPayloads(const PayloadSource& source, std::span<const uint32_t> planned)
        : source_(source), planned_(planned)
    {
    }

    // Pulls from the source until the wanted frame has arrived and keeps the frames passed on the
    // way. Requests for 0, 2, 1 pull frame 0, then 1 and 2 with 1 held back, then serve 1 from the
    // map. Each frame can be taken once, since it is erased when handed out.
    ContainerResult<Bytes> take(uint32_t frame)
    {
        while (!pending_.contains(frame)) {
            std::optional<Bytes> next = source_ ? source_() : std::nullopt;
            // Covers both a source that ends early and a frame number beyond the plan, which would
            // otherwise keep pulling.
            if (!next || pulled_ >= planned_.size())
                return fail(ContainerError::invalid(
                    "caption samples", fmt::format("ended after {} of {}", pulled_, planned_.size())));
            // The planned length is already part of the stsz, the box sizes and the chunk offsets,
            // so another length would break them all.
            if (next->size() != planned_[pulled_])
                return fail(ContainerError::invalid("caption samples",
                                                    fmt::format("frame {} is {} bytes, {} were planned",
                                                                pulled_, next->size(), planned_[pulled_])));
            pending_.emplace(pulled_++, std::move(*next));
        }
        const auto found = pending_.find(frame);
        Bytes payload = std::move(found->second);
        pending_.erase(found);
        return payload;
    }

private:
    // Held by reference, like the sizes behind the span, so both must outlive this object.
    const PayloadSource& source_;
    std::span<const uint32_t> planned_;
    std::map<uint32_t, Bytes> pending_;
    uint32_t pulled_ = 0;
};

} // namespace

// `input` and `payload_sizes` must be the ones the plan was made from. `pos` is the input position
// up to which everything has been copied, replaced or dropped; each edit first copies the gap in
// front of it and then steps over the bytes it removes.
ContainerResult<uint64_t> write_sei_plan(const SeiEmbedPlan& plan, std::span<const uint32_t> payload_sizes,
                                         io::Reader& input, uint64_t input_size,
                                         const PayloadSource& payloads, ByteSink& out,
                                         const ProgressFn& progress)
{
    Bytes buffer(embed::kCopyPiece, 0);
    uint64_t done = 0;
    uint64_t pos = 0;
    const uint64_t total = plan.output_size;
    PendingPayloads pending(payloads, payload_sizes);
    const auto write = [&](ByteView bytes) -> ContainerResult<void> {
        auto written = out.write(bytes);
        if (!written)
            return fail(ContainerError::output(std::move(written).error()));
        done += bytes.size();
        return {};
    };
    const uint8_t h = plan.hevc ? 2 : 1;
    for (const ByteEdit& edit : plan.edits) {
        // Happens when samples share bytes in the file, so that one edit starts inside the range
        // another has removed.
        if (edit.offset < pos)
            return fail(ContainerError::invalid("mp4", fmt::format("overlapping edits at {}", edit.offset)));
        TRY(copy_range(input, out, pos, edit.offset, buffer, progress, done, total));
        if (const auto* bytes = std::get_if<ReplaceBytes>(&edit.kind)) {
            TRY(write(bytes->bytes));
        } else if (const auto* sei = std::get_if<InsertSei>(&edit.kind)) {
            const Bytes payload = TRY(pending.take(sei->frame));
            // The NAL length field, as `be_bytes` writes it, built in place
            // rather than allocated for every sample.
            std::array<uint8_t, 8> length{};
            const uint8_t n = std::min<uint8_t>(plan.nal_length_size, 8);
            // The length counts the NAL header and the payload but not itself: 300 payload bytes
            // in H.264 with 2-byte lengths give 301, written as 01 2D.
            for (uint8_t i = 0; i < n; ++i)
                length[n - 1 - i] = uint8_t((h + payload.size()) >> (8 * i));
            TRY(write(ByteView(length.data(), n)));
            // For H.264 only the first of the two stored header bytes is written.
            TRY(write(ByteView(sei->header.data(), h)));
            TRY(write(payload));
        } else {
            TRY(write(plan.moov));
        }
        pos = edit.offset + edit.removed;
    }
    // The input behind the last edit.
    TRY(copy_range(input, out, pos, input_size, buffer, progress, done, total));
    auto flushed = out.flush();
    if (!flushed)
        return fail(ContainerError::output(std::move(flushed).error()));
    // A closing report that done equals total, as the pieces written by `write` don't report on
    // their own.
    if (progress)
        progress(done, done);
    // A final check of the plan's arithmetic against the bytes written. The output has already
    // been written and flushed by then, so on this error, as on any other here, the caller is left
    // with an unusable file.
    if (done != plan.output_size)
        return fail(ContainerError::invalid(
            "mp4", fmt::format("wrote {} bytes, {} were planned", done, plan.output_size)));
    return done;
}

} // namespace lum::mp4::sei_embed
