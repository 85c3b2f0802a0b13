// The simulated device of orv_decklink's test build: two devices with
// scheduled playback driven by a simulated clock, recording what goes on air,
// and an input that the test feeds. It drives no real device. Its controls are
// the orv_dl_sim_* functions (orv-output/orv_sim.h).
#include "orv-output/sim/sim_support.h"
#include "orv_decklink/device.h"
#include "orv_decklink/orv_decklink.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace orv::decklink {
namespace {

// One frame lasts duration / scale seconds: 1001 / 30000 is about 33.4 ms. Stream and schedule
// times of a device running this mode count in units of 1 / scale second.
struct SimMode {
    uint32_t code;
    const char* name;
    int32_t width;
    int32_t height;
    int64_t duration;
    int64_t scale;
    uint32_t dominance;
};

// Stands for no field order. record_of treats a dominance that is neither a field order nor PSF as
// progressive.
constexpr uint32_t kProgressive = fourcc("prog");

// DeviceState keeps pointers to these entries, which stay valid because the table has static
// storage. For interlaced modes the duration covers a whole frame of two fields: 1080i50 has 1000
// / 25000, or 40 ms.
constexpr std::array kModes{
    SimMode{fourcc("ntsc"), "NTSC", 720, 486, 1001, 30000, ORV_DL_FIELD_LOWER_FIRST},
    SimMode{fourcc("pal "), "PAL", 720, 576, 1000, 25000, ORV_DL_FIELD_UPPER_FIRST},
    SimMode{fourcc("hp50"), "720p50", 1280, 720, 1000, 50000, kProgressive},
    SimMode{fourcc("hp59"), "720p59.94", 1280, 720, 1001, 60000, kProgressive},
    SimMode{fourcc("hp60"), "720p60", 1280, 720, 1000, 60000, kProgressive},
    SimMode{fourcc("Hi50"), "1080i50", 1920, 1080, 1000, 25000, ORV_DL_FIELD_UPPER_FIRST},
    SimMode{fourcc("Hi59"), "1080i59.94", 1920, 1080, 1001, 30000, ORV_DL_FIELD_UPPER_FIRST},
    SimMode{fourcc("23ps"), "1080p23.98", 1920, 1080, 1001, 24000, kProgressive},
    SimMode{fourcc("24ps"), "1080p24", 1920, 1080, 1000, 24000, kProgressive},
    SimMode{fourcc("Hp25"), "1080p25", 1920, 1080, 1000, 25000, kProgressive},
    SimMode{fourcc("Hp29"), "1080p29.97", 1920, 1080, 1001, 30000, kProgressive},
    SimMode{fourcc("Hp30"), "1080p30", 1920, 1080, 1000, 30000, kProgressive},
    SimMode{fourcc("Hp50"), "1080p50", 1920, 1080, 1000, 50000, kProgressive},
    SimMode{fourcc("Hp59"), "1080p59.94", 1920, 1080, 1001, 60000, kProgressive},
    SimMode{fourcc("Hp60"), "1080p60", 1920, 1080, 1000, 60000, kProgressive},
    SimMode{fourcc("4k29"), "2160p29.97", 3840, 2160, 1001, 30000, kProgressive},
};

// Returns a pointer into kModes, or null for a code that is not in the table, so callers must test
// the result before using it.
const SimMode* find_mode(uint32_t code)
{
    for (const SimMode& m : kModes) {
        if (m.code == code) {
            return &m;
        }
    }
    return nullptr;
}

std::u16string u16(std::string_view s)
{
    std::u16string out;
    for (const char c : s) {
        // The step through uint8_t prevents sign extension where char is signed: byte 0xE9 becomes
        // 0x00E9 and not 0xFFE9.
        out += char16_t(uint8_t(c)); // names here are ASCII
    }
    return out;
}

Mode to_mode(const SimMode& m)
{
    return Mode{m.code, u16(m.name), m.width, m.height, m.duration, m.scale, m.dominance, 0};
}

// Every mode of the simulated device, as both its output and input list them.
std::vector<Mode> all_modes()
{
    std::vector<Mode> out;
    for (const SimMode& m : kModes) {
        out.push_back(to_mode(m));
    }
    return out;
}

std::optional<Mode> mode_of(uint32_t code)
{
    const SimMode* m = find_mode(code);
    return m == nullptr ? std::nullopt : std::optional<Mode>(to_mode(*m));
}

// v210 rows are padded to blocks of 48 pixels, and each block takes 128 bytes. Width 1280 gives
// (1280 + 47) / 48 = 27 blocks, or 3456 bytes; width 1920 gives 40 blocks, or 5120 bytes.
int32_t v210_row_bytes(int32_t width)
{
    return (width + 47) / 48 * 128;
}

// More than the 32 devices that the engine lists, so that its cap can be tried.
constexpr int kMaxDevices = 40;

// A frame in ordinary memory that keeps whatever the engine attaches to it until tick copies it
// into the recording. The picture starts filled with 0xAB, so bytes that the writer leaves out
// differ from a zeroed buffer.
class SimFrame final : public Frame {
public:
    SimFrame(int32_t w, int32_t h, int32_t rb)
        : width(w), height(h), row_bytes(rb), memory(size_t(rb) * size_t(h), 0xAB)
    {
    }
    // The span covers the whole picture, row padding included. It stays valid as long as the frame
    // does, because memory is not resized after construction.
    std::span<uint8_t> begin_write() override { return memory; }
    void end_write() override {}
    bool attach_anc(uint8_t did, uint8_t sdid, uint32_t line, std::span<const uint8_t> payload) override
    {
        // The payload is copied, so the caller's buffer may go away after the call. Packets
        // accumulate in the order they were attached.
        packets.push_back(Packet{did, sdid, line, {payload.begin(), payload.end()}});
        return true;
    }
    // Keyed by format, so a second timecode of the same format replaces the first.
    void set_timecode(uint32_t format, const Timecode& tc) override { timecodes[format] = tc; }

