/*
 * Turns the atoms of one caption sample into either a CDP view or two lists of field triplets, and
 * counts neighbouring samples that sit on the same video frame.
 */
#include "lum-containers/mp4/captions.h"

#include <vector>

#include "lum-containers/mp4/boxes.h"

namespace lum::mp4::captions {

namespace {

/// Atoms of a QuickTime caption sample.
constexpr FourCC kCdat = fourcc("cdat"); // CEA-608 field 1 byte pairs
constexpr FourCC kCdt2 = fourcc("cdt2"); // CEA-608 field 2 byte pairs
constexpr FourCC kCcdp = fourcc("ccdp"); // one CDP (SMPTE 334-2)

void append_pairs(ByteView payload, CcType field, std::vector<CcTriplet>& out)
{
    // The i + 1 bound leaves out an odd trailing byte: a 5-byte payload gives two triplets.
    for (size_t i = 0; i + 1 < payload.size(); i += 2)
        out.push_back(make_triplet(field, payload[i], payload[i + 1]));
}

} // namespace

ContainerResult<CaptionSample> read_caption_sample(ByteView sample)
{
    const std::vector<boxes::ChildBox> atoms = TRY(boxes::children(sample));
    CaptionSample held;
    for (const boxes::ChildBox& atom : atoms) {
        // The first ccdp ends the walk. Pairs gathered before it stay in the result, so a reader
        // has to look at cdp first.
        if (atom.fourcc == kCcdp) {
            held.cdp = atom.payload;
            return held;
        }
        if (atom.fourcc == kCdat)
            append_pairs(atom.payload, CcType::Cea608Field1, held.field1);
        else if (atom.fourcc == kCdt2)
            append_pairs(atom.payload, CcType::Cea608Field2, held.field2);
    }
    return held;
}

uint64_t count_shared_frames(std::span<const sei::SampleRef> samples)
{
    uint64_t shared = 0;
    // Starting at 1 makes empty input give 0; frames 4, 4, 4, 7 give 2.
    for (size_t i = 1; i < samples.size(); ++i)
        shared += samples[i].frame == samples[i - 1].frame;
    return shared;
}

} // namespace lum::mp4::captions
