// The simulated card of orv_aja's test build: two cards with a frame ring
// played out by a simulated clock, recording what goes on air. It drives no
// real card. Its controls are the orv_aja_sim_* functions (orv-output/orv_sim.h).
#include "orv-output/sim/sim_support.h"
#include "orv_aja/card.h"
#include "orv_aja/orv_aja.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

namespace orv::aja {
namespace {

using namespace std::chrono_literals;

// num/den is the rate of whole frames per second, also for interlaced modes: "1080i 50.00" holds
// 25/1, not 50/1. A segmented-frame mode has a progressive picture on a non-progressive transport,
// which is why the two flags are separate.
struct SimFormat {
    uint32_t id;
    int32_t width;
    int32_t height;
    uint32_t num;
    uint32_t den;
    bool progressive_picture;
    bool progressive_transport;
    bool psf;
    const char* name;
};

// The formats both simulated cards offer, in ascending id order.
constexpr std::array kFormats{
    SimFormat{1, 1920, 1080, 25, 1, false, false, false, "1080i 50.00"},
    SimFormat{2, 1920, 1080, 30000, 1001, false, false, false, "1080i 59.94"},
    SimFormat{3, 1280, 720, 60000, 1001, true, true, false, "720p 59.94"},
    SimFormat{4, 1280, 720, 50, 1, true, true, false, "720p 50.00"},
    SimFormat{5, 1920, 1080, 30000, 1001, true, true, false, "1080p 29.97"},
    SimFormat{6, 1920, 1080, 25, 1, true, true, false, "1080p 25.00"},
    SimFormat{7, 1920, 1080, 24000, 1001, true, true, false, "1080p 23.98"},
    SimFormat{8, 720, 486, 30000, 1001, false, false, false, "525i 59.94"},
    SimFormat{9, 720, 576, 25, 1, false, false, false, "625i 50.00"},
    SimFormat{10, 1920, 1080, 60000, 1001, true, true, false, "1080p 59.94"},
    SimFormat{11, 1920, 1080, 24000, 1001, true, false, true, "1080psf 23.98"},
    SimFormat{12, 1920, 1080, 50, 1, true, true, false, "1080p 50.00"},
    SimFormat{13, 3840, 2160, 30000, 1001, true, true, false, "2160p 29.97"},
};

// The pointer refers to the static table and stays valid for the life of the program. An id
// outside the table gives null, which callers must check because a card's format can be set to an
// unlisted value through orv_aja_sim_set_current_format.
const SimFormat* find_format(uint32_t id)
{
    for (const SimFormat& f : kFormats) {
        if (f.id == id) {
            return &f;
        }
    }
    return nullptr;
}

// v210 rows are built from blocks of 48 pixels in 128 bytes, so a partial block is rounded up:
// 1920 pixels give 40 blocks and 5120 bytes, 1280 give 27 blocks and 3456 bytes.
uint32_t v210_row_bytes(int32_t width)
{
    return uint32_t((width + 47) / 48 * 128);
}

// ring_init accepts only this depth, ring_transfer refuses a frame once this many are queued, and
// the active index wraps at it.
constexpr uint32_t kRingSize = 12;
constexpr uint32_t kFrameBuffers = 16;
constexpr uint32_t kInitialTaskMode = 1;
// Slots that always exist, each with its own ticker. Hardware::device_count decides how many of
// them can be opened.
constexpr int kMaxDevices = 4;

// One queued ring entry, owned by the ring from ring_transfer until tick() takes it out. A warm-up
// entry occupies a slot and counts as processed when played, but is not recorded.
struct Pending {
    sim::RecordedFrame frame;
    std::vector<int32_t> audio;
    bool warm_up = false;
};

// State of one card slot, shared by the SimCard objects opened on that index and guarded by
// Hardware::lock. The initial values describe the first card; reset() overrides them for the
// second.
struct Device {
    // What the card is.
    std::string display_name;
    std::string model_name;
    uint32_t device_id = 0;
    // Zero means the card has no serial number, and identity() then leaves the serial text unset.
    uint64_t serial = 0;
    bool anc_inserter = true;
    uint32_t max_audio = 16;
    uint32_t video_outputs = 2;
    uint32_t video_inputs = 2;
    uint32_t hdmi_outputs = 1;