    struct Packet {
        uint8_t did;
        uint8_t sdid;
        uint32_t line;
        std::vector<uint8_t> payload;
    };
    int32_t width;
    int32_t height;
    int32_t row_bytes;
    std::vector<uint8_t> memory;
    std::vector<Packet> packets;
    std::map<uint32_t, Timecode> timecodes;
    uint64_t token_hint = 0;
};

struct Scheduled {
    std::shared_ptr<Frame> frame;
    int64_t time;
};

// The state of one device, shared by every SimDevice, SimOutput and SimInput with its index, since
// those hold nothing but the index and a reference to Hardware. Hardware::lock guards the fields
// that the clock thread and the callers both touch.
struct DeviceState {
    std::string name;
    std::string model;
    Attributes attributes;
    bool has_input = true;
    int64_t max_audio = 16;

    uint32_t current_mode = 0;
    // Output.
    bool video_enabled = false;
    uint32_t video_flags = 0;
    // Points into kModes. It is null until an output mode from the table is enabled, and
    // disable_video leaves it set, so a set pointer does not mean that the output is enabled.
    const SimMode* mode = nullptr;
    uint32_t audio_channels = 0;
    CompletionSink* sink = nullptr;
    // Sorted by display time, so tick can take due frames from the front. Equal times are allowed
    // and keep the order in which they were scheduled. The map shares ownership of a frame until
    // it is shown, dropped or flushed.
    std::multimap<int64_t, std::shared_ptr<Frame>> scheduled;
    bool playing = false;
    // The position of the next tick, in units of mode->scale. It starts at the time given to start
    // and grows by one frame duration per tick.
    int64_t stream_time = 0;
    bool preroll = false;
    // Counts the ticks during playback, including those that had no frame to show.
    uint64_t on_air = 0;
    uint64_t black_frames = 0;
    std::chrono::steady_clock::time_point black_shown{};
    // Microseconds between the last display_sync and the first callback set after it; see
    // SimOutput::set_callback.
    uint64_t waited_us = 0;
    std::unique_ptr<sim::Ticker> ticker;
    // Input.
    bool input_enabled = false;
    const SimMode* input_mode = nullptr;
    uint32_t input_flags = 0;
    uint32_t input_channels = 0;
    InputSink* input_sink = nullptr;
    bool streams = false;
    // The stream time of the next frame that the test feeds. Stopping and restarting the streams
    // does not set it back; a reset does.
    int64_t input_time = 0;
};

// Everything the simulation shares. Where both mutexes are needed, delivery is taken before lock.
// Sinks are called with delivery held and lock released, so a sink may call methods such as
// schedule that take lock, but it must not call set_callback, stop_now or disable_video, which
// take delivery again.
struct Hardware {
    std::mutex lock;
    std::mutex delivery; // held while completions are delivered
    int32_t device_count = 2;
    // All the slots exist from the start. device_count limits how many the driver lists, not how
    // many can be used.
    std::array<DeviceState, kMaxDevices> devices;
    sim::ClockMode clock;
    sim::Failures failures;
    sim::Recording recording;

