#pragma once
/// Walks the essence of an MXF file KLV by KLV, groups the essence elements
/// into content packages (one per video frame in frame-wrapped files), and
/// returns for each what it carries for captions: the CDP or CEA-608 packets
/// of its first ST 436 ANC element, the caption packet in the VC-3 frame
/// header of its first picture element, the line 21 pair of a D-10 picture,
/// its OP-47 subtitling packets and its SMPTE ST 12-2 ancillary timecode.
///
/// Only KLV headers are read for elements that do not matter; a picture
/// element costs one read of at most 896 bytes (D-10 line 21 decoding reads
/// more), an ANC element is read whole up to 1 MiB. The reader knows nothing
/// of frame rates or timecode origins. One thread at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-base/result.h"
#include "lum-containers/essence/vc3.h"
#include "lum-containers/io.h"
#include "lum-containers/mxf/d10_line21.h"
#include "lum-containers/mxf/klv.h"
#include "lum-core/timecode.h"
#include "lum-core/triplet.h"

namespace lum::mxf::captions {

/// What the reader looks into.
enum class ReadMode : uint8_t {
    All = 0,    ///< The probe: D-10 line 21, VC-3 headers and ANC elements.
    Anc = 1,    ///< ANC elements only; pictures are not read.
    Vc3 = 2,    ///< VC-3 headers only.
    Line21 = 3, ///< D-10 line 21 and ANC elements.
};

/// The captions one carriage holds in a package.
struct CdpBytes {
    Bytes cdp;
    friend bool operator==(const CdpBytes&, const CdpBytes&) = default;
};
struct Cc608 {
    std::vector<CcTriplet> triplets;
    friend bool operator==(const Cc608&, const Cc608&) = default;
};
struct Absent {
    friend bool operator==(const Absent&, const Absent&) = default;
};
using PackageCaptions = std::variant<CdpBytes, Cc608, Absent>;

inline bool is_absent(const PackageCaptions& captions)
{
    return std::holds_alternative<Absent>(captions);
}

/// Key bytes 12 to 15 of an essence element: item type, element count,
/// element type and element number.
using ElementKey = std::array<uint8_t, 4>;

/// At most this many OP-47 packets are kept per package.
inline constexpr size_t kMaxOp47PerPackage = 16;

struct ContentPackage {
    PackageCaptions anc = Absent{}; ///< From the first ST 436 ANC element.
    PackageCaptions vc3 = Absent{}; ///< From the VC-3 header of the first picture.
    /// FC b1 b2 (field 1) and FD b1 b2 (field 2) from line 21 of a D-10 picture.
    std::optional<std::vector<CcTriplet>> line21;
    /// User data words of the OP-47 packets of the ANC element, in order.
    std::vector<Bytes> op47_packets;
    /// A line 21 decode failure that the walk survives (its display text).
    std::optional<std::string> line21_error;
    /// The first other failure met inside the package.
    std::optional<ContainerError> error;
    std::optional<Line21Result> line21_result;
    /// Position in the walk, 0 for the first package after the start offset.
    uint64_t index = 0;
    bool anc_read = false;
    ElementKey anc_key{};
    bool picture_examined = false;
    ElementKey picture_key{};
    bool vc3_frame = false;       ///< The picture examined is a VC-3 frame.
    bool vc3_fallback = false;    ///< The VC-3 ANC area was not a clean chain; it was scanned.
    bool vbi_present = false;     ///< An ST 436 VBI element was met.
    bool op47_present = false;    ///< An OP-47 packet was met (ANC element or VC-3 header).
    bool anc_unsupported = false; ///< An ANC packet was skipped for its coding or sizes.
    std::optional<Timecode> st12_timecode;
};

/// One walk over the essence. Created by the MXF extraction, advanced by its
/// probe, then moved into the caption source that reads the rest.
class PackageReader {
public:
    /// Walks from `start` to `end`; `footer_offset` 0 means that the header
    /// partition announced no footer. The input is shared with the
    /// extraction, which read the header metadata through it.
    PackageReader(std::shared_ptr<io::Reader> input, uint64_t start, uint64_t end, uint64_t footer_offset,
                  ReadMode mode, PictureRowDecoder row_decoder = mpeg2_row_decoder());

    /// The next package, the error that ended the walk (after the last
    /// package), or nothing when the walk is over.
    Result<std::optional<ContentPackage>, ContainerError> next();

    /// Gives back the error that `next` returned, so that whoever reads on
    /// meets it after the packages already taken out; the walk stays over.
    void hold_error(ContainerError error)
    {
        done_ = true;
        pending_error_ = std::move(error);
    }

    void set_mode(ReadMode mode) { mode_ = mode; }
    ReadMode mode() const { return mode_; }
    uint64_t position() const { return position_; }
    uint64_t packages_started() const { return packages_; }

private:
    void handle_essence(const klv::Klv& klv);
    void handle_picture(const klv::Klv& klv, ContentPackage& package);
    void handle_data(const klv::Klv& klv, ContentPackage& package);

    std::shared_ptr<io::Reader> input_;
    std::optional<uint64_t> footer_offset_;
    std::optional<ContentPackage> current_;
    std::vector<ElementKey> element_keys_;
    std::optional<ContainerError> pending_error_;
    uint64_t position_ = 0;
    uint64_t end_ = 0;
    uint64_t packages_ = 0;
    bool done_ = false;
    ReadMode mode_ = ReadMode::All;
    uint8_t last_rank_ = 0;
    PictureRowDecoder row_decoder_;
    /// Reused for every package, so that the walk allocates only what the
    /// packages keep.
    Bytes head_buffer_;
    Bytes anc_buffer_;
};

/// The rank of an essence element key (system 0, picture 1, sound 2, data 3,
/// compound 4); nothing for a key that is not an essence element.
std::optional<uint8_t> item_rank(const Key& key);

// ---- VC-3 frame header ancillary data -------------------------------------

/// The first packet of a list that carries captions or OP-47 subtitles.
const essence::vc3::HeaderAncPacket*
next_caption_anc(const std::vector<essence::vc3::HeaderAncPacket>& packets);

// ---- Packet payloads --------------------------------------------------------

/// The triplet of an SMPTE ST 334-1 CEA-608 packet (exactly 3 user data words).
Result<std::vector<CcTriplet>, ContainerError> cc_data_from_608_packet(ByteView user_data);

/// An SMPTE ST 12-2 ancillary time code (8-bit words carrying their bits in
/// the high nibble); nothing when the words are not a valid label.
std::optional<Timecode> decode_st12_timecode(ByteView user_data);

/// Whether no package of a look-ahead queue carries CEA-608/708 data in its
/// ANC element (OP-47 alone does not count); an empty queue gives true.
template <typename Queue>
bool all_packages_empty(const Queue& queue)
{
    for (const ContentPackage& package : queue)
        if (!is_absent(package.anc))
            return false;
    return true;
}

} // namespace lum::mxf::captions