    // Its state.
    uint32_t task_mode = kInitialTaskMode;
    // Id of the process holding the card; 0 means free.
    int32_t claimed_by = 0;
    bool channel1_enabled = false;
    uint32_t format = kFormatUnknown;
    bool interrupt = false;
    bool routed = false;
    // 0 means no audio: ring_transfer then stores no samples and skips the division by this count.
    uint32_t buffer_channels = 0;
    // Set by ring_init and cleared by ring_stop. Transfers and ring_start need it, so frames can
    // be queued before the ring runs.
    bool ring_ready = false;
    bool ring_running = false;
    uint32_t options = 0;
    std::deque<Pending> ring;
    uint32_t processed = 0;
    uint32_t dropped = 0;
    // Ring index of the frame last played, or -1 until the first one after ring_init.
    int32_t active = -1;
    // Counts each tick, whether or not the ring runs. Waiting threads compare it with the count
    // they last saw.
    uint64_t vbi = 0;
    uint64_t on_air = 0; // vertical interrupts while the ring ran
    // Counts only untagged warm-up transfers; tagged frames leave it alone.
    uint64_t transfers_since_claim = 0;
    // Sample frames, that is samples per channel, summed over the warm-up transfers since the
    // claim.
    uint64_t warmup_audio = 0;
    // Value of transfers_since_claim when the ring was last started, which shows how much warm-up
    // came before the start.
    uint64_t started_after = 0;
    uint32_t field2_line = 0;
    // Step handshake: the completion side polled after the last tick and then
    // waited again.
    bool polled_since_tick = true;
    // False from a tick with a running ring until the completion side has finished with that tick.
    // orv_aja_sim_step waits for it.
    bool handled_since_tick = true;

    std::unique_ptr<sim::Ticker> ticker;
};

// The state behind the simulated cards. tick() signals vbi for threads waiting on an interrupt;
// handled runs the other way and tells orv_aja_sim_step that a tick has been dealt with. The
// tickers' callbacks hold a pointer to this object, so it must not be copied or moved.
struct Hardware {
    std::mutex lock;
    std::condition_variable vbi;
    std::condition_variable handled;
    int32_t device_count = 2;
    std::array<Device, kMaxDevices> devices;
    sim::ClockMode clock;
    sim::Failures failures;
    sim::Recording recording;