    Hardware() { reset(); }
    // The clock threads stop before the state they tick goes away.
    ~Hardware()
    {
        // A null test is not needed here: the constructor runs reset, which gives each slot a
        // ticker.
        for (auto& d : devices) {
            d.ticker->halt();
        }
    }
    Hardware(const Hardware&) = delete;
    Hardware& operator=(const Hardware&) = delete;
    void reset();
    void tick(int index);
    void deliver(int index, std::vector<std::pair<std::shared_ptr<Frame>, uint32_t>>& done);
};

Hardware& hardware();

// Runs from the constructor and again for orv_dl_sim_reset. The environment is read on each run,
// so a test can change the variables between resets.
void Hardware::reset()
{
    for (int i = 0; i < kMaxDevices; ++i) {
        DeviceState& d = devices[size_t(i)];
        // The ticker is null on the first run, from the constructor. On later runs it has to stop
        // before the state that its callback works on is replaced.
        if (d.ticker) {
            d.ticker->halt();
        }
        // Frames still scheduled are released here without a completion, and the sinks are
        // forgotten. Handles made earlier still work, because they find their device by index.
        d = DeviceState{};
        d.name = "Simulated SDI output " + std::to_string(i + 1);
        d.model = "Simulated output device";
        // The first device has an input and takes up to 16 audio channels. The others have no
        // input, take up to 8 channels and leave two attributes absent, so that both cases can be
        // tried.
        if (i == 0) {
            d.attributes = Attributes{0x7100, 0x10, 3, 16, true, true, 1, 1};
        } else {
            d.attributes = Attributes{std::nullopt, std::nullopt, 2, 8, true, false, 1, 0};
            d.has_input = false;
            d.max_audio = 8;
        }
        // The index is captured by value because the loop variable changes. Capturing this is
        // valid because Hardware can't be copied and its destructor halts the tickers.
        d.ticker = std::make_unique<sim::Ticker>([this, i] { tick(i); });
    }
    device_count = 2;
    clock = sim::clock_from_environment();
    failures.clear();
    if (const char* rules = std::getenv("ORV_SIM_FAIL")) {
        // The operation names that ORV_SIM_FAIL accepts. enable_video applies to outputs and
        // inputs alike, since both check the same operation.
        static constexpr std::pair<std::string_view, uint32_t> kNames[] = {
            {"enable_video", ORV_SIM_OP_DL_ENABLE_VIDEO},
            {"enable_audio", ORV_SIM_OP_DL_ENABLE_AUDIO},
            {"create_frame", ORV_SIM_OP_DL_CREATE_FRAME},
            {"schedule", ORV_SIM_OP_DL_SCHEDULE},
            {"audio", ORV_SIM_OP_DL_AUDIO},
            {"start", ORV_SIM_OP_DL_START},
            {"stop", ORV_SIM_OP_DL_STOP},
            {"stream_time", ORV_SIM_OP_DL_STREAM_TIME},
            {"preroll", ORV_SIM_OP_DL_PREROLL},
            {"display", ORV_SIM_OP_DL_DISPLAY},
            {"start_streams", ORV_SIM_OP_DL_START_STREAMS},
        };
        failures.parse(rules, kNames);
    }
    recording.reset();
    const char* dir = std::getenv("ORV_SIM_RECORD_DIR");
    recording.set_stream_dir(dir != nullptr ? std::optional<std::string>(dir) : std::nullopt);
}

// A format that the frame does not carry gives a zeroed slot with present = 0, which tells it
// apart from a real 00:00:00:00.
OrvSimTimecode slot(const SimFrame& f, uint32_t format)
{
    OrvSimTimecode tc{};
    const auto it = f.timecodes.find(format);
    if (it == f.timecodes.end()) {
        return tc;
    }
    tc.present = 1;
    tc.hours = it->second.hours;
    tc.minutes = it->second.minutes;
    tc.seconds = it->second.seconds;
    tc.frames = it->second.frames;
    tc.drop_frame = (it->second.flags & kTimecodeDropFrame) != 0 ? 1 : 0;
    tc.field_mark = (it->second.flags & kTimecodeFieldMark) != 0 ? 1 : 0;
    return tc;
}

// Copies a shown frame into a form that no longer depends on it, so the engine can reuse or free
// the frame once it is completed. index is the frame's position in the stream, and it also serves
// as the token.
sim::RecordedFrame record_of(const SimFrame& f, const SimMode& mode, uint64_t index)
{
    sim::RecordedFrame r;
    r.view.frame_index = index;
    r.view.token = index;
    r.view.width = f.width;
    r.view.height = f.height;
    r.view.row_bytes = f.row_bytes;
    r.video = f.memory;
    for (const SimFrame::Packet& p : f.packets) {
        r.payloads.push_back(p.payload);
    }
    // The items point into the record's own payload copies, not into the frame's packets, so
    // r.payloads must stay unchanged from here on.
    for (size_t i = 0; i < f.packets.size(); ++i) {
        r.anc.push_back(AncItem{.did = f.packets[i].did,
                                .sdid = f.packets[i].sdid,
                                .line = f.packets[i].line,
                                .payload = r.payloads[i].data(),
                                .payload_len = uint32_t(r.payloads[i].size())});
    }
    r.view.timecode[ORV_SIM_TC_VITC1] = slot(f, kTimecodeVitc1);
    r.view.timecode[ORV_SIM_TC_VITC2] = slot(f, kTimecodeVitc2);
    r.view.timecode[ORV_SIM_TC_LTC] = slot(f, kTimecodeLtc);
    // The full frame number: frame pairs above 30 frames per second in
    // progressive modes (VITC1 even, VITC2 odd), as carried otherwise.
    const bool progressive = mode.dominance != ORV_DL_FIELD_LOWER_FIRST &&
                             mode.dominance != ORV_DL_FIELD_UPPER_FIRST && mode.dominance != ORV_DL_FIELD_PSF;
    // The division is in integers: 60000 / 1001 gives 59 and makes pairs, while 30000 / 1000 gives
    // 30 and does not.
    const bool pairs = progressive && mode.scale / mode.duration > 30;
    const OrvSimTimecode* tc = &r.view.timecode[ORV_SIM_TC_VITC1];
    uint32_t frame = tc->frames;
    if (pairs) {
        // In a pair, each timecode number covers two frames, and the slot tells which one this is.
        // Frame number 12 in VITC1 means frame 24; the same number in VITC2, with VITC1 absent,
        // means frame 25.
        if (tc->present == 0) {
            tc = &r.view.timecode[ORV_SIM_TC_VITC2];
            frame = tc->frames * 2u + 1;
        } else {
            frame = tc->frames * 2u;
        }
    }
    // The text comes from VITC1, or from VITC2 in the paired case. A frame that carries just LTC
    // gets no text.
    if (tc->present != 0) {
        const std::string text =
            sim::timecode_text(tc->hours, tc->minutes, tc->seconds, frame, tc->drop_frame != 0);
        std::snprintf(r.view.timecode_text, sizeof r.view.timecode_text, "%s", text.c_str());
    }
    return r;
}

// Reports finished frames to the output's sink, in the order of done. It takes delivery and then
// lock, so it must be called with neither held. Without a sink the results are discarded.
void Hardware::deliver(int index, std::vector<std::pair<std::shared_ptr<Frame>, uint32_t>>& done)
{
    std::lock_guard delivering(delivery);
    CompletionSink* sink = nullptr;
    {
        std::lock_guard guard(lock);
        // The sink is read after delivery is taken. set_callback needs delivery too, so the sink
        // can't be replaced while the loop below calls it.
        sink = devices[size_t(index)].sink;
    }
    if (sink != nullptr) {
        for (const auto& [frame, result] : done) {
            // The sink gets a plain pointer. The shared pointer in done keeps the frame alive
            // until the call returns.
            sink->frame_completed(frame.get(), result);
        }
    }
    done.clear();
}

// Plays one frame period. A frame goes on air if its time equals the stream time; earlier ones,
// and a second one with the same time, are dropped. With frames at 2000, 3000, 3000 and 4000 and a
// stream time of 3000, the first is dropped, the second shown, the third dropped and the fourth
// stays scheduled.
void Hardware::tick(int index)
{
    std::vector<std::pair<std::shared_ptr<Frame>, uint32_t>> done;
    {
        std::lock_guard guard(lock);
        DeviceState& d = devices[size_t(index)];
        if (!d.playing || d.mode == nullptr) {
            return;
        }
        const int64_t now = d.stream_time;
        // Taken before a frame is looked for, so a tick that shows nothing leaves a gap in the
        // recorded on_air numbers.
        const uint64_t on_air = d.on_air++;
        bool shown = false;
        while (!d.scheduled.empty() && d.scheduled.begin()->first <= now) {
            auto it = d.scheduled.begin();
            if (it->first < now || shown) {
                done.emplace_back(it->second, ORV_COMPLETION_DROPPED);
            } else {
                // The cast requires that scheduled frames come from create_frame, which makes
                // SimFrame objects.
                auto& frame = static_cast<SimFrame&>(*it->second);
                // The index is the stream time in whole frames: 3003 / 1001 = 3.
                sim::RecordedFrame r = record_of(frame, *d.mode, uint64_t(now / d.mode->duration));
                r.view.on_air = on_air;
                recording.add(std::move(r), {}, 0);
                done.emplace_back(it->second, ORV_COMPLETION_COMPLETED);
                shown = true;
            }
            d.scheduled.erase(it);
        }
        if (!shown) {
            // Counts periods without a picture, not dropped frames. Two late frames and nothing to
            // show add one here.
            recording.count_drop();
        }
        // The clock moves on even if nothing was shown, as playback does not wait for a late
        // frame.
        d.stream_time += d.mode->duration;
    }
    // Called after the block above has released lock, because deliver takes delivery first and
    // then lock.
    deliver(index, done);
}

// A handle to one device's output. It keeps no playback state itself, so several handles with the
// same index act on the same output.
class SimOutput final : public Output {
public:
    explicit SimOutput(int index) : hw_(hardware()), index_(index) {}

