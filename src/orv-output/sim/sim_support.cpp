/*
 * Drives a tick function in real time or by hand, counts calls to decide which ones fail, and
 * stores pictures and audio for reading back or writing to disk. Ticker, Failures and Recording
 * are independent, and each guards its own state with its own mutexes. In Recording, add() and
 * place_audio() feed one interleaved sample buffer, whose channel count is fixed by the first
 * audio and kept until reset(). reset() also loads the memory budget, which is zero before that,
 * so it has to run before pictures can be kept in memory.
 */
#include "orv-output/sim/sim_support.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace orv::sim {

void Ticker::run(std::chrono::nanoseconds period, const ClockMode& mode)
{
    // An earlier thread has to be joined first: assigning to a std::thread that is still joinable
    // ends the program.
    halt();
    active_ = true;
    if (!mode.realtime) {
        return;
    }
    halting_ = false;
    // A 40 ms period at speed 2 gives a tick every 20 ms. The lower bounds prevent a division by
    // zero and an interval of zero, with which the deadline would never advance.
    const auto interval = std::chrono::nanoseconds(
        std::max<int64_t>(1, int64_t(double(period.count()) / std::max(mode.speed, 1e-3))));
    thread_ = std::thread([this, interval] {
        auto next = std::chrono::steady_clock::now() + interval;
        std::unique_lock wake(wake_lock_);
        // A timeout yields false and leads to a tick; a true result means halting_ was set and
        // ends the thread. The lock is released during the tick so that halt() can set the flag
        // meanwhile.
        while (!wake_.wait_until(wake, next, [this] { return halting_; })) {
            wake.unlock();
            step();
            wake.lock();
            // Counted from the previous deadline rather than from now, so delays don't add up;
            // after a slow tick the next ones follow without waiting until the clock has caught
            // up.
            next += interval;
        }
    });
}