    Hardware() { reset(); }
    // The clock threads stop before the state they tick goes away.
    ~Hardware()
    {
        // No null check is needed, since the constructor's reset() gives every slot a ticker.
        for (auto& d : devices) {
            d.ticker->halt();
        }
    }
    Hardware(const Hardware&) = delete;
    Hardware& operator=(const Hardware&) = delete;
    void reset();
    void tick(int index);
};

// Declared early because SimDriver::open uses it ahead of its definition.
Hardware& hardware();

// Puts the slots, clock, failure rules and recording back to their starting state. The environment
// is read again each time, so a changed variable takes effect at the next reset.
void Hardware::reset()
{
    for (int i = 0; i < kMaxDevices; ++i) {
        Device& d = devices[size_t(i)];
        // The ticker must stop before the slot is overwritten, because tick() changes the same
        // Device. It is null only on the first call, from the constructor.
        if (d.ticker) {
            d.ticker->halt();
        }
        d = Device{};
        d.display_name = "Simulated SDI card " + std::to_string(i + 1);
        d.model_name = i == 0 ? "Simulated card, 2 SDI out, HDMI" : "Simulated card, 1 SDI out";
        d.device_id = 0x5100 + uint32_t(i);
        d.serial = i == 0 ? 0x1A2B3C4Dull : 0;
        // The second card is deliberately the poorer one: no ancillary inserter, 8 audio channels,
        // one output, no inputs and no HDMI, so callers' capability checks have something to
        // refuse.
        if (i == 1) {
            d.anc_inserter = false;
            d.max_audio = 8;
            d.video_outputs = 1;
            d.video_inputs = 0;
            d.hdmi_outputs = 0;
        }
        // The index is captured by value, as the callback outlives the loop variable.
        d.ticker = std::make_unique<sim::Ticker>([this, i] { tick(i); });
    }
    device_count = 2;
    clock = sim::clock_from_environment();
    failures.clear();
    if (const char* rules = std::getenv("ORV_SIM_FAIL")) {
        static constexpr std::pair<std::string_view, uint32_t> kNames[] = {
            {"open", ORV_SIM_OP_AJA_OPEN},
            {"claim", ORV_SIM_OP_AJA_CLAIM},
            {"set_format", ORV_SIM_OP_AJA_SET_FORMAT},
            {"frame_format", ORV_SIM_OP_AJA_FRAME_FORMAT},
            {"dma", ORV_SIM_OP_AJA_DMA},
            {"route", ORV_SIM_OP_AJA_ROUTE},
            {"init", ORV_SIM_OP_AJA_INIT},
            {"start", ORV_SIM_OP_AJA_START},
            {"transfer", ORV_SIM_OP_AJA_TRANSFER},
            {"encode", ORV_SIM_OP_AJA_ENCODE},
        };
        // Maps the names used in the variable's rules to the operation codes that the card methods
        // pass to should_fail.
        failures.parse(rules, kNames);
    }
    recording.reset();
    const char* dir = std::getenv("ORV_SIM_RECORD_DIR");
    recording.set_stream_dir(dir != nullptr ? std::optional<std::string>(dir) : std::nullopt);
}

// Decoded RP188 slot.
OrvSimTimecode decode_rp188(const Rp188& v, bool family25)
{
    OrvSimTimecode tc{};
    // All ones in both words stands for an empty slot; the zeroed result then has present == 0.
    if (v.low == 0xFFFFFFFF && v.high == 0xFFFFFFFF) {
        return tc;
    }
    tc.present = 1;
    // Digits are binary coded decimal, with units and tens in separate groups. A low word ending
    // in 0x609 has units 9, tens 2 and bit 10 set: frame 29 with the drop-frame flag.
    tc.frames = uint8_t((v.low & 0xF) + ((v.low >> 8) & 0x3) * 10);
    tc.drop_frame = (v.low >> 10) & 1;
    tc.seconds = uint8_t(((v.low >> 16) & 0xF) + ((v.low >> 24) & 0x7) * 10);
    tc.minutes = uint8_t((v.high & 0xF) + ((v.high >> 8) & 0x7) * 10);
    tc.hours = uint8_t(((v.high >> 16) & 0xF) + ((v.high >> 24) & 0x3) * 10);
    // The field mark sits in bit 27 of the low word, but in the 25 and 50 fps family it is in bit
    // 27 of the high word.
    tc.field_mark = ((family25 ? v.high : v.low) >> 27) & 1;
    tc.low_word = v.low;
    tc.high_word = v.high;
    return tc;
}

// Packets as the simulated ancillary encoder lays them into a field buffer:
// line (16-bit little-endian), DID, SDID, data count, user data words; a
// line of 0 ends the list.
bool encode_field(std::span<const AncPacket> packets, std::span<uint8_t> out,
                  bool (*wanted)(uint32_t, uint32_t), uint32_t field2_line)
{
    size_t at = 0;
    for (const AncPacket& p : packets) {
        // Filtering comes before validation, so a packet meant for the other field cannot make
        // this one fail.
        if (!wanted(p.line, field2_line)) {
            continue;
        }
        if (p.payload.size() > 255 || p.line == 0 || p.line > 0xFFFF ||
            at + 5 + p.payload.size() + 2 > out.size()) {
            return false;
        }
        out[at++] = uint8_t(p.line);
        out[at++] = uint8_t(p.line >> 8);
        out[at++] = p.did;
        out[at++] = p.sdid;
        out[at++] = uint8_t(p.payload.size());
        std::copy(p.payload.begin(), p.payload.end(), out.begin() + std::ptrdiff_t(at));
        at += p.payload.size();
    }
    // After any packet there is room, thanks to the check above. The test matters for a buffer
    // under 2 bytes with nothing written to it.
    if (at + 2 <= out.size()) {
        out[at] = 0;
        out[at + 1] = 0;
    }
    return true;
}

// Reads back the layout written by encode_field and appends to the frame, so calling it for field
// 1 and then field 2 keeps the packets in field order. It stops quietly at a zero line or at a
// packet that would run past the buffer.
void decode_field(std::span<const uint8_t> in, sim::RecordedFrame& frame)
{
    size_t at = 0;
    while (at + 5 <= in.size()) {
        const uint32_t line = uint32_t(in[at]) | uint32_t(in[at + 1]) << 8;
        if (line == 0) {
            return;
        }
        const size_t n = in[at + 4];
        if (at + 5 + n > in.size()) {
            return;
        }
        // payloads and anc grow in step, one entry each per packet. tick() pairs them by index to
        // fill in the payload pointers, which stay null here because the list may still grow.
        frame.payloads.emplace_back(in.begin() + std::ptrdiff_t(at + 5),
                                    in.begin() + std::ptrdiff_t(at + 5 + n));
        frame.anc.push_back(AncItem{.did = in[at + 2],
                                    .sdid = in[at + 3],
                                    .line = line,
                                    .payload = nullptr,
                                    .payload_len = uint32_t(n)});
        at += 5 + n;
    }
}

// One vertical interrupt of one card, called by its ticker. It takes the lock itself, so the
// caller must not hold it.
void Hardware::tick(int index)
{
    {
        std::lock_guard guard(lock);
        Device& d = devices[size_t(index)];
        ++d.vbi;
        // A status poll made before this tick must not count as handling it.
        d.polled_since_tick = false;
        // With the ring stopped nobody has to answer the tick, so it counts as handled at once.
        d.handled_since_tick = !d.ring_running;
        if (d.ring_running) {
            // Numbers start at 0 and an interrupt without a frame uses one up too, so a drop shows
            // as a gap between recorded frames: 0, 1, 3 means nothing was queued at 2.
            const uint64_t on_air = d.on_air++;
            if (d.ring.empty()) {
                ++d.dropped;
                recording.count_drop();
            } else {
                Pending p = std::move(d.ring.front());
                d.ring.pop_front();
                ++d.processed;
                // Starts at -1, so the first frame gives 0; after 11 it wraps back to 0.
                d.active = int32_t((uint32_t(d.active + 1)) % kRingSize);
                if (!p.warm_up) {
                    p.frame.view.on_air = on_air;
                    for (size_t i = 0; i < p.frame.anc.size(); ++i) {
                        p.frame.anc[i].payload = p.frame.payloads[i].data();
                    }
                    recording.add(std::move(p.frame), p.audio, d.buffer_channels);
                }
            }
        }
    }
    // Sent after the lock is released, so woken threads can take it. The cards share this
    // condition variable, and each waiter checks its own card's counter.
    vbi.notify_all();
}

// Last interrupt count seen, per thread and per card, so that one thread's wait does not use up a
// tick another thread is waiting for.
thread_local std::array<uint64_t, kMaxDevices> seen_vbi{};

// A thin handle: everything that changes lives in Hardware, so handles opened on the same index
// see the same card and destroying one leaves the card's state as it is.
class SimCard final : public Card {
public:
    SimCard(Hardware& hw, int index) : hw_(hw), index_(index) {}