    std::vector<Mode> modes() override { return all_modes(); }
    bool supports(uint32_t mode, uint32_t pixel_format) override
    {
        // v210 works in all the listed modes and 2vuy in those narrower than 3840, so a 2vuy
        // request for 2160p29.97 is refused.
        const SimMode* m = find_mode(mode);
        return m != nullptr &&
               (pixel_format == kPixelV210 || (pixel_format == kPixel2vuy && m->width < 3840));
    }
    std::optional<Mode> mode(uint32_t code) override { return mode_of(code); }
    std::optional<int32_t> row_bytes(uint32_t pixel_format, int32_t width) override
    {
        return pixel_format == kPixelV210 ? std::optional<int32_t>(v210_row_bytes(width)) : std::nullopt;
    }
    Result enable_video(uint32_t mode, uint32_t flags) override
    {
        if (hw_.failures.should_fail(ORV_SIM_OP_DL_ENABLE_VIDEO)) {
            return int32_t(0x80000009); // device in use
        }
        std::lock_guard guard(hw_.lock);
        DeviceState& d = dev();
        // The output can be enabled once until disable_video, whichever handle asks. A second call
        // gets the same code as the injected failure above.
        if (d.video_enabled) {
            return int32_t(0x80000009);
        }
        d.video_enabled = true;
        d.video_flags = flags;
        d.mode = find_mode(mode);
        d.current_mode = mode;
        return kOk;
    }
    void disable_video() override
    {
        // Must run before the lock is taken: it takes the same lock itself, and std::mutex can't
        // be locked twice by one thread.
        halt_and_flush();
        std::lock_guard guard(hw_.lock);
        dev().video_enabled = false;
    }
    Result enable_audio(uint32_t channels) override
    {
        if (hw_.failures.should_fail(ORV_SIM_OP_DL_ENABLE_AUDIO)) {
            return kFail;
        }
        std::lock_guard guard(hw_.lock);
        // The count must be 2, 8 or 16 and within the device's limit, so 16 fails on a device
        // whose max_audio is 8.
        if ((channels != 2 && channels != 8 && channels != 16) || int64_t{channels} > dev().max_audio) {
            return kFail;
        }
        dev().audio_channels = channels;
        return kOk;
    }
    void disable_audio() override
    {
        std::lock_guard guard(hw_.lock);
        dev().audio_channels = 0;
    }
    std::shared_ptr<Frame> create_frame(int32_t width, int32_t height, int32_t row_bytes) override
    {
        // Rows may be longer than v210 needs, but not shorter: for width 1920 the least is 5120
        // bytes.
        if (hw_.failures.should_fail(ORV_SIM_OP_DL_CREATE_FRAME) || width <= 0 || height <= 0 ||
            row_bytes < v210_row_bytes(width)) {
            return nullptr;
        }
        return std::make_shared<SimFrame>(width, height, row_bytes);
    }
    Result display_sync(const std::shared_ptr<Frame>&) override
    {
        if (hw_.failures.should_fail(ORV_SIM_OP_DL_DISPLAY)) {
            return kFail;
        }
        std::lock_guard guard(hw_.lock);
        // The frame's content is not looked at or recorded. The count and the time of the last
        // call are what the device state and set_callback use later.
        ++dev().black_frames;
        dev().black_shown = std::chrono::steady_clock::now();
        return kOk;
    }
    Result schedule(const std::shared_ptr<Frame>& frame, int64_t time, int64_t, int64_t) override
    {
        if (hw_.failures.should_fail(ORV_SIM_OP_DL_SCHEDULE)) {
            return kFail;
        }
        std::lock_guard guard(hw_.lock);
        if (!dev().video_enabled) {
            return kFail;
        }
        // Frames can be queued before start. The time must be in the scale of the enabled mode,
        // since tick compares it with stream_time directly and the scale argument is ignored. A
        // time already past is accepted here and reported as dropped at the next tick.
        dev().scheduled.emplace(time, frame);
        return kOk;
    }
    Result schedule_audio(const int32_t* samples, uint32_t n, int64_t time, int64_t, uint32_t& taken) override
    {
        if (hw_.failures.should_fail(ORV_SIM_OP_DL_AUDIO)) {
            return kFail;
        }
        std::lock_guard guard(hw_.lock);
        const uint32_t channels = dev().audio_channels;
        if (channels == 0 || time < 0 || (samples == nullptr && n > 0)) {
            return kFail;
        }
        // time is passed on unscaled, as a position in sample frames. n counts sample frames too,
        // so 1024 of them with 8 channels are 8192 values. They are all accepted at once, so taken
        // equals n.
        hw_.recording.place_audio(uint64_t(time), {samples, size_t(n) * channels}, channels);
        taken = n;
        return kOk;
    }
    Result begin_audio_preroll() override
    {
        if (hw_.failures.should_fail(ORV_SIM_OP_DL_PREROLL)) {
            return kFail;
        }
        std::lock_guard guard(hw_.lock);
        dev().preroll = true;
        return kOk;
    }
    Result end_audio_preroll() override
    {
        std::lock_guard guard(hw_.lock);
        dev().preroll = false;
        return kOk;
    }
    Result start(int64_t time, int64_t, double) override
    {
        if (hw_.failures.should_fail(ORV_SIM_OP_DL_START)) {
            return kFail;
        }
        sim::ClockMode mode;
        std::chrono::nanoseconds period{};
        {
            std::lock_guard guard(hw_.lock);
            DeviceState& d = dev();
            if (!d.video_enabled || d.mode == nullptr || d.playing) {
                return kFail;
            }
            // Must be set before the ticker runs, because tick returns without doing anything
            // while playing is false.
            d.playing = true;
            d.stream_time = time;
            mode = hw_.clock;
            // The real length of a frame in nanoseconds: 1001 / 60000 of a second becomes
            // 16683333.
            period =
                std::chrono::nanoseconds(int64_t(1e9 * double(d.mode->duration) / double(d.mode->scale)));
        }
        // Started outside the lock, since the ticker's callback takes it.
        dev().ticker->run(period, mode);
        return kOk;
    }
    Result stop_now() override
    {
        // An injected failure returns before anything is stopped, so playback goes on and the
        // scheduled frames stay queued.
        if (hw_.failures.should_fail(ORV_SIM_OP_DL_STOP)) {
            return kFail;
        }
        halt_and_flush();
        return kOk;
    }
    void flush_audio() override
    {
        std::lock_guard guard(hw_.lock);
        const DeviceState& d = dev();
        if (d.mode != nullptr) {
            // Cuts the recorded audio at the current stream position, converted to 48 kHz samples.
            // After 60 ticks from 0 in 1080p59.94 that is 60060 * 48000 / 60000 = 48048. A
            // negative stream time counts as 0, as it would become a huge number when converted to
            // unsigned.
            hw_.recording.truncate_audio(uint64_t(std::max<int64_t>(d.stream_time, 0)) * 48000 /
                                         uint64_t(d.mode->scale));
        }
    }
    bool running() override
    {
        std::lock_guard guard(hw_.lock);
        return dev().playing;
    }
    Result stream_time(int64_t scale, int64_t& time) override
    {
        if (hw_.failures.should_fail(ORV_SIM_OP_DL_STREAM_TIME)) {
            return kFail;
        }
        std::lock_guard guard(hw_.lock);
        const DeviceState& d = dev();
        if (d.mode == nullptr) {
            return kFail;
        }
        // Converts to the caller's scale and truncates: 60060 in a mode with scale 60000 is 1001
        // at scale 1000.
        time = d.stream_time * scale / d.mode->scale;
        return kOk;
    }
    Result buffered_video(uint32_t& frames) override
    {
        std::lock_guard guard(hw_.lock);
        frames = uint32_t(dev().scheduled.size());
        return kOk;
    }
    Result buffered_audio(uint32_t& frames) override
    {
        std::lock_guard guard(hw_.lock);
        const DeviceState& d = dev();
        const uint64_t played = d.mode == nullptr ? 0
                                                  : uint64_t(std::max<int64_t>(d.stream_time, 0)) * 48000 /
                                                        uint64_t(d.mode->scale);
        const uint64_t end = hw_.recording.audio_end();
        // The audio between the playback position and the end of what was recorded. If playback
        // has passed that end, the result is 0, where an unsigned subtraction would wrap around.
        frames = uint32_t(end > played ? end - played : 0);
        return kOk;
    }
    void set_callback(CompletionSink* sink) override
    {
        std::lock_guard delivering(hw_.delivery); // no delivery to the old sink after this
        std::lock_guard guard(hw_.lock);
        DeviceState& d = dev();
        // The wait is measured just when a sink is set where there was none, after at least one
        // display_sync. Replacing one sink with another keeps the earlier value.
        if (sink != nullptr && d.black_frames > 0 && d.sink == nullptr) {
            d.waited_us = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - d.black_shown)
                                       .count());
        }
        d.sink = sink;
    }

