// The device driver interface under orv_decklink.
//
// The library's logic (output.cpp, input.cpp) speaks to a device only through
// these classes. Each backend defines `driver()`: the shipped build one that
// finds no driver, the test build a simulated device; binding the vendor's
// API means writing one more backend file that wraps its objects (device
// iterator, attributes, status, output and input interfaces, frames and
// ancillary packets) in these classes, call for call. Results are the API's
// 32-bit result codes (0 success, negative failure); codes, flags and
// four-character codes are the API's values.
//
// Threads: completion and input calls arrive on the driver's own thread while
// the caller's thread goes on calling the output or input. A binding over a
// component-object API initialises it (multithreaded) once on each thread that
// enters it. After set_callback(nullptr) returns, the driver calls the old sink
// no more.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::decklink {

using Result = int32_t;
inline constexpr Result kOk = 0;
inline constexpr Result kFail = int32_t(0x80004005);

// Four-character codes.
constexpr uint32_t fourcc(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}
inline constexpr uint32_t kPixelV210 = fourcc("v210");
inline constexpr uint32_t kPixel2vuy = fourcc("2vuy");
inline constexpr uint32_t kAncFormat8Bit = fourcc("ui08");
inline constexpr uint32_t kTimecodeVitc1 = fourcc("rpv1");
inline constexpr uint32_t kTimecodeVitc2 = fourcc("rp12");
inline constexpr uint32_t kTimecodeLtc = fourcc("rplt");
inline constexpr uint32_t kTimecodeAnyRp188 = fourcc("rp18");

// Output flags of enable_video_output.
inline constexpr uint32_t kOutputVanc = 1;
inline constexpr uint32_t kOutputRp188 = 4;
// Timecode flags.
inline constexpr uint32_t kTimecodeDropFrame = 1;
inline constexpr uint32_t kTimecodeFieldMark = 2;
// Input flag: follow format changes.
inline constexpr uint32_t kInputFormatDetection = 1;
// Format-change event: the display mode changed.
inline constexpr uint32_t kEventDisplayModeChanged = 1;
// Frame flag: no input signal.
inline constexpr uint32_t kFrameNoSignal = 1u << 31;

// A display mode of the device.
struct Mode {
    uint32_t code = 0;
    std::u16string name;
    int32_t width = 0;
    int32_t height = 0;
    int64_t duration = 0;
    int64_t time_scale = 0;
    uint32_t field_dominance = 0;
    uint32_t flags = 0;
};

struct Timecode {
    uint8_t hours = 0;
    uint8_t minutes = 0;
    uint8_t seconds = 0;
    uint8_t frames = 0;
    uint32_t flags = 0;
};

// A mutable output frame (v210).
class Frame {
public:
    virtual ~Frame() = default;
    // Write access to the picture memory; empty when unavailable.
    virtual std::span<uint8_t> begin_write() = 0;
    virtual void end_write() = 0;
    // Attaches one packet; false when the frame has no packet list.
    virtual bool attach_anc(uint8_t did, uint8_t sdid, uint32_t line, std::span<const uint8_t> payload) = 0;
    virtual void set_timecode(uint32_t format, const Timecode& timecode) = 0;
};

// Receives the driver's scheduled-frame completions.
class CompletionSink {
public:
    virtual void frame_completed(const Frame* frame, uint32_t result) = 0;

protected:
    ~CompletionSink() = default;
};

class Output {
public:
    virtual ~Output() = default;
    virtual std::vector<Mode> modes() = 0;
    virtual bool supports(uint32_t mode, uint32_t pixel_format) = 0;
    virtual std::optional<Mode> mode(uint32_t code) = 0;
    virtual std::optional<int32_t> row_bytes(uint32_t pixel_format, int32_t width) = 0;
    virtual Result enable_video(uint32_t mode, uint32_t flags) = 0;
    virtual void disable_video() = 0;
    // 48 kHz, 32-bit integer samples, timestamped stream.
    virtual Result enable_audio(uint32_t channels) = 0;
    virtual void disable_audio() = 0;
    virtual std::shared_ptr<Frame> create_frame(int32_t width, int32_t height, int32_t row_bytes) = 0;
    virtual Result display_sync(const std::shared_ptr<Frame>& frame) = 0;
    virtual Result schedule(const std::shared_ptr<Frame>& frame, int64_t time, int64_t duration,
                            int64_t scale) = 0;
    virtual Result schedule_audio(const int32_t* samples, uint32_t n, int64_t time, int64_t scale,
                                  uint32_t& taken) = 0;
    virtual Result begin_audio_preroll() = 0;
    virtual Result end_audio_preroll() = 0;
    virtual Result start(int64_t time, int64_t scale, double speed) = 0;
    virtual Result stop_now() = 0;
    virtual void flush_audio() = 0;
    virtual bool running() = 0;
    virtual Result stream_time(int64_t scale, int64_t& time) = 0;
    virtual Result buffered_video(uint32_t& frames) = 0;
    virtual Result buffered_audio(uint32_t& frames) = 0;
    virtual void set_callback(CompletionSink* sink) = 0;
};