void Ticker::halt()
{
    // Joining means that a tick in progress has finished when this returns. The tick function
    // itself must therefore not call it on the ticker's thread.
    if (thread_.joinable()) {
        {
            // Set under the lock that the waiting thread uses, or the notification could fall
            // between its check of the flag and its sleep and be lost.
            std::lock_guard guard(wake_lock_);
            halting_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    active_ = false;
}

void Ticker::step()
{
    // Keeps ticks from overlapping. The mutex is not recursive, so the tick function must not call
    // step().
    std::lock_guard guard(step_lock_);
    tick_();
}

void Failures::set(uint32_t op, uint32_t after, uint32_t times)
{
    std::lock_guard guard(lock_);
    // At most one rule per operation remains, which should_fail() relies on when it stops at the
    // first match. The new rule counts calls from zero again.
    std::erase_if(rules_, [op](const Rule& r) { return r.op == op; });
    rules_.push_back(Rule{op, after, times});
}

void Failures::clear()
{
    std::lock_guard guard(lock_);
    rules_.clear();
}

bool Failures::should_fail(uint32_t op)
{
    std::lock_guard guard(lock_);
    for (Rule& rule : rules_) {
        if (rule.op != op) {
            continue;
        }
        const uint32_t call = rule.calls++;
        // With after 2 and times 3, calls 0 and 1 succeed, 2 to 4 fail, and 5 onwards succeed. The
        // sum is taken in 64 bits so that large values don't wrap.
        return call >= rule.after && (rule.times == 0 || call < uint64_t{rule.after} + rule.times);
    }
    return false;
}

void Failures::parse(std::string_view rules, std::span<const std::pair<std::string_view, uint32_t>> names)
{
    while (!rules.empty()) {
        const size_t comma = rules.find(',');
        const std::string_view item = rules.substr(0, comma);
        rules = comma == std::string_view::npos ? std::string_view() : rules.substr(comma + 1);
        const size_t at = item.find('@');
        const std::string_view name = item.substr(0, at);
        unsigned after = 0;
        unsigned times = 0;
        if (at != std::string_view::npos) {
            const std::string rest(item.substr(at + 1));
            // "dma@3" leaves times at 0 and so fails for good after three successes; a bare "dma"
            // fails from the first call. The copy in `rest` supplies the terminating null that
            // sscanf needs.
            std::sscanf(rest.c_str(), "%u+%u", &after, &times);
        }
        // Unknown names are ignored without a message.
        for (const auto& [known, op] : names) {
            if (known == name) {
                set(op, after, times);
            }
        }
    }
}

// Pictures kept in memory at most, unless ORV_SIM_VIDEO_MEMORY_MB says otherwise.
constexpr uint64_t kDefaultVideoBudgetMb = 512;

// The stream folder stays set, but the next picture starts its files afresh. The budget is read
// from the environment each time; text that is not a number gives 0, so only hashes are kept.
void Recording::reset()
{
    std::lock_guard guard(lock_);
    frames_.clear();
    audio_.clear();
    channels_ = 0;
    dropped_ = 0;
    streaming_started_ = false;
    const char* budget = std::getenv("ORV_SIM_VIDEO_MEMORY_MB");
    video_budget_ = (budget != nullptr ? std::strtoull(budget, nullptr, 10) : kDefaultVideoBudgetMb) << 20;
    video_kept_ = 0;
}

void Recording::set_stream_dir(std::optional<std::string> dir)
{
    std::lock_guard guard(lock_);
    stream_dir_ = std::move(dir);
    streaming_started_ = false;
}

namespace {

void append_file(const std::string& dir, const char* name, const void* data, size_t size, bool truncate)
{
    std::ofstream file(std::filesystem::path(dir) / name,
                       std::ios::binary | (truncate ? std::ios::trunc : std::ios::app));
    file.write(static_cast<const char*>(data), std::streamsize(size));
}

} // namespace

void Recording::add(RecordedFrame frame, std::span<const int32_t> audio, uint32_t channels)
{
    std::lock_guard guard(lock_);
    // Has to come before the picture bytes are released below.
    frame.view.video_hash = fnv1a(frame.video);
    // Stays valid when the frame is moved into frames_ and when that vector grows, because moving
    // a vector keeps its heap buffer.
    frame.view.anc = frame.anc.empty() ? nullptr : frame.anc.data();
    frame.view.anc_count = uint32_t(frame.anc.size());
    if (channels != 0) {
        if (channels_ == 0) {
            channels_ = channels;
        }
        // Taken before the samples are appended: 3200 stored samples in 2 channels put this
        // picture's audio at sample frame 1600.
        frame.view.audio_first = audio_.size() / std::max<uint32_t>(channels_, 1);
        frame.view.audio_frames = uint32_t(audio.size() / channels);
        frame.view.channels = channels;
        audio_.insert(audio_.end(), audio.begin(), audio.end());
    }
    // Only the picture bytes leave memory when streaming; the audio stays in audio_ as well.
    if (stream_dir_) {
        const bool first = !streaming_started_;
        streaming_started_ = true;
        append_file(*stream_dir_, "video.v210", frame.video.data(), frame.video.size(), first);
        append_file(*stream_dir_, "audio.s32", audio.data(), audio.size_bytes(), first);
        const std::string line = frame_json(frame.view) + "\n";
        append_file(*stream_dir_, "frames.jsonl", line.data(), line.size(), first);
        frame.video = {};
        frame.video.shrink_to_fit();
    } else if (video_kept_ + frame.video.size() > video_budget_) {
        frame.video = {}; // over the budget: only the hash is kept
        frame.video.shrink_to_fit();
    } else {
        video_kept_ += frame.video.size();
    }
    // Set last, so that it is null for a picture whose bytes were just dropped.
    frame.view.video = frame.video.empty() ? nullptr : frame.video.data();
    frames_.push_back(std::move(frame));
}

void Recording::place_audio(uint64_t first, std::span<const int32_t> samples, uint32_t channels)
{
    std::lock_guard guard(lock_);
    if (channels == 0) {
        return;
    }
    if (channels_ == 0) {
        channels_ = channels;
    }
    // Position 100 in a 2-channel recording starts at sample 200. Samples already there are
    // overwritten.
    const size_t begin = size_t(first) * channels_;
    if (audio_.size() < begin + samples.size()) {
        audio_.resize(begin + samples.size(), 0);
    }
    std::copy(samples.begin(), samples.end(), audio_.begin() + std::ptrdiff_t(begin));
}

// Only ever shortens the audio; a position past the end changes nothing.
void Recording::truncate_audio(uint64_t sample_frames)
{
    std::lock_guard guard(lock_);
    const size_t size = size_t(sample_frames) * channels_;
    if (audio_.size() > size) {
        audio_.resize(size);
    }
}

uint64_t Recording::audio_end()
{
    std::lock_guard guard(lock_);
    return channels_ == 0 ? 0 : audio_.size() / channels_;
}

int32_t Recording::frame_count()
{
    std::lock_guard guard(lock_);
    return int32_t(frames_.size());
}

bool Recording::frame(int32_t i, OrvSimFrame& out)
{
    std::lock_guard guard(lock_);
    if (i < 0 || size_t(i) >= frames_.size()) {
        return false;
    }
    // Copies the view but not the data behind its pointers, which the recording still owns.
    out = frames_[size_t(i)].view;
    return true;
}

const int32_t* Recording::audio(uint64_t& frames, uint32_t& channels)
{
    std::lock_guard guard(lock_);
    channels = channels_;
    frames = channels_ == 0 ? 0 : audio_.size() / channels_;
    return audio_.empty() ? nullptr : audio_.data();
}

int32_t Recording::write(const std::string& dir)
{
    std::lock_guard guard(lock_);
    std::error_code ec;
    // An error here is not checked by itself; it shows when the files below cannot be opened.
    std::filesystem::create_directories(dir, ec);
    std::ofstream video(std::filesystem::path(dir) / "video.v210", std::ios::binary | std::ios::trunc);
    std::ofstream audio(std::filesystem::path(dir) / "audio.s32", std::ios::binary | std::ios::trunc);
    std::ofstream lines(std::filesystem::path(dir) / "frames.jsonl", std::ios::binary | std::ios::trunc);
    if (!video || !audio || !lines) {
        return -1;
    }
    for (const RecordedFrame& frame : frames_) {
        // A picture without kept bytes adds nothing here but still gets its line in frames.jsonl,
        // so line numbers need not match picture positions in video.v210.
        video.write(reinterpret_cast<const char*>(frame.video.data()), std::streamsize(frame.video.size()));
        lines << frame_json(frame.view) << '\n';
    }
    audio.write(reinterpret_cast<const char*>(audio_.data()), std::streamsize(audio_.size() * 4));
    return video && audio && lines ? 0 : -1;
}

ClockMode clock_from_environment()
{
    ClockMode mode;
    const char* text = std::getenv("ORV_SIM_CLOCK");
    if (text == nullptr) {
        return mode;
    }
    const std::string_view value(text);
    if (value == "manual") {
        mode.realtime = false;
    } else if (value.starts_with("realtime:")) {
        // Skips the nine characters of "realtime:". A speed that is not a number reads as 0 and is
        // raised to 0.001. Any other text leaves the default clock.
        mode.speed = std::max(std::atof(text + 9), 1e-3);
    }
    return mode;
}

std::string timecode_text(uint32_t h, uint32_t m, uint32_t s, uint32_t f, bool drop)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", h, m, s, drop ? ';' : ':', f);
    return text;
}

uint64_t fnv1a(std::span<const uint8_t> bytes)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const uint8_t b : bytes) {
        hash = (hash ^ b) * 0x100000001b3ull;
    }
    return hash;
}