private:
    // The caller must hold hw_.lock to use the fields that the clock also changes. The ticker is
    // used without it.
    DeviceState& dev() { return hw_.devices[size_t(index_)]; }

    // Stops playback and reports every frame still scheduled as flushed.
    void halt_and_flush()
    {
        // Halted before the lock is taken, since a tick in progress needs that lock to finish.
        dev().ticker->halt();
        std::vector<std::pair<std::shared_ptr<Frame>, uint32_t>> done;
        {
            std::lock_guard guard(hw_.lock);
            DeviceState& d = dev();
            d.playing = false;
            for (auto& [time, frame] : d.scheduled) {
                done.emplace_back(frame, ORV_COMPLETION_FLUSHED);
            }
            // Emptied before delivery, so a sink that asks for buffered_video during the callbacks
            // does not count the flushed frames.
            d.scheduled.clear();
        }
        hw_.deliver(index_, done);
    }

    Hardware& hw_;
    int index_;
};

// A view of one frame that the test feeds. It refers to the caller's OrvSimInputFrame and copies
// nothing, and it lives on the stack of orv_dl_sim_input_frame, so a sink must take what it needs
// before frame_arrived returns.
class SimInputVideo final : public InputVideo {
public:
    SimInputVideo(const OrvSimInputFrame& f, const SimMode& mode, int64_t time)
        : f_(f), mode_(mode), time_(time)
    {
    }
    uint32_t flags() override { return f_.no_signal != 0 ? kFrameNoSignal : 0; }
    void time(int64_t scale, int64_t& stream_time, int64_t& duration) override
    {
        // Both values are converted from the mode's scale to the caller's: a duration of 1001 at
        // scale 30000 is 3003 at scale 90000.
        stream_time = time_ * scale / mode_.scale;
        duration = mode_.duration * scale / mode_.scale;
    }
    int32_t width() override { return mode_.width; }
    int32_t height() override { return mode_.height; }
    int32_t row_bytes() override { return v210_row_bytes(mode_.width); }
    const uint8_t* begin_read() override
    {
        // A read counts as open just when there is a picture, so a begin_read that returned null
        // needs no end_read. orv_dl_sim_input_frame checks this flag after the callback.
        reading_ = f_.video != nullptr;
        return f_.video;
    }
    void end_read() override { reading_ = false; }
    // The requested format is ignored: the frame's one timecode answers for whichever format is
    // asked.
    std::optional<Timecode> timecode(uint32_t) override
    {
        if (f_.has_timecode == 0) {
            return std::nullopt;
        }
        const TimecodeArg& t = f_.timecode;
        return Timecode{t.hours, t.minutes, t.seconds, t.frames, t.flags};
    }
    std::vector<InputPacket> packets() override
    {
        std::vector<InputPacket> out;
        // A null list counts as empty, whatever anc_count says.
        for (uint32_t i = 0; f_.anc != nullptr && i < f_.anc_count; ++i) {
            const AncItem& a = f_.anc[i];
            out.push_back(InputPacket{a.did, a.sdid, a.line, std::span(a.payload, a.payload_len)});
        }
        // These packets have an address and a line but no payload, which lets a test try how the
        // engine handles a packet it can't read. They follow the readable ones.
        for (uint32_t i = 0; i < f_.unreadable_anc; ++i) {
            out.push_back(InputPacket{0x41, 0x07, 13, std::nullopt});
        }
        return out;
    }
    bool reading() const { return reading_; }

private:
    const OrvSimInputFrame& f_;
    const SimMode& mode_;
    int64_t time_;
    bool reading_ = false;
};