    bool ready() override { return true; }
    bool capability(uint32_t id) override
    {
        std::lock_guard guard(hw_.lock);
        switch (id) {
        case kCapCustomAncInserter: return dev().anc_inserter;
        case kCapPlayback: return true;
        case kCapMultiFormat: return true;
        case kCapBidirectionalSdi: return index_ == 0;
        default: return false;
        }
    }
    uint32_t numeric_capability(uint32_t id) override
    {
        std::lock_guard guard(hw_.lock);
        switch (id) {
        case kNumMaxAudioChannels: return dev().max_audio;
        case kNumAudioSystems: return 1;
        case kNumFrameStores: return 2;
        case kNumHdmiOutputs: return dev().hdmi_outputs;
        case kNumVideoInputs: return dev().video_inputs;
        case kNumVideoOutputs: return dev().video_outputs;
        default: return 0;
        }
    }
    std::vector<uint32_t> video_formats() override
    {
        std::vector<uint32_t> ids;
        for (const SimFormat& f : kFormats) {
            ids.push_back(f.id);
        }
        return ids;
    }
    bool has_yuv10_frame_buffers() override { return true; }
    Identity identity() override
    {
        std::lock_guard guard(hw_.lock);
        Identity id;
        id.device_id = dev().device_id;
        id.serial_number = dev().serial;
        id.display_name = dev().display_name;
        id.model_name = dev().model_name;
        id.device_id_name = dev().display_name;
        // The text uses the decimal value, so the first card reports "SIM439041101".
        if (dev().serial != 0) {
            id.serial_text = "SIM" + std::to_string(dev().serial);
        }
        id.driver_version = "simulated 1.0";
        return id;
    }
    std::optional<FormatDetails> format_details(uint32_t format) override
    {
        const SimFormat* f = find_format(format);
        if (f == nullptr) {
            return std::nullopt;
        }
        return FormatDetails{
            f->width, f->height, f->num, f->den, f->progressive_picture, f->progressive_transport,
            f->psf,   f->name};
    }
    Raster yuv10_raster(uint32_t format) override
    {
        const SimFormat* f = find_format(format);
        if (f == nullptr) {
            return {};
        }
        // Height comes before width here: format 6 gives 1080, 1920, 5120 bytes per row.
        return Raster{uint32_t(f->height), uint32_t(f->width), v210_row_bytes(f->width), 1};
    }

