#pragma once
/// The caption channel scan: watches a stream of cc_data triplets and records
/// which CEA-608 caption and text channels and which CEA-708 (DTVCC) services
/// carry text, how many characters each carried, and the timecodes of the
/// first and last frame in which each carried any. It classifies and counts;
/// it does not decode.
///
/// A scan is a plain value with fixed arrays: pushing allocates nothing, so it
/// can run over every frame of a file while the caption track loads. It is fed
/// on its owner's thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lum-core/timecode.h"
#include "lum-core/triplet.h"

namespace lum::channels {

/// The statistics of one 608 track or 708 service.
struct ChannelStats {
    uint64_t characters = 0;
    /// Timecodes of the first and last frame that added characters.
    std::optional<Timecode> first;
    std::optional<Timecode> last;
    /// ISO 639-2 code; nothing in the scan sets it.
    std::optional<std::array<uint8_t, 3>> language;
};

/// One active track or service.
struct ChannelSummary {
    /// "CC1" … "CC4", "T1" … "T4", or "service" and the service number.
    std::string name;
    std::optional<std::string> language;
    /// "608" or "708".
    std::string group;
    uint64_t characters = 0;
    std::optional<Timecode> first;
    std::optional<Timecode> last;

    friend bool operator==(const ChannelSummary&, const ChannelSummary&) = default;
};

enum class Mode : uint8_t { Caption = 0, Text = 1 };

/// Per CEA-608 field: what the control codes so far have selected.
struct FieldState {
    /// Data channel (0 or 1) of the last control code.
    uint8_t channel = 0;
    /// The last control code pair, without parity bits.
    std::array<uint8_t, 2> last_control{};
    /// The previous pair was `last_control`: the next identical pair is its
    /// transmitted repeat.
    bool repeat_pending = false;
    Mode mode = Mode::Caption;
    bool in_xds = false;
};

/// DTVCC packets are at most 128 bytes (CEA-708).
inline constexpr size_t kMaxPacket = 128;
/// Service numbers 1 to 63 (0 unused).
inline constexpr size_t kServiceSlots = 64;

struct ChannelScan {
    std::array<FieldState, 2> fields{};
    /// [field][channel][mode]: CC1 = [0][0][0], CC2 = [0][1][0], CC3 = [1][0][0],
    /// CC4 = [1][1][0]; T1 to T4 likewise with mode 1.
    std::array<std::array<std::array<ChannelStats, 2>, 2>, 2> tracks{};
    std::array<ChannelStats, kServiceSlots> services{};
    std::array<uint8_t, kMaxPacket> packet{};
    uint64_t packet_len = 0;
    /// Expected size of the open packet; 0 when none is open.
    uint64_t packet_size = 0;
    /// 608 pairs with a parity error.
    uint64_t parity_errors = 0;
    /// Field 2 pairs taken as XDS.
    uint64_t xds_pairs = 0;
    /// DTVCC packets closed.
    uint64_t packets = 0;
    /// DTVCC packets closed short or with a service block running past their end.
    uint64_t bad_packets = 0;

    /// One frame's triplets in transmission order, with the frame's timecode.
    void push(std::span<const CcTriplet> triplets, Timecode timecode);
    /// Closes the DTVCC packet being assembled, counting what it holds.
    void flush_packet(Timecode timecode);
    /// The active tracks (CC1 … CC4, T1 … T4), then the active services in
    /// ascending order.
    std::vector<ChannelSummary> summary() const;

private:
    void push_608(size_t field, uint8_t b1, uint8_t b2, Timecode timecode);
    void push_608_control(size_t field, uint8_t b1, uint8_t b2, Timecode timecode);
    void push_dtvcc(const CcTriplet& triplet, Timecode timecode);
    void count_track(size_t field, uint64_t n, Timecode timecode);
};

} // namespace lum::channels
