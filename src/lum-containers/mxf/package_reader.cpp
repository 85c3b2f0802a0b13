/*
 * Walks the KLVs of the essence, groups its elements into content packages and gathers the
 * captions and timecode each package carries. A call to next() returns a package once the first
 * element of the following one turns up; that element is then already stored in the package under
 * construction. Elements go through handle_essence to handle_picture or handle_data, and the read
 * mode decides which carriages are looked into. Trouble inside an element is noted in its package
 * and the walk continues, whereas trouble with the walk itself is held back until the last package
 * has been delivered.
 */
#include "lum-containers/mxf/package_reader.h"

#include <algorithm>

#include <fmt/format.h>

#include "lum-containers/essence/sei.h"
#include "lum-containers/essence/vc3.h"
#include "lum-containers/mxf/anc.h"

namespace lum::mxf::captions {
namespace {

/// Essence element keys (SMPTE ST 379-1): 06 0E 2B 34 .. .. .. .. 0D 01 03 01,
/// then item type, element count, element type, element number.
constexpr std::array<uint8_t, 4> kEssencePrefix = {0x06, 0x0E, 0x2B, 0x34};
constexpr std::array<uint8_t, 4> kEssenceDesignator = {0x0D, 0x01, 0x03, 0x01};
/// Bytes 4 to 6 of an element key that this reader looks into.
constexpr std::array<uint8_t, 3> kEssenceElementRegistry = {0x01, 0x02, 0x01};
constexpr size_t kItemTypeByte = 12;
constexpr size_t kElementTypeByte = 14;

constexpr uint8_t kRankPicture = 1;
constexpr uint8_t kRankData = 3;
/// ST 436 data element types.
constexpr uint8_t kElementVbi = 0x01;
constexpr uint8_t kElementAnc = 0x02;

/// Larger picture elements are whole clips, not frames.
constexpr uint64_t kMaxPictureElement = 268435456;
constexpr uint64_t kMaxAncElement = 1048576;
/// The part of a picture element read for its header: the largest VC-3
/// frame header (0x0380 bytes), so that a caption packet anywhere in it is
/// found; an MPEG-2 sequence header needs only its first 8.
constexpr uint64_t kPictureHeadRead = 896;

ElementKey element_key(const Key& key)
{
    return {key[12], key[13], key[14], key[15]};
}

// A caption packet from either search of the VC-3 header. `user_data` is only a view, so
// take_vc3_packet copies or converts what it keeps.
struct FoundPacket {
    uint8_t did;
    uint8_t sdid;
    ByteView user_data;
};

// Later errors in the same package are dropped; none of them stops the walk.
void keep_first_error(ContentPackage& package, ContainerError error)
{
    if (!package.error)
        package.error = std::move(error);
}

/// The captions of the VC-3 header's caption packet; an OP-47 packet there
/// is only noticed.
void take_vc3_packet(const FoundPacket& found, ContentPackage& package)
{
    if (found.did == kDidCaptions && found.sdid == kSdidCdp) {
        package.vc3 = CdpBytes{Bytes(found.user_data.begin(), found.user_data.end())};
    } else if (found.did == kDidCaptions && found.sdid == kSdid608) {
        auto triplets = cc_data_from_608_packet(found.user_data);
        if (triplets)
            package.vc3 = Cc608{std::move(*triplets)};
        else
            keep_first_error(package, triplets.error());
    } else {
        package.op47_present = true;
    }
}

} // namespace

// The place of an element's item within a content package, 0 to 4, from which next() recognises
// the start of a new one. Nothing is returned for a key that is not an essence element or has
// another item type; next() passes over those without closing the package.
std::optional<uint8_t> item_rank(const Key& key)
{
    if (!std::equal(kEssencePrefix.begin(), kEssencePrefix.end(), key.begin()) ||
        !std::equal(kEssenceDesignator.begin(), kEssenceDesignator.end(), key.begin() + 8))
        return std::nullopt;
    switch (key[kItemTypeByte]) {
    case 0x04:
    case 0x14: return 0;
    case 0x05:
    case 0x15: return 1;
    case 0x06:
    case 0x16: return 2;
    case 0x07:
    case 0x17: return 3;
    case 0x18: return 4;
    default: return std::nullopt;
    }
}

// Packets of other types are passed over. The result points into `packets` and is valid only as
// long as that vector is unchanged.
const essence::vc3::HeaderAncPacket*
next_caption_anc(const std::vector<essence::vc3::HeaderAncPacket>& packets)
{
    for (const essence::vc3::HeaderAncPacket& packet : packets) {
        const bool captions =
            packet.did == kDidCaptions && (packet.sdid == kSdidCdp || packet.sdid == kSdid608);
        const bool subtitles = packet.did == kDidSubtitles && packet.sdid == kSdidOp47Sdp;
        if (captions || subtitles)
            return &packet;
    }
    return nullptr;
}

Result<std::vector<CcTriplet>, ContainerError> cc_data_from_608_packet(ByteView user_data)
{
    if (user_data.size() != 3)
        return fail(ContainerError::invalid("ST 334-1 608 packet",
                                            fmt::format("{} user data words, expected 3", user_data.size())));
    // Both values mark a valid pair: 0xFC is field 1 and 0xFD field 2 of CEA-608. User data 80 94
    // 2C thus becomes FC 94 2C.
    const uint8_t marker = (user_data[0] & 0x80) ? 0xFC : 0xFD;
    return std::vector<CcTriplet>{{marker, user_data[1], user_data[2]}};
}

std::optional<Timecode> decode_st12_timecode(ByteView w)
{
    if (w.size() < 16)
        return std::nullopt;
    // These bytes hold a units digit in their high nibble, so a value above 0x9F means a digit
    // over 9.
    if (w[0] > 0x9F || w[4] > 0x9F || w[8] > 0x9F || w[12] > 0x9F)
        return std::nullopt;
    // The tens digit shares its nibble with flag bits, which the mask removes: w[0] = 0x40 and
    // w[2] = 0x50 give 4 + 10 * 1 = 14 frames, and bit 0x40 of w[2] sets drop-frame. The frame
    // number is not compared with a rate, as none is known here.
    const unsigned frames = (w[0] >> 4) + 10 * ((w[2] >> 4) & 3);
    const unsigned seconds = (w[4] >> 4) + 10 * ((w[6] >> 4) & 7);
    const unsigned minutes = (w[8] >> 4) + 10 * ((w[10] >> 4) & 7);
    const unsigned hours = (w[12] >> 4) + 10 * ((w[14] >> 4) & 3);
    if (seconds > 59 || minutes > 59 || hours > 23)
        return std::nullopt;
    Timecode tc;
    tc.drop_frame = (w[2] & 0x40) != 0;
    tc.hours = uint8_t(hours);
    tc.minutes = uint8_t(minutes);
    tc.seconds = uint8_t(seconds);
    tc.frames = uint8_t(frames);
    return tc;
}

PackageReader::PackageReader(std::shared_ptr<io::Reader> input, uint64_t start, uint64_t end,
                             uint64_t footer_offset, ReadMode mode, PictureRowDecoder row_decoder)
    : input_(std::move(input)), position_(start), end_(end), mode_(mode), row_decoder_(std::move(row_decoder))
{
    // Zero means that no footer offset is known, which turns off the check for a file cut short.
    if (footer_offset != 0)
        footer_offset_ = footer_offset;
}

Result<std::optional<ContentPackage>, ContainerError> PackageReader::next()
{
    std::optional<ContentPackage> finished;
    while (!done_ && !finished) {
        if (position_ >= end_) {
            done_ = true;
            if (footer_offset_ && *footer_offset_ >= end_ && !pending_error_)
                pending_error_ = ContainerError::invalid(
                    "mxf",
                    fmt::format("the file ends at byte {}, before its footer partition at byte {}: it is "
                                "cut short",
                                end_, *footer_offset_));
            break;
        }
        const auto klv = klv::read_klv(*input_, position_, end_);
        if (!klv) {
            done_ = true;
            pending_error_ =
                ContainerError::invalid("mxf", fmt::format("at byte {}: {}", position_, klv.error()));
            break;
        }
        // Moving on before the element is handled lets the walk continue past an element whose
        // content fails.
        position_ = klv->end();
        if (const auto partition = partition_kind(klv->key)) {
            if (*partition == PartitionKind::Footer)
                done_ = true;
            continue;
        }
        const auto rank = item_rank(klv->key);
        if (!rank)
            continue;
        const ElementKey key = element_key(klv->key);
        const bool repeated =
            std::find(element_keys_.begin(), element_keys_.end(), key) != element_keys_.end();
        // Within a package ranks never fall and keys never repeat. Picture, sound, data and
        // picture again have ranks 1, 2, 3, 1, so the second picture opens a new package; in a
        // file with pictures only, the repeated key does. Two sound elements with different
        // numbers stay together.
        if (!current_ || *rank < last_rank_ || repeated) {
            finished = std::move(current_);
            element_keys_.clear();
            current_.emplace();
            current_->index = packages_++;
        }
        last_rank_ = *rank;
        element_keys_.push_back(key);
        // An element of another registry still takes part in the grouping above but is not read.
        if (std::equal(kEssenceElementRegistry.begin(), kEssenceElementRegistry.end(), klv->key.begin() + 4))
            handle_essence(*klv);
    }
    if (finished)
        return finished;
    if (current_) {
        std::optional<ContentPackage> last = std::move(current_);
        // A moved-from optional still counts as holding a value; without the reset, each later
        // call would return another package.
        current_.reset();
        return last;
    }
    // Comes after the last package, so callers get every package before the error. It is given
    // once; later calls return nothing.
    if (pending_error_) {
        ContainerError error = std::move(*pending_error_);
        pending_error_.reset();
        return fail(std::move(error));
    }
    return std::nullopt;
}

void PackageReader::handle_essence(const klv::Klv& klv)
{
    // next() has already ranked this key and filled `current_`, so neither dereference can hit an
    // empty optional.
    const uint8_t rank = *item_rank(klv.key);
    if (rank == kRankPicture)
        handle_picture(klv, *current_);
    else if (rank == kRankData)
        handle_data(klv, *current_);
}

void PackageReader::handle_picture(const klv::Klv& klv, ContentPackage& package)
{
    if (mode_ == ReadMode::Anc || package.picture_examined)
        return;
    if (klv.length > kMaxPictureElement) {
        keep_first_error(package, ContainerError::unsupported(fmt::format(
                                      "picture element of {} bytes (clip-wrapped essence)", klv.length)));
        return;
    }
    package.picture_examined = true;
    package.picture_key = element_key(klv.key);
    // The element lies within the walked region, so its head is all there.
    head_buffer_.resize(size_t(std::min(klv.length, kPictureHeadRead)));
    if (auto read = io::read_exact_at(*input_, klv.value_offset(), head_buffer_); !read) {
        keep_first_error(package, read.error());
        return;
    }
    const ByteView head = head_buffer_;
    if (is_d10_525_picture(head)) {
        if (mode_ == ReadMode::Vc3)
            return;
        auto result = decode_d10_line21(*input_, klv.length, klv.value_offset(), row_decoder_);
        if (!result) {
            if (result.error().is<ContainerError::Invalid>() ||
                result.error().is<ContainerError::Unsupported>())
                package.line21_error = result.error().display();
            else
                keep_first_error(package, result.error());
            return;
        }
        auto pair = [](const std::optional<line21::Line21Pair>& decode) -> std::optional<essence::BytePair> {
            if (!decode)
                return std::nullopt;
            return essence::BytePair{decode->byte1, decode->byte2};
        };
        std::vector<CcTriplet> triplets =
            essence::cc_data_from_608_pairs(pair(result->first_decode), pair(result->second_decode));
        if (!triplets.empty())
            package.line21 = std::move(triplets);
        package.line21_result = std::move(*result);
        return;
    }
    if (mode_ == ReadMode::Line21)
        return;
    const essence::vc3::HeaderAnc anc = essence::vc3::read_header_anc(head);
    package.vc3_frame = essence::vc3::has_vc3_prefix(head);
    std::optional<FoundPacket> found;
    if (const auto* chain = std::get_if<essence::vc3::Packets>(&anc)) {
        if (const essence::vc3::HeaderAncPacket* packet = next_caption_anc(chain->packets))
            found = FoundPacket{packet->did, packet->sdid, packet->user_data};
    } else if (std::holds_alternative<essence::vc3::Unparsed>(anc)) {
        package.vc3_fallback = true;
        // The byte scan stands in for a header whose area is not a clean
        // chain; whatever it finds is taken like a chained packet.
        if (const auto scanned = essence::vc3::find_caption_anc(head)) {
            const bool cdp = scanned->kind == essence::vc3::CaptionAncKind::CdpPacket;
            // The scan result is given an SDID from its kind and DID, so that take_vc3_packet can
            // tell the three packet types apart.
            const uint8_t sdid = cdp ? kSdidCdp : scanned->did == kDidCaptions ? kSdid608 : kSdidOp47Sdp;
            found = FoundPacket{scanned->did, sdid, scanned->payload};
        }
    }
    if (found)
        take_vc3_packet(*found, package);
}

void PackageReader::handle_data(const klv::Klv& klv, ContentPackage& package)
{
    const uint8_t element_type = klv.key[kElementTypeByte];
    if (element_type == kElementVbi) {
        package.vbi_present = true;
        return;
    }
    // Only the Vc3 mode skips ANC elements; VBI is noted in every mode.
    if (element_type != kElementAnc || mode_ == ReadMode::Vc3)
        return;
    if (klv.length > kMaxAncElement) {
        keep_first_error(package,
                         ContainerError::invalid("ST 436 ANC element", fmt::format("{} bytes", klv.length)));
        return;
    }
    if (package.anc_read)
        return;
    package.anc_read = true;
    package.anc_key = element_key(klv.key);
    anc_buffer_.resize(size_t(klv.length));
    if (auto read = io::read_exact_at(*input_, klv.value_offset(), anc_buffer_); !read) {
        keep_first_error(package, read.error());
        return;
    }
    const auto packets = parse_anc_element(anc_buffer_);
    if (!packets) {
        keep_first_error(package, packets.error());
        return;
    }
    std::optional<Bytes> cdp;
    std::vector<CcTriplet> cc608;
    for (const St436Packet& packet : *packets) {
        const auto words = usable_words(packet);
        if (!words) {
            package.anc_unsupported = true;
            continue;
        }
        if (words->did == kDidSubtitles && words->sdid == kSdidOp47Sdp) {
            package.op47_present = true;
            // Packets beyond the limit are dropped, though op47_present is set for them as well.
            if (package.op47_packets.size() < kMaxOp47PerPackage)
                package.op47_packets.emplace_back(words->user_data.begin(), words->user_data.end());
        } else if (words->did == kDidTimecode && words->sdid == kSdidAtc) {
            // A packet that fails to decode leaves the field empty, so the next timecode packet
            // gets its turn; the first good one stays.
            if (!package.st12_timecode)
                package.st12_timecode = decode_st12_timecode(words->user_data);
        } else if (words->did == kDidCaptions && words->sdid == kSdidCdp) {
            if (!cdp)
                cdp = Bytes(words->user_data.begin(), words->user_data.end());
        } else if (words->did == kDidCaptions && words->sdid == kSdid608) {
            auto triplet = cc_data_from_608_packet(words->user_data);
            if (!triplet) {
                // Leaving here keeps `package.anc` unset, even if a CDP came earlier, while
                // timecode and OP-47 packets already stored remain.
                keep_first_error(package, triplet.error());
                return;
            }
            cc608.insert(cc608.end(), triplet->begin(), triplet->end());
        }
    }
    // A CDP wins over 608 packets of the same element. The first CDP is the one kept, while 608
    // triplets are collected in packet order.
    if (cdp)
        package.anc = CdpBytes{std::move(*cdp)};
    else if (!cc608.empty())
        package.anc = Cc608{std::move(cc608)};
}

} // namespace lum::mxf::captions