    std::optional<uint32_t> task_mode() override
    {
        std::lock_guard guard(hw_.lock);
        return dev().task_mode;
    }
    void set_task_mode(uint32_t mode) override
    {
        std::lock_guard guard(hw_.lock);
        dev().task_mode = mode;
    }
    // Succeeds on a free card or one already held by the same process. A repeated claim also
    // restarts the warm-up counters, while the ring and the format are left alone.
    bool acquire(uint32_t, int32_t process) override
    {
        if (hw_.failures.should_fail(ORV_SIM_OP_AJA_CLAIM)) {
            return false;
        }
        std::lock_guard guard(hw_.lock);
        if (dev().claimed_by != 0 && dev().claimed_by != process) {
            return false;
        }
        dev().claimed_by = process;
        dev().transfers_since_claim = 0;
        dev().warmup_audio = 0;
        dev().started_after = 0;
        return true;
    }
    void release(uint32_t, int32_t process) override
    {
        std::lock_guard guard(hw_.lock);
        // A release by a process that does not hold the card is ignored.
        if (dev().claimed_by == process) {
            dev().claimed_by = 0;
        }
    }

    void set_multi_format(bool) override {}
    void use_channel1_for_output() override
    {
        std::lock_guard guard(hw_.lock);
        dev().channel1_enabled = true;
    }
    void vanc_off() override {}
    std::optional<uint32_t> channel1_format() override
    {
        std::lock_guard guard(hw_.lock);
        return dev().format;
    }
    bool set_channel1_format(uint32_t format) override
    {
        // An unknown id is refused and the previous format stays in place.
        if (hw_.failures.should_fail(ORV_SIM_OP_AJA_SET_FORMAT) || find_format(format) == nullptr) {
            return false;
        }
        std::lock_guard guard(hw_.lock);
        dev().format = format;
        return true;
    }
    bool set_channel1_yuv10() override { return !hw_.failures.should_fail(ORV_SIM_OP_AJA_FRAME_FORMAT); }
    void free_run_reference() override {}
    // Starts or halts the card's clock. The period is worked out here from the current format, so
    // a later format change does not alter a running clock until this is called again.
    void enable_output_interrupt(bool on) override
    {
        sim::Ticker* ticker = nullptr;
        std::chrono::nanoseconds period{};
        sim::ClockMode mode;
        {
            std::lock_guard guard(hw_.lock);
            dev().interrupt = on;
            ticker = dev().ticker.get();
            const SimFormat* f = find_format(dev().format);
            // One tick per whole frame: 25/1 gives 40,000,000 ns and 30000/1001 gives 33,366,666
            // ns after truncation. An unknown format falls back to about 29.97 fps.
            period = std::chrono::nanoseconds(f == nullptr ? 33'366'667 : int64_t(1e9 * f->den / f->num));
            mode = hw_.clock;
        }
        // Done after the lock is released, because tick() needs the same lock on the clock's side.
        if (on) {
            ticker->run(period, mode);
        } else {
            ticker->halt();
        }
    }
    void clear_routing() override
    {
        std::lock_guard guard(hw_.lock);
        dev().routed = false;
    }
    void sdi1_transmit() override {}
    void set_sdi1_standard(uint32_t) override {}
    uint32_t frame_buffer_count() override { return kFrameBuffers; }
    bool dma_write_frame(uint32_t, std::span<const uint8_t>) override
    {
        return !hw_.failures.should_fail(ORV_SIM_OP_AJA_DMA);
    }
    void show_frame(uint32_t) override {}
    bool route_frame_store1_to_sdi1() override
    {
        if (hw_.failures.should_fail(ORV_SIM_OP_AJA_ROUTE)) {
            return false;
        }
        std::lock_guard guard(hw_.lock);
        dev().routed = true;
        return true;
    }
    bool route_frame_store1_to_hdmi1() override { return true; }
    void configure_audio(uint32_t buffer_channels, bool) override
    {
        std::lock_guard guard(hw_.lock);
        dev().buffer_channels = buffer_channels;
    }
    void disable_channel1() override
    {
        std::lock_guard guard(hw_.lock);
        dev().channel1_enabled = false;
    }
    // Returns true when the card has ticked since this thread last looked, false on timeout. It
    // also closes the handshake with orv_aja_sim_step.
    bool wait_output_interrupt() override
    {
        std::unique_lock guard(hw_.lock);
        Device& d = dev();
        // Coming back to wait after a ring_status call made since the tick shows that the caller
        // has finished that tick's work, so the stepping thread may go on.
        if (d.polled_since_tick && !d.handled_since_tick) {
            d.handled_since_tick = true;
            hw_.handled.notify_all();
        }
        uint64_t& seen = seen_vbi[size_t(index_)];
        const auto timeout = hw_.clock.realtime ? 100ms : 20ms;
        // The wait gives up the lock, which lets tick() advance the counter.
        const bool ticked = hw_.vbi.wait_for(guard, timeout, [&] { return d.vbi > seen; });
        if (ticked) {
            // Catches up with the current count, so missed ticks merge into one: with 4 seen and 7
            // counted, this call returns at once and the next waits for 8.
            seen = d.vbi;
        }
        return ticked;
    }

