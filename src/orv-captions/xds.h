#pragma once
/// Extended Data Services (CEA-608 XDS) decoder: assembles the packets that
/// field 2 of line 21 carries between the CC3/CC4 captions, checks their
/// checksums, and keeps what the inspector shows (programme name and type,
/// content advisory, network name, call letters) and the last packets seen.
/// Also gives the text of a content advisory (V-chip rating).
///
/// The decoder is a value: packet storage has fixed capacity, so feeding
/// allocates only when a decoded text is replaced, and a copy (taken for
/// every checkpoint of the decoder state) is exact. It never fails: bad
/// parity is dropped, bad checksums are counted. It runs on its caller's
/// thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orv::captions::xds {

// XDS packet structure (CEA-608, section 9).
inline constexpr uint64_t kClassCount = 8;     ///< Class buffers; start codes 0x01..0x0D use 0..6.
inline constexpr uint64_t kMaxPacketData = 33; ///< Data bytes kept per packet; more are dropped.
inline constexpr uint64_t kRecentPackets = 12; ///< Good packets kept for display.

// Class start codes (the continue code of each is one more).
inline constexpr uint8_t kCurrentClass = 0x01;
inline constexpr uint8_t kFutureClass = 0x03;
inline constexpr uint8_t kChannelClass = 0x05;
inline constexpr uint8_t kMiscellaneousClass = 0x07;
inline constexpr uint8_t kPublicServiceClass = 0x09;
inline constexpr uint8_t kReservedClass = 0x0B;
inline constexpr uint8_t kPrivateDataClass = 0x0D;
inline constexpr uint8_t kEndCode = 0x0F;

// Packet types used here.
inline constexpr uint8_t kProgramName = 0x03;     ///< Current class.
inline constexpr uint8_t kProgramType = 0x04;     ///< Current class.
inline constexpr uint8_t kContentAdvisory = 0x05; ///< Current class.
inline constexpr uint8_t kNetworkName = 0x01;     ///< Channel class.
inline constexpr uint8_t kCallLetters = 0x02;     ///< Channel class.

/// The data bytes of one packet (parity bits cleared), at most 33.
class XdsBytes {
public:
    XdsBytes() = default;
    explicit XdsBytes(std::span<const uint8_t> bytes);

    std::span<const uint8_t> view() const { return {bytes_.data(), size_}; }
    uint64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t operator[](uint64_t i) const { return bytes_[i]; }
    /// Appends unless full; returns whether the byte was kept.
    bool push_back(uint8_t byte);

    friend bool operator==(const XdsBytes& a, const XdsBytes& b);

private:
    std::array<uint8_t, kMaxPacketData> bytes_{};
    uint8_t size_ = 0;
};

struct XdsPacket {
    uint8_t start_code = 0; ///< Class start code: 0x01, 0x03, ... 0x0D.
    uint8_t kind = 0;       ///< Type byte.
    XdsBytes data;

    friend bool operator==(const XdsPacket&, const XdsPacket&) = default;
};

/// The packet being assembled in one class; `data` is absent when none is
/// open. Packets of different classes may interleave.
struct XdsClassBuffer {
    uint8_t kind = 0;
    std::optional<XdsBytes> data;

    friend bool operator==(const XdsClassBuffer&, const XdsClassBuffer&) = default;
};

/// A decoded content advisory (V-chip rating). The texts are static.
struct ContentAdvisory {
    /// Content flags in this order: "D", "L", "S", then "V" or "FV" (U.S. TV only).
    std::array<std::string_view, 4> flag_texts{};
    uint8_t flag_count = 0;
    std::string_view system; ///< "MPA", "U.S. TV", "Canadian English" or "Canadian French".
    std::string_view rating;
    uint8_t byte1 = 0; ///< The data bytes as received, bit 7 cleared.
    uint8_t byte2 = 0;

    std::span<const std::string_view> flags() const { return {flag_texts.data(), flag_count}; }
    /// One line for the inspector, e.g. "U.S. TV: TV-PG (D, V)".
    std::string label() const;

    friend bool operator==(const ContentAdvisory&, const ContentAdvisory&) = default;
};

struct XdsDecoder {
    std::optional<std::string> program_name;           ///< Current class, type 0x03.
    std::optional<XdsBytes> program_type;              ///< Current class, type 0x04, raw.
    std::optional<std::string> network_name;           ///< Channel class, type 0x01.
    std::optional<std::string> call_letters;           ///< Channel class, type 0x02.
    std::optional<ContentAdvisory> content_advisory;   ///< Current class, type 0x05.
    std::array<XdsClassBuffer, kClassCount> classes{}; ///< Index = (start code - 1) / 2.
    uint64_t packets = 0;                              ///< Packets that passed the checksum.
    uint64_t checksum_errors = 0;                      ///< Packets dropped for their checksum.
    bool in_packet = false; ///< Data pairs belong to the packet of `current_class`.
    uint8_t current_class = 0;

    /// The last 12 packets that passed the checksum, oldest first.
    std::span<const XdsPacket> recent() const { return {recent_packets.data(), recent_count}; }

    /// Feeds one field-2 byte pair (first byte low, parity bits still set).
    void feed(uint16_t pair);
    /// Takes in one complete packet whose checksum was good; data past 33
    /// bytes is ignored.
    void decode_packet(uint8_t start_code, uint8_t kind, std::span<const uint8_t> data);

    std::array<XdsPacket, kRecentPackets> recent_packets{}; ///< Use `recent()`.
    uint8_t recent_count = 0;

    friend bool operator==(const XdsDecoder&, const XdsDecoder&) = default;
};

/// The text of an XDS text field: the bytes 0x20-0x7E in order, trimmed.
std::string printable_text(std::span<const uint8_t> bytes);

/// The advisory of a content advisory packet's two data bytes.
ContentAdvisory rating_name(uint8_t byte1, uint8_t byte2);

} // namespace orv::captions::xds