class SimInputAudio final : public InputAudio {
public:
    explicit SimInputAudio(const OrvSimInputFrame& f) : f_(f) {}
    const int32_t* bytes() override { return f_.audio; }
    uint32_t sample_frames() override { return f_.audio_frames; }

private:
    const OrvSimInputFrame& f_;
};

class SimInput final : public Input {
public:
    explicit SimInput(int index) : hw_(hardware()), index_(index) {}
    std::vector<Mode> modes() override { return all_modes(); }
    bool supports(uint32_t mode, uint32_t pixel_format) override
    {
        return find_mode(mode) != nullptr && (pixel_format == kPixelV210 || pixel_format == kPixel2vuy);
    }
    std::optional<Mode> mode(uint32_t code) override { return mode_of(code); }
    Result enable_video(uint32_t mode, uint32_t pixel_format, uint32_t flags) override
    {
        if (hw_.failures.should_fail(ORV_SIM_OP_DL_ENABLE_VIDEO)) {
            return int32_t(0x80000009); // device in use
        }
        std::lock_guard guard(hw_.lock);
        DeviceState& d = dev();
        // Enabling needs v210, which is also the layout that SimInputVideo::row_bytes reports. A
        // repeated call is allowed and replaces the mode.
        if (pixel_format != kPixelV210 || find_mode(mode) == nullptr) {
            return kFail;
        }
        d.input_enabled = true;
        d.input_mode = find_mode(mode);
        d.input_flags = flags;
        return kOk;
    }
    void disable_video() override
    {
        std::lock_guard guard(hw_.lock);
        dev().input_enabled = false;
    }
    Result enable_audio(uint32_t channels) override
    {
        std::lock_guard guard(hw_.lock);
        if (channels != 2 && channels != 8 && channels != 16) {
            return kFail;
        }
        dev().input_channels = channels;
        return kOk;
    }
    void disable_audio() override
    {
        std::lock_guard guard(hw_.lock);
        dev().input_channels = 0;
    }
    void set_callback(InputSink* sink) override
    {
        // Waits for a frame_arrived or format_changed in progress, so the old sink gets no calls
        // once this returns.
        std::lock_guard delivering(hw_.delivery);
        std::lock_guard guard(hw_.lock);
        dev().input_sink = sink;
    }
    Result start_streams() override
    {
        if (hw_.failures.should_fail(ORV_SIM_OP_DL_START_STREAMS)) {
            return kFail;
        }
        std::lock_guard guard(hw_.lock);
        // The input has no clock of its own. This flag lets orv_dl_sim_input_frame pass frames on.
        dev().streams = true;
        return kOk;
    }
    void stop_streams() override
    {
        std::lock_guard guard(hw_.lock);
        dev().streams = false;
    }
    void pause_streams() override
    {
        std::lock_guard guard(hw_.lock);
        // Has the same effect as stop_streams: frames fed meanwhile are refused and do not advance
        // input_time.
        dev().streams = false;
    }
    void flush_streams() override {}

private:
    DeviceState& dev() { return hw_.devices[size_t(index_)]; }
    Hardware& hw_;
    int index_;
};

