// The card driver interface under orv_aja.
//
// The library's logic (output.cpp) speaks to an AJA card only through these
// two classes. Each backend defines `driver()`: the shipped build one that
// finds no card, the test build a simulated card; binding the vendor's SDK
// means writing one more backend file that maps each call onto the SDK call of
// the same meaning. Capability numbers are the SDK's identifiers.
//
// Threads: a Card is used by one output's caller thread and by its completion
// thread; only wait_output_interrupt() and ac_status() are called from the
// completion thread, and a backend must allow them concurrently with the
// caller's calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::aja {

// Boolean capability identifiers.
inline constexpr uint32_t kCapCustomAncInserter = 20;
inline constexpr uint32_t kCapMultiFormat = 34;
inline constexpr uint32_t kCapPlayback = 38;
inline constexpr uint32_t kCap46 = 46;
inline constexpr uint32_t kCapBidirectionalSdi = 56;
inline constexpr uint32_t kCap109 = 109;
// Numeric capability identifiers.
inline constexpr uint32_t kNumMaxAudioChannels = 2005;
inline constexpr uint32_t kNumAudioSystems = 2019;
inline constexpr uint32_t kNumFrameStores = 2025;
inline constexpr uint32_t kNumHdmiOutputs = 2030;
inline constexpr uint32_t kNumVideoInputs = 2038;
inline constexpr uint32_t kNumVideoOutputs = 2039;

// Task modes of a card.
inline constexpr uint32_t kTaskModeOem = 2;

// The unknown video format.
inline constexpr uint32_t kFormatUnknown = 0;

struct Identity {
    uint32_t device_id = 0;
    uint64_t serial_number = 0;
    std::string display_name;
    std::string model_name;
    std::string device_id_name;
    std::optional<std::string> serial_text;
    std::string driver_version;
};

// A video format as the SDK describes it (8-bit YCbCr, no VANC).
struct FormatDetails {
    int32_t width = 0;
    int32_t visible_height = 0;
    uint32_t rate_numerator = 0;
    uint32_t rate_denominator = 0;
    bool progressive_picture = false;
    bool progressive_transport = false;
    bool psf = false;
    std::string name;
};

// The frame-buffer raster of a format in 10-bit YCbCr without VANC.
struct Raster {
    uint32_t lines = 0;
    uint32_t pixels = 0;
    uint32_t row_bytes = 0;
    uint32_t planes = 0;

    bool valid() const { return lines > 0 && pixels > 0 && row_bytes > 0 && planes > 0; }
    size_t total_bytes() const { return size_t{lines} * row_bytes; }
};

// The card's frame-ring status.
struct RingStatus {
    int32_t start_frame = 0;
    int32_t end_frame = -1;
    int32_t active_frame = -1;
    bool disabled = true;
    uint32_t frames_processed = 0;
    uint32_t frames_dropped = 0;
    uint32_t buffer_level = 0;

    uint32_t frame_count() const
    {
        return disabled || end_frame < start_frame ? 0 : uint32_t(end_frame - start_frame + 1);
    }
};

// One packet for the ancillary encoder. The location is always data link A,
// data stream 1, luma channel, digital coding.
struct AncPacket {
    uint8_t did = 0;
    uint8_t sdid = 0;
    uint32_t line = 0;
    uint16_t horizontal_offset = 0;
    std::span<const uint8_t> payload;
};

// Horizontal offset meaning "anywhere in the blanking".
inline constexpr uint16_t kAncAnyHorizontalOffset = 0xFFD;

// One RP188 value as the card takes it.
struct Rp188 {
    uint32_t dbb = 0xFFFFFFFF;
    uint32_t low = 0xFFFFFFFF;
    uint32_t high = 0xFFFFFFFF;
};

// Timecode slots of a transfer; 0xFF bytes mark a slot invalid.
inline constexpr size_t kTimecodeSlots = 20;
inline constexpr size_t kSlotSdi1Vitc = 1;
inline constexpr size_t kSlotSdi1Ltc = 5;
inline constexpr size_t kSlotSdi1Vitc2 = 19;