    // Discards the queued frames without recording them. The processed and dropped counts stay
    // readable until the next ring_init.
    void ring_stop() override
    {
        std::lock_guard guard(hw_.lock);
        dev().ring_running = false;
        dev().ring_ready = false;
        dev().ring.clear();
        // orv_aja_sim_step may be waiting for a tick to be handled; a stopped ring also ends that
        // wait.
        hw_.handled.notify_all();
    }
    // Empties the ring and restarts its counters, leaving it ready but not running. on_air is not
    // restarted, so air numbers carry on when the ring is set up again.
    bool ring_init(uint32_t frames, bool audio, uint32_t options) override
    {
        if (hw_.failures.should_fail(ORV_SIM_OP_AJA_INIT) || frames != kRingSize) {
            return false;
        }
        std::lock_guard guard(hw_.lock);
        Device& d = dev();
        d.ring_ready = true;
        d.ring_running = false;
        d.options = options;
        d.ring.clear();
        d.processed = 0;
        d.dropped = 0;
        d.active = -1;
        // With audio, the channel count from configure_audio is kept, so that call has to come
        // first.
        if (!audio) {
            d.buffer_channels = 0;
        }
        return true;
    }
    bool ring_start() override
    {
        if (hw_.failures.should_fail(ORV_SIM_OP_AJA_START)) {
            return false;
        }
        std::lock_guard guard(hw_.lock);
        // Needs a ring_init since the last ring_stop. An empty ring may start; its ticks then
        // count as drops until a frame arrives.
        if (!dev().ring_ready) {
            return false;
        }
        dev().ring_running = true;
        dev().started_after = dev().transfers_since_claim;
        return true;
    }
    std::optional<RingStatus> ring_status() override
    {
        std::lock_guard guard(hw_.lock);
        const Device& d = dev();
        // Reading the status has this side effect: it is the first half of the handshake that
        // wait_output_interrupt completes.
        dev().polled_since_tick = true;
        return RingStatus{0,         int32_t(kRingSize) - 1, d.active, !d.ring_ready, d.processed,
                          d.dropped, uint32_t(d.ring.size())};
    }
    // Queues a copy of the transfer, so the caller may reuse its buffers on return. Fails without
    // touching the ring when the ring is not ready or already holds 12 frames.
    bool ring_transfer(const Transfer& t) override
    {
        if (hw_.failures.should_fail(ORV_SIM_OP_AJA_TRANSFER)) {
            return false;
        }
        std::lock_guard guard(hw_.lock);
        Device& d = dev();
        if (!d.ring_ready || d.ring.size() >= kRingSize) {
            return false;
        }
        const SimFormat* f = find_format(d.format);
        Pending p;
        // A transfer without a tag is warm-up: it is counted, but its picture, ancillary data,
        // timecode and samples are not stored.
        p.warm_up = !t.tag.has_value();
        if (p.warm_up) {
            ++d.transfers_since_claim;
            // Bytes to samples to sample frames: 122,880 bytes on 16 channels are 30,720 samples,
            // or 1920 sample frames.
            d.warmup_audio += d.buffer_channels == 0 ? 0 : t.audio.size() / 4 / d.buffer_channels;
        }
        p.frame.view.token = t.tag.value_or(0);
        p.frame.view.frame_index = p.frame.view.token;
        p.frame.view.width = f != nullptr ? f->width : 0;
        p.frame.view.height = f != nullptr ? f->height : 0;
        p.frame.view.row_bytes = f != nullptr ? int32_t(v210_row_bytes(f->width)) : 0;
        if (!p.warm_up) {
            p.frame.video.assign(t.video.begin(), t.video.end());
            // Ancillary data and timecode are recorded only if ring_init was given the matching
            // option, whatever the transfer carries.
            if ((d.options & kRingOptionAnc) != 0) {
                decode_field(t.anc_field1, p.frame);
                decode_field(t.anc_field2, p.frame);
            }
            if ((d.options & kRingOptionRp188) != 0 && f != nullptr) {
                record_timecode(t, *f, p.frame.view);
            }
            if (d.buffer_channels != 0) {
                // The bytes are read as 32-bit samples, so the buffer must be aligned for int32_t;
                // a trailing partial sample is left out.
                const auto* samples = reinterpret_cast<const int32_t*>(t.audio.data());
                p.audio.assign(samples, samples + t.audio.size() / 4);
            }
        }
        d.ring.push_back(std::move(p));
        return true;
    }

