#pragma once
// An MCC data-line payload whose CDP is damaged where only the CDP parser
// can tell: the ANC packet around it is sound.

#include <string>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-core/cdp.h"
#include "lum-core/frame_rate.h"
#include "lum-core/triplet.h"
#include "lum-formats/mcc.h"

namespace orv::test {

/// The encoded payload of a 29.97 padding CDP whose checksum is wrong.
inline std::string corrupt_cdp_payload()
{
    const lum::FrameRate rate = lum::FrameRate::Fps29_97;
    lum::cdp::Cdp packet;
    packet.frame_rate = rate;
    packet.cc_data = std::vector<lum::CcTriplet>(rate.cc_count(), lum::kPaddingTriplet);
    lum::Bytes bytes = *lum::cdp::write_cdp(packet);
    bytes.back() ^= 0x01;
    std::string payload;
    lum::mcc::encode_payload(lum::mcc::cdp_anc_packet(bytes), payload);
    return payload;
}

} // namespace orv::test
