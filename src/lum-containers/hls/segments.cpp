/*
 * Turns a media playlist's segments into input and output paths, finds the first and last
 * continuity counter of one PID in a transport stream file, and reduces the captions of written
 * renditions to a frame count and a digest. For a fingerprint, the output files named in the plans
 * are first opened and measured, then joined into one SegmentList, whose captions are pulled frame
 * by frame into a SipHasher13. The output files must therefore be written before
 * caption_fingerprints runs. The first failure ends an operation and is returned in place of a
 * partial result.
 */
#include "lum-containers/hls/segments.h"

#include <bit>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "lum-containers/extract/driver.h"
#include "lum-containers/hls/mod.h"
#include "lum-platform/files.h"

namespace lum::hls {

namespace {

/// The read buffer of every segment file.
constexpr size_t kSegmentBuffer = size_t(1) << 20;
/// ISO/IEC 13818-1 transport packet.
constexpr size_t kTsPacket = 188;
constexpr uint8_t kSyncByte = 0x47;

SegmentError with_context(std::variant<ContainerError, IoError> cause, std::string context)
{
    return SegmentError{std::move(cause), std::move(context)};
}

/// Fills `out` from `reader`; the count is short only at the end of the input.
Result<size_t, IoError> read_full(io::Reader& reader, std::span<uint8_t> out)
{
    size_t got = 0;
    while (got < out.size()) {
        // One read may deliver less than asked, so the loop asks for the rest: a 192-byte unit
        // that arrives as 100 and then 92 bytes still counts as 192.
        auto n = reader.read(out.subspan(got));
        if (!n) {
            if (n.error().kind == IoErrorKind::Interrupted)
                continue;
            // A broken pipe ends the input just as a read of 0 does, so the bytes gathered so far
            // are returned and not lost.
            if (n.error().kind == IoErrorKind::BrokenPipe)
                break;
            return fail(std::move(n).error());
        }
        if (*n == 0)
            break;
        got += *n;
    }
    return got;
}

} // namespace

SegmentResult<std::vector<SegmentPlan>> resolve_segment_paths(std::span<const MediaSegment> segments,
                                                              const std::filesystem::path& playlist_folder,
                                                              const std::filesystem::path& output_folder)
{
    std::vector<SegmentPlan> plans;
    plans.reserve(segments.size());
    for (const MediaSegment& segment : segments) {
        // The check has to come before the joins below: `operator/` drops the left-hand folder
        // when its right-hand side is an absolute path.
        auto relative = check_segment_uri(segment.uri);
        if (!relative)
            return fail(with_context(std::move(relative).error(), {}));
        SegmentPlan plan;
        plan.input = playlist_folder / *relative;
        std::error_code error;
        // The error_code overload reports a missing file as a value, where the other overload
        // would throw.
        plan.size = std::filesystem::file_size(plan.input, error);
        if (error)
            return fail(with_context(IoError::from_error_code(error),
                                     fmt::format("segment {}", lum::platform::utf8_path(plan.input))));
        plan.output = output_folder / *relative;
        plan.uri = segment.uri;
        plan.duration = segment.duration;
        plans.push_back(std::move(plan));
    }
    return plans;
}

ContainerResult<CcScan> scan_continuity_counters(io::FileReader file, uint16_t packet_size, uint16_t pid)
{
    io::BufferedReader reader(std::make_unique<io::FileReader>(std::move(file)), kSegmentBuffer);
    const size_t unit = packet_size;
    // Offset of the transport packet in its unit: 188 - 188 = 0, or 192 - 188 = 4 to step over the
    // prefix. A `packet_size` below 188 would wrap around here, so callers must not pass one.
    const size_t at = unit - kTsPacket;
    std::vector<uint8_t> packet(unit);
    CcScan scan;
    for (;;) {
        const size_t got = TRY(read_full(reader, packet));
        if (got < unit)
            break;
        const uint8_t* p = packet.data() + at;
        if (p[0] != kSyncByte)
            break;
        // The PID is 13 bits wide: the low five bits of the second byte, then the third byte.
        // Bytes 0x41 0x00 give 0x0100, because the mask removes the flag bits above the PID.
        const uint16_t packet_pid = uint16_t((p[1] & 0x1F) << 8 | p[2]);
        // Bit 0x10 marks a payload. The counter does not advance on packets without one, so
        // counting them would give a misleading `first` or `last`.
        if (packet_pid != pid || (p[3] & 0x10) == 0)
            continue;
        const uint8_t counter = p[3] & 0x0F;
        // Tested before `found` is set below, so `first` is taken once while `last` follows each
        // match. With a single matching packet both are equal.
        if (!scan.found)
            scan.first = counter;
        scan.last = counter;
        scan.found = true;
    }
    return scan;
}

namespace {

/// The written segments of one rendition, measured, read one file at a time.
SegmentResult<SegmentList> open_written(std::span<const SegmentPlan> segments)
{
    std::vector<SegmentList::SegmentFile> files;
    files.reserve(segments.size());
    for (const SegmentPlan& segment : segments) {
        // Opening each file once here reports an unreadable segment before
        // the extraction starts; the list then opens them again one by one.
        auto file = io::FileReader::open(segment.output);
        if (!file)
            return fail(with_context(std::move(file).error(), {}));
        auto size = file->size();
        if (!size)
            return fail(with_context(std::move(size).error(), {}));
        files.push_back({segment.output, *size});
    }
    return SegmentList::open_on_demand(std::move(files), kSegmentBuffer);
}

SegmentResult<Fingerprint> fingerprint_rendition(const RenditionSegments& rendition)
{
    const auto re_extracting = [&] { return fmt::format("re-extracting {}", rendition.name); };
    SegmentList list = TRY(open_written(rendition.segments));
    // Taken before the next statement moves `list` away.
    const uint64_t total = list.total();
    auto extraction = extract::open_captions(std::make_unique<SegmentList>(std::move(list)), total, {});
    if (!extraction)
        return fail(with_context(std::move(extraction).error(), re_extracting()));

    SipHasher13 hasher;
    Fingerprint print;
    // An empty item ends the loop. A failed frame is a non-empty item holding an error, so it is
    // caught inside the loop and not mistaken for the end.
    while (extract::CaptionItem item = extraction->source->next()) {
        if (!*item)
            return fail(with_context(std::move(*item).error(), re_extracting()));
        const CaptionFrame& frame = **item;
        hasher.write_u64_le(frame.frame_index);
        // The size goes in ahead of the bytes so that frame boundaries count: without it, bytes
        // moved from the end of one record into the next could feed the hasher the same stream.
        hasher.write_u64_le(frame.cdp.size());
        hasher.write(frame.cdp);
        ++print.frames;
    }
    print.digest = hasher.finish();
    return print;
}

} // namespace

SegmentResult<std::vector<Fingerprint>> caption_fingerprints(std::span<const RenditionSegments> renditions)
{
    std::vector<Fingerprint> prints;
    prints.reserve(renditions.size());
    for (const RenditionSegments& rendition : renditions)
        prints.push_back(TRY(fingerprint_rendition(rendition)));
    return prints;
}

// ---------------------------------------------------------------------------
// SipHash-1-3

namespace {

// Mixes the four state words in place. Additions wrap modulo 2^64, and each step uses the results
// of earlier ones, so reordering dependent lines changes the digests.
constexpr void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3)
{
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

} // namespace

SipHasher13::SipHasher13(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ull), v1_(k1 ^ 0x646f72616e646f6dull), v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull)
{
}