// One ancillary packet of a received frame; bytes empty when it cannot be
// read in the 8-bit format.
struct InputPacket {
    uint8_t did = 0;
    uint8_t sdid = 0;
    uint32_t line = 0;
    std::optional<std::span<const uint8_t>> bytes;
};

class InputVideo {
public:
    virtual ~InputVideo() = default;
    virtual uint32_t flags() = 0;
    virtual void time(int64_t scale, int64_t& stream_time, int64_t& duration) = 0;
    virtual int32_t width() = 0;
    virtual int32_t height() = 0;
    virtual int32_t row_bytes() = 0;
    virtual const uint8_t* begin_read() = 0; // null when unavailable
    virtual void end_read() = 0;
    virtual std::optional<Timecode> timecode(uint32_t format) = 0;
    virtual std::vector<InputPacket> packets() = 0;
};

class InputAudio {
public:
    virtual ~InputAudio() = default;
    virtual const int32_t* bytes() = 0; // null when unavailable
    virtual uint32_t sample_frames() = 0;
};

class InputSink {
public:
    virtual void format_changed(uint32_t events, const Mode& mode, uint32_t detected) = 0;
    virtual void frame_arrived(InputVideo* video, InputAudio* audio) = 0;

protected:
    ~InputSink() = default;
};

class Input {
public:
    virtual ~Input() = default;
    virtual std::vector<Mode> modes() = 0;
    virtual bool supports(uint32_t mode, uint32_t pixel_format) = 0;
    virtual std::optional<Mode> mode(uint32_t code) = 0;
    virtual Result enable_video(uint32_t mode, uint32_t pixel_format, uint32_t flags) = 0;
    virtual void disable_video() = 0;
    virtual Result enable_audio(uint32_t channels) = 0; // 48 kHz, 32-bit integer
    virtual void disable_audio() = 0;
    virtual void set_callback(InputSink* sink) = 0;
    virtual Result start_streams() = 0;
    virtual void stop_streams() = 0;
    virtual void pause_streams() = 0;
    virtual void flush_streams() = 0;
};

// Device attributes; none where the driver does not answer.
struct Attributes {
    std::optional<int64_t> persistent_id;      // 'peid'
    std::optional<int64_t> topological_id;     // 'toid'
    std::optional<int64_t> video_io;           // 'vios': bit 0 capture, bit 1 playback
    std::optional<int64_t> max_audio;          // 'mach'
    std::optional<bool> vanc_needs_10bit;      // 'vioY'
    std::optional<bool> format_detection;      // 'infd'
    std::optional<int64_t> output_connections; // 'vocn'
    std::optional<int64_t> input_connections;  // 'vicn'
};

class Device {
public:
    virtual ~Device() = default;
    virtual std::optional<std::u16string> display_name() = 0;
    virtual std::optional<std::u16string> model_name() = 0;
    virtual Attributes attributes() = 0;
    virtual std::shared_ptr<Output> output() = 0;             // null: no output
    virtual std::shared_ptr<Input> input() = 0;               // null: no input
    virtual std::optional<int64_t> current_output_mode() = 0; // status 'cvom'
};

class Driver {
public:
    virtual ~Driver() = default;
    // Version text; none when the API information object cannot be created
    // or does not answer.
    virtual std::optional<std::u16string> api_version() = 0;
    // All devices in iterator order; none when the iterator cannot be created.
    virtual std::optional<std::vector<std::shared_ptr<Device>>> devices() = 0;
};

// The process's driver, defined by the backend linked into the library.
Driver& driver();

// The device at `index` in iterator order, or null.
std::shared_ptr<Device> find_device(int32_t index);

} // namespace orv::decklink
