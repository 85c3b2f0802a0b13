#pragma once
/// The SDI output cards of both output libraries, described in the engine's
/// own terms: one list of `SdiDevice` for every DeckLink and AJA card, the
/// `SdiMode` list of a device, the DeckLink display-mode code of a picture
/// format, mode and source names, four-character code texts and the
/// version texts of both driver interfaces.
///
/// Nothing here keeps state: every call asks the libraries anew, with its
/// own buffers, so any thread may call (menus and self-check on the user
/// interface thread, the engine on its own). None of these calls fails: a
/// missing driver or card gives an empty list.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::sdi {

enum class DeviceKind : uint8_t { DeckLink = 0, Aja = 1 };

/// Bit 63 marks the id of an AJA card; a DeckLink id never has it.
inline constexpr uint64_t kAjaIdBit = uint64_t(1) << 63;

struct SdiDevice {
    std::string name;
    std::string model;
    uint64_t index = 0; ///< Position in its library's list: what that library's calls take.
    uint64_t id = 0;    ///< The identity the preferences keep.
    uint32_t max_audio_channels = 0;
    DeviceKind kind = DeviceKind::DeckLink;
    bool supports_playback = false;
    bool supports_capture = false;
    bool vanc_needs_10bit_yuv = false;
    bool input_format_detection = false;
    bool has_sdi_output = false;
    bool has_sdi_input = false;
};

/// How a mode carries its picture.
enum class Scan : uint8_t { Progressive = 0, Psf = 1, UpperFieldFirst = 2, LowerFieldFirst = 3 };

inline bool is_interlaced(Scan scan)
{
    return scan == Scan::UpperFieldFirst || scan == Scan::LowerFieldFirst;
}

struct SdiMode {
    std::string name;
    int64_t frame_duration = 0; ///< The frame rate is time_scale / frame_duration.
    int64_t time_scale = 0;
    uint32_t code = 0; ///< Four-character code, the first character in the top byte.
    uint32_t width = 0;
    uint32_t height = 0;
    bool v210 = false;
    bool yuv8 = false; ///< 2vuy (8-bit 4:2:2) is supported.
    Scan scan = Scan::Progressive;
    bool operator==(const SdiMode&) const = default;
};

/// A four-character code from its text ("Hi59").
constexpr uint32_t fourcc(const char (&text)[5])
{
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
           uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}

/// Every DeckLink device (at most 32), then every AJA device.
std::vector<SdiDevice> list_devices();
/// The first connected device with this id.
std::optional<SdiDevice> find_device(uint64_t id);
/// The device's output modes (`output`) or input modes, in library order.
std::vector<SdiMode> list_modes(const SdiDevice& device, bool output);

/// The DeckLink display-mode code of a picture format, when the DeckLink
/// interface has one for it.
std::optional<uint32_t> decklink_mode_code(uint32_t width, uint32_t height, int64_t duration,
                                           int64_t time_scale, Scan scan);

/// The source picture format as the mode label names it: "1080i59.94", "720p50".
std::string source_label(int32_t height, int32_t num, int32_t den, bool interlaced);

/// The code's four bytes from the top; bytes outside 0x20–0x7E show as "?".
std::string fourcc_text(uint32_t code);
inline std::string mode_code_text(const SdiMode& mode)
{
    return fourcc_text(mode.code);
}

/// The DeckLink API version; none when the DeckLink driver is not installed.
std::optional<std::string> decklink_api_version();

/// Bytes up to the first NUL (or all of them) as text, invalid UTF-8 replaced.
std::string c_text(std::span<const char> bytes);

/// Conversions from the DeckLink library's records, exposed for tests.
namespace decklink {
/// The device id: persistent id, else topological id, else the index.
uint64_t device_id(int64_t persistent_id, int64_t topological_id, uint64_t index);
} // namespace decklink

namespace aja {

/// What the AJA library tells of one card.
struct DeviceRecord {
    std::string serial_text;
    std::string display_name;
    std::string model_name;
    std::string device_id_name;
    std::string driver_version;
    uint64_t serial_number = 0;
    int32_t index = 0;
    uint32_t device_id = 0;
    uint16_t audio_systems = 0;
    uint16_t max_audio_channels = 0;
    uint16_t video_outputs = 0;
    uint16_t video_inputs = 0;
    uint16_t hdmi_outputs = 0;
    uint16_t frame_stores = 0;
    uint16_t video_formats = 0;
    bool custom_anc_inserter = false;
    bool capability_46 = false;
    bool yuv10_frame_buffers = false;
    bool capability_109 = false;
};

/// One video format of a card.
struct FormatRecord {
    std::string name;
    int32_t format_id = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t rate_num = 0;
    uint32_t rate_den = 0;
    bool progressive_picture = false;
    bool progressive_transport = false;
    bool psf = false;
};

/// Walks the cards: `next` is the next index to ask, `count` the library's count.
struct DeviceCursor {
    int32_t next = 0;
    int32_t count = 0;
};

std::vector<DeviceRecord> list_devices();
/// The next card that answers, advancing the cursor past it; none at the end.
std::optional<DeviceRecord> next_device(DeviceCursor& cursor);
std::vector<FormatRecord> list_formats(int32_t index);
/// The engine's mode for an AJA format; none for a format without a rate,
/// or one without a DeckLink counterpart whose id needs more than three
/// hexadecimal digits.
std::optional<SdiMode> format_mode(const FormatRecord& format);
/// The engine's device for an AJA card.
SdiDevice to_device(const DeviceRecord& record);
std::string sdk_version();

} // namespace aja

} // namespace orv::sdi