// The block enters `v3_` before the round and `v0_` after it. Both steps belong to the algorithm,
// and finish() repeats them on its copies.
void SipHasher13::compress(uint64_t block)
{
    v3_ ^= block;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= block;
}

void SipHasher13::write(ByteView bytes)
{
    for (uint8_t byte : bytes) {
        // Bytes fill the tail from the low end, so the digest depends on the byte sequence and not
        // on how it was split into calls. The shift stays within 0 to 56 because a full tail is
        // flushed at once.
        tail_ |= uint64_t(byte) << (8 * tail_len_);
        if (++tail_len_ == 8) {
            compress(tail_);
            tail_ = 0;
            tail_len_ = 0;
        }
    }
    length_ += bytes.size();
}

void SipHasher13::write_u64_le(uint64_t value)
{
    // Serialised by shifts, so the digest does not depend on the machine's byte order.
    uint8_t bytes[8];
    for (size_t i = 0; i < 8; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
    write(ByteView(bytes, 8));
}

uint64_t SipHasher13::finish() const
{
    // Works on copies, so the hasher is unchanged and can take more bytes afterwards.
    uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // At most seven bytes are pending, which leaves the top byte free for the length modulo 256.
    // After the bytes 01 02 03 the last block is 0x0300000000030201.
    const uint64_t last = tail_ | (length_ & 0xFF) << 56;
    v3 ^= last;
    sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i)
        sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

} // namespace lum::hls
