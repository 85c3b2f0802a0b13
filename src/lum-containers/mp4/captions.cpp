#include "lum-containers/mp4/captions.h"

#include <vector>

#include <fmt/format.h>

#include "lum-containers/mp4/boxes.h"
#include "lum-core/cdp.h"
#include "lum-core/triplet.h"

namespace lum::mp4::captions {

namespace {

/// Atoms of a QuickTime caption sample.
constexpr FourCC kCdat = fourcc("cdat"); // CEA-608 field 1 byte pairs
constexpr FourCC kCdt2 = fourcc("cdt2"); // CEA-608 field 2 byte pairs
constexpr FourCC kCcdp = fourcc("ccdp"); // one CDP (SMPTE 334-2)

constexpr std::string_view kLabel = "608 caption sample";

void append_pairs(ByteView payload, CcType field, std::vector<CcTriplet>& out)
{
    for (size_t i = 0; i + 1 < payload.size(); i += 2)
        out.push_back(make_triplet(field, payload[i], payload[i + 1]));
}

} // namespace

ContainerResult<std::optional<Bytes>> parse_caption_sample(ByteView sample, CaptionSampleContext& context)
{
    const std::vector<boxes::ChildBox> atoms = TRY(boxes::children(sample));
    std::vector<CcTriplet> triplets;
    for (const boxes::ChildBox& atom : atoms) {
        if (atom.fourcc == kCcdp)
            return Bytes(atom.payload.begin(), atom.payload.end());
        if (atom.fourcc == kCdat)
            append_pairs(atom.payload, CcType::Cea608Field1, triplets);
        else if (atom.fourcc == kCdt2)
            append_pairs(atom.payload, CcType::Cea608Field2, triplets);
    }
    if (triplets.empty())
        return std::nullopt;

    const size_t allowed = context.frame_rate.cc_count();
    if (triplets.size() > allowed)
        return fail(ContainerError::invalid(
            kLabel, fmt::format("{} cc_data triplets exceed the {} allowed", triplets.size(), allowed)));
    triplets.resize(allowed, kPaddingTriplet);

    cdp::Cdp packet;
    packet.frame_rate = context.frame_rate;
    packet.caption_service_active = true;
    packet.sequence_counter = context.sequence_counter++;
    packet.cc_data = std::move(triplets);
    auto bytes = cdp::write_cdp(packet);
    if (!bytes)
        return fail(ContainerError::invalid(kLabel, to_string(bytes.error())));
    return std::move(*bytes);
}

uint64_t count_shared_frames(std::span<const sei::SampleRef> samples)
{
    uint64_t shared = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        shared += samples[i].frame == samples[i - 1].frame;
    return shared;
}

} // namespace lum::mp4::captions