// Leaves out the picture hash. Payload bytes become two hex digits each, so 0x0a 0xff gives
// "0aff".
std::string frame_json(const OrvSimFrame& frame)
{
    std::string json;
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "{\"on_air\":%" PRIu64 ",\"token\":%" PRIu64 ",\"frame\":%" PRIu64
                  ",\"width\":%d,\"height\":%d,"
                  "\"row_bytes\":%d,",
                  frame.on_air, frame.token, frame.frame_index, frame.width, frame.height, frame.row_bytes);
    json += buf;
    if (frame.timecode_text[0] != '\0') {
        json += "\"timecode\":\"";
        json += frame.timecode_text;
        json += "\",";
    } else {
        json += "\"timecode\":null,";
    }
    json += "\"anc\":[";
    for (uint32_t i = 0; i < frame.anc_count; ++i) {
        const AncItem& item = frame.anc[i];
        std::snprintf(buf, sizeof buf, "%s{\"did\":%u,\"sdid\":%u,\"line\":%u,\"data\":\"", i == 0 ? "" : ",",
                      item.did, item.sdid, item.line);
        json += buf;
        for (uint32_t b = 0; b < item.payload_len; ++b) {
            std::snprintf(buf, sizeof buf, "%02x", item.payload[b]);
            json += buf;
        }
        json += "\"}";
    }
    std::snprintf(buf, sizeof buf, "],\"audio_first\":%" PRIu64 ",\"audio_frames\":%u,\"channels\":%u}",
                  frame.audio_first, frame.audio_frames, frame.channels);
    json += buf;
    return json;
}

} // namespace orv::sim