class SimDevice final : public Device {
public:
    explicit SimDevice(int index) : hw_(hardware()), index_(index) {}
    std::optional<std::u16string> display_name() override
    {
        std::lock_guard guard(hw_.lock);
        return u16(dev().name);
    }
    std::optional<std::u16string> model_name() override
    {
        std::lock_guard guard(hw_.lock);
        return u16(dev().model);
    }
    Attributes attributes() override
    {
        std::lock_guard guard(hw_.lock);
        return dev().attributes;
    }
    std::shared_ptr<Output> output() override { return std::make_shared<SimOutput>(index_); }
    std::shared_ptr<Input> input() override
    {
        std::lock_guard guard(hw_.lock);
        return dev().has_input ? std::make_shared<SimInput>(index_) : nullptr;
    }
    std::optional<int64_t> current_output_mode() override
    {
        std::lock_guard guard(hw_.lock);
        // Zero stands for no mode. The value comes from enabling the output or from
        // orv_dl_sim_set_current_mode, and it remains after disable_video.
        return dev().current_mode == 0 ? std::nullopt : std::optional<int64_t>(dev().current_mode);
    }

private:
    DeviceState& dev() { return hw_.devices[size_t(index_)]; }
    Hardware& hw_;
    int index_;
};

class SimDriver final : public Driver {
public:
    std::optional<std::u16string> api_version() override { return u16("simulated device (test build)"); }
    // The list is built anew on each call, so a changed device count shows up the next time the
    // engine asks.
    std::optional<std::vector<std::shared_ptr<Device>>> devices() override
    {
        int32_t count = 0;
        {
            std::lock_guard guard(hardware().lock);
            count = hardware().device_count;
        }
        std::vector<std::shared_ptr<Device>> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(std::make_shared<SimDevice>(i));
        }
        return out;
    }
};

Hardware& hardware()
{
    // Built on first use. The constructor runs reset, so reset must not call hardware(), which
    // would enter this initialization again; it works through this instead.
    static Hardware instance;
    return instance;
}

// Checks against kMaxDevices and not device_count, so a test can set up a device before it is
// listed. It takes no lock.
DeviceState* device_at(int32_t index)
{
    return index >= 0 && index < kMaxDevices ? &hardware().devices[size_t(index)] : nullptr;
}

} // namespace

Driver& driver()
{
    static SimDriver instance;
    return instance;
}

} // namespace orv::decklink

using namespace orv::decklink;