    bool encode_anc(std::span<const AncPacket> packets, std::span<uint8_t> field1, std::span<uint8_t> field2,
                    bool progressive, uint32_t field2_line) override
    {
        if (hw_.failures.should_fail(ORV_SIM_OP_AJA_ENCODE)) {
            return false;
        }
        {
            std::lock_guard guard(hw_.lock);
            dev().field2_line = progressive ? 0 : field2_line;
        }
        // Without a second field, every packet goes into the first buffer whatever its line.
        if (progressive || field2.empty()) {
            return encode_field(
                packets, field1, [](uint32_t, uint32_t) { return true; }, 0);
        }
        return encode_field(
                   packets, field1, [](uint32_t line, uint32_t f2) { return line < f2; }, field2_line) &&
               encode_field(
                   packets, field2, [](uint32_t line, uint32_t f2) { return line >= f2; }, field2_line);
    }

private:
    // The caller must hold hw_.lock while it uses the reference.
    Device& dev() { return hw_.devices[size_t(index_)]; }

    static void record_timecode(const Transfer& t, const SimFormat& f, OrvSimFrame& view)
    {
        // Rounds to the nearest whole rate, so 30000/1001 becomes 30 and 24000/1001 becomes 24.
        // Only 25 and 50 use the other field mark position.
        const uint32_t rounded = (f.num + f.den / 2) / f.den;
        const bool family25 = rounded == 25 || rounded == 50;
        // True above 30.5 fps, compared in integers: 50/1 and 60000/1001 qualify, 30000/1001 does
        // not.
        const bool hfr = f.num > 30 * f.den + f.den / 2;
        view.timecode[ORV_SIM_TC_VITC1] = decode_rp188(t.timecodes[kSlotSdi1Vitc], family25);
        view.timecode[ORV_SIM_TC_VITC2] = decode_rp188(t.timecodes[kSlotSdi1Vitc2], family25);
        view.timecode[ORV_SIM_TC_LTC] = decode_rp188(t.timecodes[kSlotSdi1Ltc], family25);
        const OrvSimTimecode& tc = view.timecode[ORV_SIM_TC_VITC1];
        if (tc.present != 0) {
            // At high rates the timecode counts pairs of frames and the field mark tells the two
            // apart: frame 12 with the mark set is frame 25. The text is made from this slot alone
            // and is left untouched when the slot is empty.
            const uint32_t frame = hfr ? tc.frames * 2u + tc.field_mark : tc.frames;
            const std::string text =
                sim::timecode_text(tc.hours, tc.minutes, tc.seconds, frame, tc.drop_frame != 0);
            std::snprintf(view.timecode_text, sizeof view.timecode_text, "%s", text.c_str());
        }
    }

    Hardware& hw_;
    int index_;
};

class SimDriver final : public Driver {
public:
    std::string version() override { return "simulated card (test build)"; }
    // Hands out a handle without claiming the card; acquire() does that. Null means a forced
    // failure or an index outside the current device count.
    std::unique_ptr<Card> open(int32_t index) override
    {
        Hardware& hw = hardware();
        if (hw.failures.should_fail(ORV_SIM_OP_AJA_OPEN)) {
            return nullptr;
        }
        std::lock_guard guard(hw.lock);
        if (index < 0 || index >= hw.device_count) {
            return nullptr;
        }
        return std::make_unique<SimCard>(hw, index);
    }
};

// Built on first use, which is also when the environment is first read.
Hardware& hardware()
{
    static Hardware instance;
    return instance;
}

// Checks against the slot limit rather than device_count, so tests can prepare or inspect a card
// that is not offered at the moment. It takes no lock; callers that touch guarded state do.
Device* device_at(int32_t index)
{
    Hardware& hw = hardware();
    return index >= 0 && index < kMaxDevices ? &hw.devices[size_t(index)] : nullptr;
}

} // namespace

Driver& driver()
{
    static SimDriver instance;
    return instance;
}

} // namespace orv::aja

