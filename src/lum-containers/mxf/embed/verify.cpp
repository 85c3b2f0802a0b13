/*
 * Checks a rewrapped file by analysing it afresh and pairing its content packages with those of
 * the input by position. verify_output first collects problems of the whole file, then passes each
 * pair to compare_bytes and compare_captions, which add to one shared Comparison. Differences
 * between the files become text in the problem list, while a failed read or analysis ends the run
 * with an error. Captions are compared by CRC, so the payloads need not be kept after the rewrap.
 */
#include "lum-containers/mxf/embed/verify.h"

#include <fmt/format.h>
#include <zlib.h>

#include "lum-containers/mxf/anc.h"
#include "lum-containers/mxf/embed/copy.h"
#include "lum-containers/mxf/embed/index.h"

namespace lum::mxf::embed {
namespace {

constexpr size_t kMaxUnitProblems = 10;
constexpr uint64_t kProgressEvery = 256;
// The bit rewrap sets when it adds a track; the only difference compare_bytes accepts.
constexpr uint8_t kDataItemFlag = 0x02;
// Upper bound on the memory taken for one element, whose length comes from the file under test.
constexpr uint64_t kMaxAncValue = 1ull << 20;

uint64_t before_anc(const PackageInfo& package)
{
    return package.insertion_point - package.start;
}

bool is_kind(PayloadKind kind, uint8_t did, uint8_t sdid)
{
    using namespace lum::mxf::captions;
    if (kind == PayloadKind::Cdp)
        return did == kDidCaptions && sdid == kSdidCdp;
    return did == kDidSubtitles && sdid == kSdidOp47Sdp;
}

/// The fingerprint of the caption packets of an element value.
ContainerResult<uint32_t> element_fingerprint(ByteView element, PayloadKind kind)
{
    const auto packets = TRY(captions::parse_anc_element(element));
    std::vector<ByteView> words;
    for (const auto& packet : packets) {
        // Packets without usable words or of another kind are passed over, so other ANC data kept
        // in the element does not change the fingerprint.
        const auto usable = captions::usable_words(packet);
        if (usable && is_kind(kind, usable->did, usable->sdid))
            words.push_back(usable->user_data);
    }
    return caption_fingerprint(words);
}

// State shared by the checks of all packages. unit_problems is counted apart because problems may
// already hold entries about the whole file, which do not count towards the limit.
struct Comparison {
    InputCopier& in;
    InputCopier& out;
    PayloadKind kind;
    std::span<const uint32_t> fingerprints;
    std::vector<std::string> problems;
    size_t unit_problems = 0;