// The ring option flags.
inline constexpr uint32_t kRingOptionRp188 = 0x01;
inline constexpr uint32_t kRingOptionAnc = 0x40;

// What one transfer hands to the card. Spans stay the library's and are valid
// during the call only.
struct Transfer {
    std::span<const uint8_t> video;
    std::span<const uint8_t> anc_field1;
    std::span<const uint8_t> anc_field2;
    std::span<const uint8_t> audio;
    std::array<Rp188, kTimecodeSlots> timecodes{};
    // Which picture this is, for a backend that keeps a record of what went
    // on air (the simulated card); none for the warm-up's black frames. A
    // binding of the vendor's interface ignores it.
    std::optional<uint64_t> tag;
};

class Card {
public:
    virtual ~Card() = default;

    virtual bool ready() = 0;
    virtual bool capability(uint32_t id) = 0;
    virtual uint32_t numeric_capability(uint32_t id) = 0;
    virtual std::vector<uint32_t> video_formats() = 0; // ascending ids
    virtual bool has_yuv10_frame_buffers() = 0;
    virtual Identity identity() = 0;
    virtual std::optional<FormatDetails> format_details(uint32_t format) = 0;
    virtual Raster yuv10_raster(uint32_t format) = 0;

    virtual std::optional<uint32_t> task_mode() = 0;
    virtual void set_task_mode(uint32_t mode) = 0;
    virtual bool acquire(uint32_t signature, int32_t process) = 0;
    virtual void release(uint32_t signature, int32_t process) = 0;

    virtual void set_multi_format(bool on) = 0;
    // Disables every enabled channel and enables channel 1 for output.
    virtual void use_channel1_for_output() = 0;
    // Channel 1: VANC off, VANC shift normal.
    virtual void vanc_off() = 0;
    virtual std::optional<uint32_t> channel1_format() = 0;
    virtual bool set_channel1_format(uint32_t format) = 0;
    virtual bool set_channel1_yuv10() = 0;
    virtual void free_run_reference() = 0;
    virtual void enable_output_interrupt(bool on) = 0;
    virtual void clear_routing() = 0;
    virtual void sdi1_transmit() = 0;
    virtual void set_sdi1_standard(uint32_t format) = 0;
    virtual uint32_t frame_buffer_count() = 0;
    virtual bool dma_write_frame(uint32_t frame, std::span<const uint8_t> bytes) = 0;
    virtual void show_frame(uint32_t frame) = 0;
    virtual bool route_frame_store1_to_sdi1() = 0;
    virtual bool route_frame_store1_to_hdmi1() = 0;
    // Audio system 1 with that buffer channel count at 48 kHz, feeding SDI 1
    // (and the HDMI output, channels 1-8, when `hdmi`).
    virtual void configure_audio(uint32_t buffer_channels, bool hdmi) = 0;
    virtual void disable_channel1() = 0;
    // Waits for channel 1's next output vertical interrupt; false on time-out.
    virtual bool wait_output_interrupt() = 0;

    virtual void ring_stop() = 0;
    virtual bool ring_init(uint32_t frames, bool audio, uint32_t options) = 0;
    virtual bool ring_start() = 0;
    virtual std::optional<RingStatus> ring_status() = 0;
    virtual bool ring_transfer(const Transfer& transfer) = 0;

    // Encodes the packets into the two field buffers (field2 empty for
    // progressive formats); false when they cannot be encoded.
    virtual bool encode_anc(std::span<const AncPacket> packets, std::span<uint8_t> field1,
                            std::span<uint8_t> field2, bool progressive, uint32_t field2_first_line) = 0;
};

class Driver {
public:
    virtual ~Driver() = default;
    virtual std::string version() = 0;
    // The card at `index`, opened; null when there is none or it cannot be opened.
    virtual std::unique_ptr<Card> open(int32_t index) = 0;
};

// The process's driver, defined by the backend linked into the library.
Driver& driver();

} // namespace orv::aja