extern "C" {

ORV_SIM_API void orv_dl_sim_reset(void)
{
    hardware().reset();
}

ORV_SIM_API void orv_dl_sim_set_clock(int32_t realtime, double speed)
{
    std::lock_guard guard(hardware().lock);
    // start copies the clock mode, so a change here applies from the next start and not to
    // playback under way. A speed of zero or below becomes 1.0.
    hardware().clock = orv::sim::ClockMode{realtime != 0, speed > 0 ? speed : 1.0};
}

// Moves the active devices forward together: each takes one frame before one of them takes the
// next. No lock is held here, because a step leads to tick, which takes it.
ORV_SIM_API void orv_dl_sim_step(uint32_t frames)
{
    for (uint32_t k = 0; k < frames; ++k) {
        for (int i = 0; i < kMaxDevices; ++i) {
            if (hardware().devices[size_t(i)].ticker->active()) {
                hardware().devices[size_t(i)].ticker->step();
            }
        }
    }
}

ORV_SIM_API void orv_dl_sim_fail(uint32_t op, uint32_t after, uint32_t times)
{
    hardware().failures.set(op, after, times);
}

ORV_SIM_API void orv_dl_sim_set_device_count(int32_t count)
{
    std::lock_guard guard(hardware().lock);
    // Out-of-range counts are limited: -1 becomes 0 and 50 becomes 40.
    hardware().device_count = std::clamp(count, 0, kMaxDevices);
}

ORV_SIM_API void orv_dl_sim_set_device_name(int32_t index, const char* name)
{
    std::lock_guard guard(hardware().lock);
    if (DeviceState* d = device_at(index); d != nullptr && name != nullptr) {
        d->name = name;
    }
}

ORV_SIM_API void orv_dl_sim_set_playback(int32_t index, int32_t playback)
{
    std::lock_guard guard(hardware().lock);
    if (DeviceState* d = device_at(index)) {
        const int64_t io = d->attributes.video_io.value_or(0);
        // Changes just the bit of value 2 and keeps the others: 3 becomes 1 when playback is
        // turned off, and 1 becomes 3 when it is turned on. An absent attribute starts from 0.
        d->attributes.video_io = playback != 0 ? (io | 2) : (io & ~int64_t(2));
    }
}

ORV_SIM_API void orv_dl_sim_set_current_mode(int32_t index, uint32_t mode)
{
    std::lock_guard guard(hardware().lock);
    if (DeviceState* d = device_at(index)) {
        d->current_mode = mode;
    }
}

ORV_SIM_API int32_t orv_dl_sim_device_state(int32_t index, OrvSimDeviceState* state)
{
    std::lock_guard guard(hardware().lock);
    DeviceState* d = device_at(index);
    if (d == nullptr || state == nullptr) {
        return -1;
    }
    *state = OrvSimDeviceState{};
    // Output and input of a device are reported as one, so a flag is set if either side has it.
    state->opened = (d->video_enabled || d->input_enabled) ? 1 : 0;
    state->video_enabled = (d->video_enabled || d->input_enabled) ? 1 : 0;
    state->audio_enabled = (d->audio_channels != 0 || d->input_channels != 0) ? 1 : 0;
    state->callback_set = (d->sink != nullptr || d->input_sink != nullptr) ? 1 : 0;
    state->playing = (d->playing || d->streams) ? 1 : 0;
    state->current_format = d->current_mode;
    state->warmup_frames = d->black_frames;
    state->waited_us = d->waited_us;
    return 0;
}

ORV_SIM_API int32_t orv_dl_sim_frame_count(void)
{
    return hardware().recording.frame_count();
}

ORV_SIM_API int32_t orv_dl_sim_frame(int32_t i, OrvSimFrame* frame)
{
    return orv::sim::frame_into(hardware().recording, i, frame);
}

ORV_SIM_API const int32_t* orv_dl_sim_audio(uint64_t* sample_frames, uint32_t* channels)
{
    return orv::sim::audio_into(hardware().recording, sample_frames, channels);
}

ORV_SIM_API uint64_t orv_dl_sim_dropped(void)
{
    return hardware().recording.dropped();
}

ORV_SIM_API int32_t orv_dl_sim_write_recording(const char* dir)
{
    return orv::sim::write_into(hardware().recording, dir);
}

// Feeds one frame to the input's sink on the caller's thread and returns after the sink is done
// with it. It returns -1 without calling the sink if the streams are off or no sink or mode is
// set.
ORV_SIM_API int32_t orv_dl_sim_input_frame(int32_t index, const OrvSimInputFrame* frame)
{
    Hardware& hw = hardware();
    DeviceState* d = device_at(index);
    if (d == nullptr || frame == nullptr) {
        return -1;
    }
    // Held until the function returns, so the sink stays set during the call. The lock below is
    // released earlier, so the sink can use the device.
    std::lock_guard delivering(hw.delivery);
    InputSink* sink = nullptr;
    const SimMode* mode = nullptr;
    int64_t time = 0;
    uint32_t channels = 0;
    {
        std::lock_guard guard(hw.lock);
        if (!d->streams || d->input_sink == nullptr || d->input_mode == nullptr) {
            return -1;
        }
        sink = d->input_sink;
        mode = d->input_mode;
        time = d->input_time;
        // Advances for a frame without a picture too, so the frames that follow keep their place
        // in time.
        d->input_time += mode->duration;
        channels = d->input_channels;
    }
    SimInputVideo video(*frame, *mode, time);
    SimInputAudio audio(*frame);
    // The sink gets null for a part that is missing. Audio is also withheld while the input's
    // audio is disabled, even if the test supplied samples.
    sink->frame_arrived(frame->has_video != 0 ? &video : nullptr,
                        frame->audio != nullptr && channels != 0 ? &audio : nullptr);
    return video.reading() ? -2 : 0; // -2: the picture's read access was left open
}

ORV_SIM_API int32_t orv_dl_sim_input_format_change(int32_t index, uint32_t events, uint32_t mode)
{
    Hardware& hw = hardware();
    DeviceState* d = device_at(index);
    const SimMode* m = find_mode(mode);
    if (d == nullptr) {
        return -1;
    }
    std::lock_guard delivering(hw.delivery);
    InputSink* sink = nullptr;
    {
        std::lock_guard guard(hw.lock);
        sink = d->input_sink;
    }
    if (sink == nullptr) {
        return -1;
    }
    // A code that is not in the table is reported as an empty Mode. The device's own input_mode
    // stays as it was until the input is enabled again. Unlike a frame, the change is reported
    // even if the streams are off.
    sink->format_changed(events, m != nullptr ? to_mode(*m) : Mode{}, 0);
    return 0;
}

} // extern "C"