    void add_unit_problem(std::string text)
    {
        problems.push_back(std::move(text));
        ++unit_problems;
    }
};

// Uses the length of a for both sides, so the caller must have found the two lengths equal.
ContainerResult<void> compare_bytes(Comparison& c, size_t i, const PackageInfo& a, const PackageInfo& b)
{
    const uint64_t length = before_anc(a);
    for (uint64_t done = 0; done < length;) {
        const uint64_t to = std::min<uint64_t>(length, done + InputCopier::kPiece);
        const ByteView mine = TRY(c.in.piece(a.start + done, a.start + to));
        const ByteView right = TRY(c.out.piece(b.start + done, b.start + to));
        for (size_t k = 0; k < mine.size(); ++k) {
            if (mine[k] == right[k]) [[likely]]
                continue;
            const uint64_t at = done + k;
            // The XOR leaves just the bits that differ: 0x5C against 0x5E gives 0x02 and passes,
            // 0x5C against 0x5F gives 0x03 and is reported.
            const bool flag =
                a.system_pack && at == *a.system_pack - a.start && (mine[k] ^ right[k]) == kDataItemFlag;
            if (flag)
                continue;
            c.add_unit_problem(fmt::format("edit unit {}: byte {} differs", i, at));
            // Ends the scan of this piece only, so a damaged stretch gives one entry per piece and
            // not one per byte.
            break;
        }
        done = to;
    }
    return {};
}

ContainerResult<void> compare_captions(Comparison& c, size_t i, const PackageInfo& b)
{
    // With no fingerprints given, this skips the caption check for every unit.
    if (i >= c.fingerprints.size())
        return {};
    if (!b.anc) {
        c.add_unit_problem(fmt::format("edit unit {}: no ANC element", i));
        return {};
    }
    const uint64_t value_at = b.anc->offset + 16 + b.anc->ber_size;
    const uint64_t length = b.anc->end - value_at;
    // Tested before the buffer is allocated.
    if (length > kMaxAncValue) {
        c.add_unit_problem(fmt::format("edit unit {}: an ANC element of {} bytes", i, length));
        return {};
    }
    Bytes value(static_cast<size_t>(length));
    TRY(c.out.read(value_at, value));
    const auto found = element_fingerprint(value, c.kind);
    // An element that cannot be parsed counts as a problem of this unit and does not stop the
    // verification.
    if (!found || *found != c.fingerprints[i])
        c.add_unit_problem(fmt::format("edit unit {}: its captions are not the ones embedded", i));
    return {};
}

} // namespace

uint32_t caption_fingerprint(std::span<const ByteView> packet_words)
{
    // The running CRC carries over from one packet to the next, so the result equals the CRC of
    // all words joined together; no packets give 0.
    uLong crc = crc32(0L, Z_NULL, 0);
    for (const ByteView words : packet_words)
        crc = crc32(crc, words.data(), uInt(words.size()));
    return uint32_t(crc);
}

ContainerResult<uint32_t> payload_fingerprint(ByteView payload, PayloadKind kind)
{
    if (kind == PayloadKind::Cdp) {
        const ByteView words[] = {payload};
        return caption_fingerprint(words);
    }
    // Puts the packet count in front, high byte first, to form an element value that goes through
    // the same parser as the output: 258 packets give 0x01 0x02.
    Bytes element;
    const uint16_t count = TRY(count_anc_packets(payload));
    element.push_back(uint8_t(count >> 8));
    element.push_back(uint8_t(count));
    element.insert(element.end(), payload.begin(), payload.end());
    return element_fingerprint(element, kind);
}

ContainerResult<std::vector<std::string>>
verify_output(io::Reader& input, const std::vector<PackageInfo>& input_packages, io::Reader& output,
              uint64_t output_length, PayloadKind kind, std::span<const uint32_t> fingerprints,
              const ProgressFn& progress)
{
    const Analysis written = TRY(analyse(output, output_length, false, kind));
    std::vector<std::string> problems = check_index_tables(written);
    if (!written.has_anc_track)
        problems.push_back("the output has no ANC track in its metadata");
    // Packages are paired by index, so with unequal counts the comparison would report shifted
    // pairs; it stops here instead.
    if (written.packages.size() != input_packages.size()) {
        problems.push_back(
            fmt::format("{} content packages in, {} out", input_packages.size(), written.packages.size()));
        return problems;
    }
    InputCopier in(input);
    InputCopier out(output);
    Comparison c{in, out, kind, fingerprints, std::move(problems)};
    uint64_t total = 0;
    for (const PackageInfo& package : input_packages)
        total += before_anc(package);
    uint64_t done = 0;
    for (size_t i = 0; i < input_packages.size() && c.unit_problems < kMaxUnitProblems; ++i) {
        const PackageInfo& a = input_packages[i];
        const PackageInfo& b = written.packages[i];
        // Must come before compare_bytes, which relies on equal lengths. A skipped unit does not
        // add to done.
        if (before_anc(a) != before_anc(b)) {
            c.add_unit_problem(fmt::format("edit unit {}: {} bytes before the ANC element in, {} out", i,
                                           before_anc(a), before_anc(b)));
            continue;
        }
        TRY(compare_bytes(c, i, a, b));
        TRY(compare_captions(c, i, b));
        done += before_anc(a);
        if (i % kProgressEvery == 0 && progress)
            progress(done, total);
    }
    // Reports completion even when the loop stopped early at the problem limit.
    if (progress)
        progress(total, total);
    if (c.unit_problems > kMaxUnitProblems) {
        // A package can add two problems; keep the first ten.
        size_t extra = c.unit_problems - kMaxUnitProblems;
        c.problems.resize(c.problems.size() - extra);
    }
    // A member of a local object is not moved on return by itself; without std::move the list
    // would be copied.
    return std::move(c.problems);
}

} // namespace lum::mxf::embed
