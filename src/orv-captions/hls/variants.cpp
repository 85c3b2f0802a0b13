/*
 * Turns an HLS variant into display text, falling back from its known values to a fixed word, and
 * into one input that reads its segment files as a single stream.
 */
#include "orv-captions/hls/variants.h"

#include <fmt/format.h>

#include "lum-platform/positioned_file.h"

namespace orv::captions::hls {

namespace {

constexpr std::string_view kTimes = "\u00D7";
constexpr std::string_view kMiddleDot = "\u00B7";

// Rounds to whole kilobits below one million and shows one decimal from there on: 127,600 gives
// (127,600 + 500) / 1000 = "128 kb/s", and 2,500,000 gives "2.5 Mb/s".
std::string rate_text(uint64_t bits_per_second)
{
    if (bits_per_second < 1'000'000)
        return fmt::format("{} kb/s", (bits_per_second + 500) / 1000);
    return fmt::format("{:.1f} Mb/s", double(bits_per_second) / 1'000'000.0);
}

} // namespace

std::string variant_name(const HlsVariant& variant)
{
    if (variant.width && variant.height)
        return fmt::format("{}{}{}", *variant.width, kTimes, *variant.height);
    // A path that is empty or ends in a separator has no file name, which leaves the fixed word.
    const std::filesystem::path name = variant.path.filename();
    if (!name.empty())
        return lossy_text(name);
    return "variant";
}

std::string variant_label(const HlsVariant& variant)
{
    if (!variant.bandwidth)
        return variant_name(variant);
    return fmt::format("{} {} {}", variant_name(variant), kMiddleDot, rate_text(*variant.bandwidth));
}

std::string variant_short_label(const HlsVariant& variant)
{
    if (variant.height)
        return fmt::format("{}p", *variant.height);
    return "Auto";
}

lum::Result<lum::hls::Input, lum::IoError> open_variant_segments(const HlsVariant& variant)
{
    // The resolution error is plain text, so it is wrapped as kind Other to fit the result type.
    if (!variant.segments)
        return lum::fail(lum::IoError{lum::IoErrorKind::Other, variant.segments.error()});
    std::vector<lum::hls::SegmentList::SegmentFile> files;
    files.reserve(variant.segments->size());
    for (const HlsSegment& segment : *variant.segments) {
        // Open and close again: a segment that cannot be read fails the whole
        // variant now, while reading later holds one file at a time.
        TRY(lum::platform::PositionedFile::open(segment.path));
        // The size is the one recorded with the playlist; the check above opens the file without
        // measuring it.
        files.push_back({segment.path, segment.size});
    }
    return lum::hls::Input(lum::hls::SegmentList::open_on_demand(std::move(files)));
}

} // namespace orv::captions::hls
