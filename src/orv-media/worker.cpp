#include "orv-media/worker.h"

#include <chrono>
#include <future>
#include <vector>

#include <fmt/format.h>

#include "lum-platform/thread.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace orv::media::worker {

/// What the `Player` and its worker share besides the command channel.
struct Player::Shared {
    std::shared_ptr<SharedFrameQueue> queue = std::make_shared<SharedFrameQueue>();
    std::atomic<uint8_t> deinterlace{static_cast<uint8_t>(DeinterlaceMode::Auto)};
    /// Set once the worker has freed everything it owns.
    std::promise<void> finished;
    std::future<void> finished_future = finished.get_future();
};

namespace {

/// How long the worker waits for a command while full or idle, so that it
/// notices a queue drained by the user interface without being told.
constexpr std::chrono::milliseconds kCommandWait{5};
/// The decoder thread's stack: FFmpeg's decoders need more than the least.
constexpr size_t kStackBytes = 4 << 20;

class Worker {
public:
    Worker(VideoInput input, lum::Receiver<PlayerCommand> commands, std::shared_ptr<Player::Shared> shared)
        : input_(std::move(input)), commands_(std::move(commands)), shared_(std::move(shared)),
          queue_(*shared_->queue), deinterlacer_(input_.info.time_base, current_mode())
    {
    }

    void run()
    {
        for (;;) {
            const bool waiting = idle_ || queued() >= kQueueDepth;
            auto command = waiting ? commands_.recv_for(kCommandWait) : commands_.try_recv();
            if (!command) {
                if (commands_.disconnected())
                    return;
                if (!waiting)
                    handle(decode_next_video(input_));
                continue;
            }
            if (std::holds_alternative<StopCommand>(*command))
                return;
            auto seek = latest_seek(std::get<SeekCommand>(*command));
            if (!seek)
                return;
            start_generation(*seek);
            handle(seek_video(input_, seek->frame));
        }
    }

private:
    DeinterlaceMode current_mode() const { return deinterlace_mode_from_byte(shared_->deinterlace.load()); }

    size_t queued() { return queue_.lock()->entries.size(); }

    /// Of a burst of seeks only the newest is carried out; nothing when a
    /// stop is among them.
    std::optional<SeekCommand> latest_seek(SeekCommand seek)
    {
        while (auto next = commands_.try_recv()) {
            if (std::holds_alternative<StopCommand>(*next))
                return std::nullopt;
            seek = std::get<SeekCommand>(*next);
        }
        return seek;
    }

    void start_generation(const SeekCommand& seek)
    {
        deinterlacer_.set_mode(current_mode());
        deinterlacer_.discard();
        generation_ = seek.generation;
    }

    void handle(lum::Result<std::optional<VideoFrame>, MediaError> result)
    {
        if (!result)
            return fail(result.error());
        if (!*result)
            return finish();
        idle_ = false;
        VideoFrame& frame = **result;
        frame.picture->pts = frame.pts;
        const int width = frame.picture->width;
        const int height = frame.picture->height;
        auto ready = deinterlacer_.process(std::move(frame.picture));
        if (!ready) // FFmpeg's code alone ("Invalid argument") would not say which step refused
            return fail(fmt::format("Deinterlacing an {}\u00d7{} picture: {}", width, height,
                                    to_string(ready.error())));
        deliver(*ready);
    }

    /// The end of the file (or a seek that found nothing): what the filter
    /// still holds comes out, then the end is marked for this generation.
    void finish()
    {
        auto held = deinterlacer_.filter(nullptr);
        deinterlacer_.discard();
        idle_ = true;
        if (!held)
            return fail(held.error());
        deliver(*held);
        auto queue = queue_.lock();
        if (queue->generation == generation_)
            queue->eof = true;
    }

    void fail(const MediaError& error) { fail(to_string(error)); }

    void fail(std::string text)
    {
        idle_ = true;
        auto queue = queue_.lock();
        queue->error = std::move(text);
        if (queue->generation == generation_) {
            queue->eof = true;
            queue->failed = true;
        }
    }

