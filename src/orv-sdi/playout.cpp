/*
 * Runs the loop that feeds an SDI output, and gives the engine a handle to start, watch and stop
 * it. Each turn reads the stream time and lets next_step choose between skipping, sleeping and
 * pushing; push_frame then advances next_frame, which the following turn weighs against the stream
 * time. The output travels into the thread inside the PlayoutState and comes back through stop(),
 * so it has one holder at a time.
 */
#include "orv-sdi/playout.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace orv::sdi {

namespace {

/// How long the loop waits when the lead is full.
constexpr auto kLeadSleep = std::chrono::milliseconds(2);

} // namespace

std::optional<std::string> PlayoutShared::last_error() const
{
    std::lock_guard lock(error_lock_);
    return error_;
}

void PlayoutShared::set_error(std::string text)
{
    std::lock_guard lock(error_lock_);
    error_ = std::move(text);
}

std::vector<PushedFrame> PlayoutShared::pushed_log() const
{
    std::lock_guard lock(log_lock_);
    std::vector<PushedFrame> entries;
    entries.reserve(log_size_);
    // The oldest entry lies log_size_ slots behind the write slot. With 3 entries and log_next_ 3
    // that is slot 0; in a full log with log_next_ 5 it is slot 5, the next to be overwritten.
    const size_t first = (log_next_ + kPushedLogSize - log_size_) % kPushedLogSize;
    for (size_t k = 0; k < log_size_; ++k)
        entries.push_back(log_[(first + k) % kPushedLogSize]);
    return entries;
}

void PlayoutShared::log_pushed(const PushedFrame& entry)
{
    std::lock_guard lock(log_lock_);
    log_[log_next_] = entry;
    log_next_ = (log_next_ + 1) % kPushedLogSize;
    log_size_ = std::min(log_size_ + 1, kPushedLogSize);
}

StreamPosition::Reading StreamPosition::get() const
{
    std::lock_guard lock(lock_);
    return reading_;
}

void StreamPosition::set(Reading reading)
{
    std::lock_guard lock(lock_);
    reading_ = reading;
}

// The picture size is read from the member `output`, already moved into place, so `output` must
// stay declared before `frame`.
PlayoutState::PlayoutState(SdiOutput output_, uint32_t channels_, std::shared_ptr<PlayoutControl> control_)
    : output(std::move(output_)), frame(output.mode().width, output.mode().height), channels(channels_),
      control(std::move(control_))
{
}

PlayoutHandle& PlayoutHandle::operator=(PlayoutHandle&& other) noexcept
{
    if (this != &other) {
        // The old thread must end while shared_ still holds its own stop flag; replacing the
        // members first would leave it running with nothing to stop it.
        if (thread_.joinable())
            (void)stop();
        thread_ = std::move(other.thread_);
        shared_ = std::move(other.shared_);
        position_ = std::move(other.position_);
    }
    return *this;
}

PlayoutHandle::~PlayoutHandle()
{
    // A moved-from handle has a null shared_, which stop() dereferences, so joinable() is checked
    // first.
    if (thread_.joinable())
        (void)stop();
}

lum::Result<PlayoutHandle, lum::IoError> PlayoutHandle::spawn(PlayoutState state)
{
    PlayoutHandle handle;
    // Both shares are taken before the state is moved away, which would leave these pointers null.
    handle.shared_ = state.shared;
    handle.position_ = state.position;
    // std::function needs a copyable body: the state travels behind a pointer.
    auto owned = std::make_shared<PlayoutState>(std::move(state));
    handle.thread_ = TRY(JoinableThread<SdiOutput>::spawn("orv-sdi-playout", [owned]() mutable {
        std::shared_ptr<PlayoutState> mine = std::move(owned);
        return playout::run(*mine);
    }));
    return handle;
}

lum::Result<SdiOutput, std::string> PlayoutHandle::stop()
{
    shared_->stop.store(true);
    auto output = thread_.join();
    if (!output)
        return lum::fail(std::string("playout thread panicked"));
    return std::move(*output);
}

namespace playout {

// With e = 12, an index of 10 is late and becomes 14 with 4 frames skipped. An index and `nxt` of
// 18 sleep, since 18 >= 12 + 6, while 17 is still pushed.
Step next_step(uint64_t i, uint64_t nxt, uint64_t e)
{
    Step step;
    step.index = i;
    if (i <= e) {
        step.index = e + kUnderrunResume;
        step.skipped = step.index - i;
    }
    step.sleep = nxt >= e + kPlayoutLead;
    return step;
}

uint64_t whole_frames(std::optional<double> stream_time)
{
    // Written as a negated comparison so that NaN also gives 0.
    if (!stream_time || !(*stream_time > 0.0))
        return 0;
    // 2^64 as a double; anything at or above it saturates.
    constexpr double kLimit = 18446744073709551616.0;
    if (*stream_time >= kLimit)
        return std::numeric_limits<uint64_t>::max();
    return uint64_t(*stream_time);
}

lum::Result<void, SdiError> push_frame(SdiOutput& output, FrameState& frame, PlayoutControl& control,
                                       PlayoutShared& shared, uint64_t b, uint32_t channels,
                                       std::vector<int32_t>& buffer)
{
    const PreparedFrame prepared = engine::prepare_frame(frame, control, b);
    TRY(output.push_picture(prepared, b, b));
    // Logged before the audio is pushed, so a picture whose audio fails still appears here
    // although next_frame does not move.
    shared.log_pushed({b, prepared.source_frame});
    if (channels > 0) {
        const SdiMode& mode = output.mode();
        const uint64_t s0 = feed::first_sample(b, mode.frame_duration, mode.time_scale);
        // The slice ends where the next frame's begins, so slices join without gap or overlap even
        // when a frame is not a whole number of samples, such as 1601.6 at 30000/1001 frames per
        // second.
        const uint64_t s1 = feed::first_sample(b + 1, mode.frame_duration, mode.time_scale);
        const size_t n = size_t(s1 - s0);
        buffer.clear();
        feed::fill_audio(frame, s0, n, channels, buffer);
        buffer.resize(n * channels, 0);
        TRY(output.push_audio(buffer, s0));
    }
    shared.next_frame.store(b + 1);
    return {};
}

SdiOutput run(PlayoutState& state)
{
    PlayoutShared& shared = *state.shared;
    uint64_t i = state.next_index;
    while (!shared.stop.load()) {
        const std::optional<double> now = state.output.stream_time();
        state.position->set({now.has_value(), now.value_or(0.0)});
        const uint64_t nxt = shared.next_frame.load();
        const uint64_t e = whole_frames(state.output.stream_time());
        const Step step = next_step(i, nxt, e);
        if (step.skipped > 0)
            shared.skipped_frames.fetch_add(step.skipped);
        i = step.index;
        if (step.sleep) {
            std::this_thread::sleep_for(kLeadSleep);
            continue;
        }
        auto pushed =
            push_frame(state.output, state.frame, *state.control, shared, i, state.channels, state.audio);
        // The first failed push ends the thread; its text stays readable through last_error(), and
        // the output is still stopped and returned.
        if (!pushed) {
            shared.set_error(to_string(pushed.error()));
            break;
        }
        ++i;
    }
    state.output.stop();
    state.audio = {};
    return std::move(state.output);
}

} // namespace playout
} // namespace orv::sdi
