#pragma once
// Builds small frame-wrapped OP1a MXF files for tests: a header partition,
// header metadata (preface, content storage, essence container data, a
// material package linked to a file package, each with a picture track of
// the edit rate and duration, an ANC data track when frames carry ANC, and an
// optional timecode track in the material package; CDCI and ST 436
// descriptors), one content package per frame (system item, picture element,
// ST 436 ANC element), and a footer partition. The files open in other MXF
// readers (FFmpeg demuxes their ANC track). FFmpeg cannot write ST 436 ANC or
// OP-47, hence this builder.

#include <cstdint>
#include <optional>
#include <vector>

#include "lum-base/bytes.h"

namespace orv::test {

/// One ANC packet with 8-bit words.
struct MxfAncPacket {
    uint16_t line = 9;
    uint8_t did = 0x61;
    uint8_t sdid = 0x01;
    lum::Bytes words; ///< The user data words; DC is their count.
    uint8_t wrapping = 1;
    uint8_t coding = 4;
};

/// An ST 436 ANC element value holding `packets`.
lum::Bytes mxf_anc_element(const std::vector<MxfAncPacket>& packets);

struct MxfTimecodeComponent {
    uint64_t start = 0;
    uint16_t base = 30;
    bool drop = false;
};

struct MxfFrame {
    lum::Bytes picture;            ///< Picture element value (any bytes).
    std::optional<lum::Bytes> anc; ///< ANC element value, when the package has one.
    bool system_item = true;
};

struct MxfLayout {
    uint32_t rate_num = 30000;
    uint32_t rate_den = 1001;
    std::optional<MxfTimecodeComponent> timecode;
    bool write_duration = true;
    /// The duration written, in place of the number of frames.
    std::optional<uint64_t> duration;
    std::vector<MxfFrame> frames;
    uint8_t header_status = 0x04; ///< Closed and complete.
    bool footer = true;
    /// A fill item between the header partition pack and the metadata.
    bool fill_after_partition = false;
    /// Whether the header partition carries the metadata, and whether the
    /// footer partition does (after its pack, closed and complete).
    bool header_metadata = true;
    bool footer_metadata = false;
    /// The footer offset the header partition announces, in place of the real one.
    std::optional<uint64_t> announced_footer;
    /// Whether frames that carry ANC elements give the file an ANC data
    /// track (and its descriptor and container label); without it the
    /// elements are there but the metadata does not mention them.
    bool anc_track = true;
    /// A VBR index table segment in the header partition whose one slice
    /// starts at each package's picture element (IndexSID 2).
    bool sliced_index = false;
};

/// The whole file.
lum::Bytes build_mxf(const MxfLayout& layout);

/// A CDP-carrying ANC packet and an SMPTE ST 12-2 timecode packet.
MxfAncPacket mxf_cdp_packet(const lum::Bytes& cdp);
MxfAncPacket mxf_st12_packet(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t frames);

} // namespace orv::test