    void deliver(std::vector<av::Frame>& pictures)
    {
        for (av::Frame& picture : pictures) {
            const uint64_t index = frame_index(input_.info, timestamp(*picture));
            auto converted = convert::to_display(converter_, *picture);
            picture.reset();
            if (!converted) {
                queue_.lock()->error = to_string(converted.error());
                continue;
            }
            auto shown = std::make_shared<const DecodedFrame>(std::move(*converted));
            auto queue = queue_.lock();
            if (queue->generation == generation_)
                queue->entries.push_back({std::move(shown), index, generation_});
        }
    }

    int64_t timestamp(const AVFrame& picture) const
    {
        if (picture.pts != AV_NOPTS_VALUE)
            return picture.pts;
        if (picture.best_effort_timestamp != AV_NOPTS_VALUE)
            return picture.best_effort_timestamp;
        return input_.info.start_pts;
    }

    VideoInput input_;
    lum::Receiver<PlayerCommand> commands_;
    std::shared_ptr<Player::Shared> shared_;
    SharedFrameQueue& queue_;
    deint::Deinterlacer deinterlacer_;
    convert::DisplayConverter converter_;
    uint64_t generation_ = 0;
    bool idle_ = false;
};

} // namespace

Player::Player(VideoInfo info, lum::Sender<PlayerCommand> commands, std::shared_ptr<Shared> shared)
    : info_(std::move(info)), commands_(std::move(commands)), shared_(std::move(shared)),
      queue_(shared_->queue)
{
}

Player::Player(Player&&) noexcept = default;

Player& Player::operator=(Player&& other) noexcept
{
    if (this != &other) {
        stop();
        info_ = std::move(other.info_);
        commands_ = std::move(other.commands_);
        shared_ = std::move(other.shared_);
        queue_ = std::move(other.queue_);
        generation_ = other.generation_;
    }
    return *this;
}

Player::~Player()
{
    stop();
}

void Player::stop()
{
    if (!shared_)
        return;
    commands_.send(StopCommand{});
    {
        // Dropping the sending end also ends a worker that is not reading.
        auto gone = std::move(commands_);
    }
    shared_->finished_future.wait();
    shared_.reset();
}

void Player::seek(uint64_t frame)
{
    ++generation_;
    {
        auto queue = queue_->lock();
        queue->entries.clear();
        queue->generation = generation_;
        queue->eof = false;
        queue->failed = false;
    }
    commands_.send(SeekCommand{frame, generation_});
}

DeinterlaceMode Player::deinterlace_mode() const
{
    return deinterlace_mode_from_byte(shared_->deinterlace.load());
}

void Player::set_deinterlace(DeinterlaceMode mode, uint64_t frame)
{
    shared_->deinterlace.store(static_cast<uint8_t>(mode));
    seek(frame);
}

lum::Result<Player, MediaError> spawn_decoder(const std::filesystem::path& path)
{
    auto input = std::make_shared<VideoInput>(TRY(open_video(path)));
    auto [sender, receiver] = lum::make_channel<PlayerCommand>();
    // std::function needs a copyable body: the worker's parts travel in
    // shared cells and are moved out on its thread.
    auto commands = std::make_shared<lum::Receiver<PlayerCommand>>(std::move(receiver));
    auto shared = std::make_shared<Player::Shared>();
    Player player(input->info, std::move(sender), shared);
    auto started =
        lum::platform::spawn_detached("orv-decode", kStackBytes, [input, commands, shared]() mutable {
            {
                Worker worker(std::move(*input), std::move(*commands), shared);
                input.reset();
                commands.reset();
                worker.run();
            }
            shared->finished.set_value();
        });
    if (!started) {
        player.shared_.reset(); // no worker to wait for
        return lum::fail(MediaError::ffmpeg(AVERROR(EAGAIN)));
    }
    return player;
}

} // namespace orv::media::worker
