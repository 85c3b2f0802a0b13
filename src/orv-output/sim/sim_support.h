// Pieces shared by the two simulated cards: the clock, failures on demand,
// and the recording of what went on air.
#pragma once

#include "orv-output/orv_sim.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orv::sim {

// How the simulated clock moves: by explicit steps, or with wall-clock time
// scaled by `speed`.
struct ClockMode {
    bool realtime = true;
    double speed = 1.0;
};

// A periodic source of frame ticks (one per simulated output). In real time
// it ticks on its own thread; with a manual clock step() ticks it on the
// caller's thread. halt() must not be called while holding a lock that the
// tick function takes.
class Ticker {
public:
    explicit Ticker(std::function<void()> tick) : tick_(std::move(tick)) {}
    ~Ticker() { halt(); }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

    void run(std::chrono::nanoseconds period, const ClockMode& mode);
    void halt();
    bool active() const { return active_; }
    void step();

private:
    std::function<void()> tick_;
    std::atomic<bool> active_{false};
    std::mutex step_lock_;
    std::thread thread_;
    std::mutex wake_lock_;
    std::condition_variable wake_;
    bool halting_ = false;
};

// Failures on demand: an operation succeeds `after` times and then fails
// `times` times (0: for ever).
class Failures {
public:
    void set(uint32_t op, uint32_t after, uint32_t times);
    void clear();
    bool should_fail(uint32_t op);
    // Reads "name@N[+K],..." with the given names of operations.
    void parse(std::string_view rules, std::span<const std::pair<std::string_view, uint32_t>> names);

private:
    struct Rule {
        uint32_t op;
        uint32_t after;
        uint32_t times;
        uint32_t calls = 0;
    };
    std::mutex lock_;
    std::vector<Rule> rules_;
};

// One recorded picture with the storage its OrvSimFrame points into.
struct RecordedFrame {
    OrvSimFrame view{};
    std::vector<uint8_t> video;
    std::vector<AncItem> anc;
    std::vector<std::vector<uint8_t>> payloads;
};

// What a simulated card put on air. Frames are kept in memory (their video
// too, unless it streams to a folder) and appended to video.v210, audio.s32
// and frames.jsonl there when a record folder is set.
class Recording {
public:
    void reset();
    void set_stream_dir(std::optional<std::string> dir);
    // Takes the frame (its view's pointers are fixed here) and audio of
    // `channels` interleaved channels that went with it.
    void add(RecordedFrame frame, std::span<const int32_t> audio, uint32_t channels);
    // Audio on its own (DeckLink places it by position): fills gaps with zeros.
    void place_audio(uint64_t first, std::span<const int32_t> samples, uint32_t channels);
    void truncate_audio(uint64_t sample_frames);
    void count_drop() { ++dropped_; }

    int32_t frame_count();
    bool frame(int32_t i, OrvSimFrame& out);
    const int32_t* audio(uint64_t& frames, uint32_t& channels);
    uint64_t dropped() const { return dropped_; }
    uint64_t audio_end();
    int32_t write(const std::string& dir);

private:
    std::mutex lock_;
    std::vector<RecordedFrame> frames_;
    std::vector<int32_t> audio_;
    uint32_t channels_ = 0;
    std::atomic<uint64_t> dropped_{0};
    std::optional<std::string> stream_dir_;
    bool streaming_started_ = false;
    uint64_t video_budget_ = 0; // bytes of pictures kept in memory at most
    uint64_t video_kept_ = 0;
};

// The C accessors of a recording, as both simulated libraries export them:
// -1 for a missing frame or output pointer or folder; null outputs of
// audio_into() are skipped.
inline int32_t frame_into(Recording& recording, int32_t i, OrvSimFrame* frame)
{
    return frame != nullptr && recording.frame(i, *frame) ? 0 : -1;
}
inline const int32_t* audio_into(Recording& recording, uint64_t* sample_frames, uint32_t* channels)
{
    uint64_t n = 0;
    uint32_t c = 0;
    const int32_t* data = recording.audio(n, c);
    if (sample_frames != nullptr) {
        *sample_frames = n;
    }
    if (channels != nullptr) {
        *channels = c;
    }
    return data;
}
inline int32_t write_into(Recording& recording, const char* dir)
{
    return dir == nullptr ? -1 : recording.write(dir);
}

// Reads ORV_SIM_CLOCK.
ClockMode clock_from_environment();
// "hh:mm:ss:ff" (';' before the frames for drop-frame timecode).
std::string timecode_text(uint32_t h, uint32_t m, uint32_t s, uint32_t f, bool drop);
uint64_t fnv1a(std::span<const uint8_t> bytes);
// One JSON line describing a recorded frame.
std::string frame_json(const OrvSimFrame& frame);

} // namespace orv::sim