using namespace orv::aja;

extern "C" {

ORV_SIM_API void orv_aja_sim_reset(void)
{
    hardware().reset();
}

// A speed that is not above zero becomes 1.0. A clock already running keeps its mode until the
// output interrupt is enabled again, as the mode is handed over at that point.
ORV_SIM_API void orv_aja_sim_set_clock(int32_t realtime, double speed)
{
    std::lock_guard guard(hardware().lock);
    hardware().clock = orv::sim::ClockMode{realtime != 0, speed > 0 ? speed : 1.0};
}

// Advances the active clocks one frame at a time and lets the completion side catch up after each,
// so a stepped test does not outrun the code it drives.
ORV_SIM_API void orv_aja_sim_step(uint32_t frames)
{
    Hardware& hw = hardware();
    for (uint32_t k = 0; k < frames; ++k) {
        for (int i = 0; i < kMaxDevices; ++i) {
            if (hw.devices[size_t(i)].ticker->active()) {
                hw.devices[size_t(i)].ticker->step();
            }
        }
        std::unique_lock guard(hw.lock);
        // The lock is taken only after the ticks, which need it themselves. The two-second limit
        // keeps a test from hanging when no thread answers; stepping then simply continues.
        hw.handled.wait_for(guard, std::chrono::seconds(2), [&] {
            return std::all_of(hw.devices.begin(), hw.devices.end(),
                               [](const Device& d) { return d.handled_since_tick || !d.ring_running; });
        });
    }
}

ORV_SIM_API void orv_aja_sim_fail(uint32_t op, uint32_t after, uint32_t times)
{
    hardware().failures.set(op, after, times);
}

ORV_SIM_API void orv_aja_sim_set_device_count(int32_t count)
{
    std::lock_guard guard(hardware().lock);
    // 0 makes every open fail; values above 4 are cut to the number of slots.
    hardware().device_count = std::clamp(count, 0, kMaxDevices);
}

ORV_SIM_API void orv_aja_sim_set_device_name(int32_t index, const char* name)
{
    std::lock_guard guard(hardware().lock);
    if (Device* d = device_at(index); d != nullptr && name != nullptr) {
        d->display_name = name;
    }
}

// Sets the format without checking it against the table, so a test can present a card left in a
// mode the simulation does not know.
ORV_SIM_API void orv_aja_sim_set_current_format(int32_t index, uint32_t format)
{
    std::lock_guard guard(hardware().lock);
    if (Device* d = device_at(index)) {
        d->format = format;
    }
}

ORV_SIM_API int32_t orv_aja_sim_device_state(int32_t index, OrvSimDeviceState* state)
{
    std::lock_guard guard(hardware().lock);
    Device* d = device_at(index);
    // On a bad index or null pointer the result is -1 and nothing is written.
    if (d == nullptr || state == nullptr) {
        return -1;
    }
    *state = OrvSimDeviceState{};
    state->claimed = d->claimed_by != 0 ? 1 : 0;
    state->task_mode = d->task_mode;
    // Opening a handle leaves no trace in the card's state, so the claim stands in for it.
    state->opened = state->claimed;
    state->video_enabled = d->channel1_enabled ? 1 : 0;
    state->audio_enabled = d->buffer_channels != 0 ? 1 : 0;
    state->callback_set = d->interrupt ? 1 : 0;
    state->playing = d->ring_running ? 1 : 0;
    state->current_format = d->format;
    state->warmup_frames = d->transfers_since_claim;
    state->warmup_audio = d->warmup_audio;
    state->started_after = d->started_after;
    state->field2_line = d->field2_line;
    return 0;
}

ORV_SIM_API int32_t orv_aja_sim_frame_count(void)
{
    return hardware().recording.frame_count();
}

ORV_SIM_API int32_t orv_aja_sim_frame(int32_t i, OrvSimFrame* frame)
{
    return orv::sim::frame_into(hardware().recording, i, frame);
}

ORV_SIM_API const int32_t* orv_aja_sim_audio(uint64_t* sample_frames, uint32_t* channels)
{
    return orv::sim::audio_into(hardware().recording, sample_frames, channels);
}

// Counted across the cards in the shared recording, and not cleared by ring_init, unlike the
// per-card count in ring_status.
ORV_SIM_API uint64_t orv_aja_sim_dropped(void)
{
    return hardware().recording.dropped();
}

ORV_SIM_API int32_t orv_aja_sim_write_recording(const char* dir)
{
    return orv::sim::write_into(hardware().recording, dir);
}

} // extern "C"
