/*
 * Decodes short stretches of audio on a background thread and reduces them to the lowest and
 * highest sample of each pixel column. A visible stretch is widened, remembered in the job and
 * sent through a channel; the thread skips to the newest queued window, seeks, decodes, publishes
 * an immutable result and then adds the windows it took to a counter. The drawing side compares
 * that counter with its own count of sent windows to know whether to keep polling.
 */
#include "orv-audio/waveform/detail.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "lum-base/checked.h"
#include "lum-platform/thread.h"

namespace orv::audio::waveform {

namespace {

constexpr const char* kThreadName = "orv-wave-detail";

struct Served {
    std::filesystem::path path;
    media::audio::AudioChoice choice;
    double start_time;
    uint32_t rate;
};

/// Marks the thread as ended however it leaves.
struct EndMark {
    explicit EndMark(DetailProgress& marked) : progress(marked) {}
    EndMark(const EndMark&) = delete;
    EndMark& operator=(const EndMark&) = delete;
    ~EndMark() { progress.ended.store(true, std::memory_order_release); }
    DetailProgress& progress;
};

/// Serves windows until the handle is dropped. A file that cannot be
/// opened ends the thread at once: the timeline keeps drawing the overview.
void serve(const Served& served, lum::Receiver<DetailWindow>& requests, DetailSlot& slot,
           DetailProgress& progress)
{
    // Declared before the decoder, so it is destroyed last and sets the flag on each way out, a
    // failed open included; without it `detail_awaited` could stay true for good.
    const EndMark end{progress};
    auto decoder = media::audio::open_audio(served.path, served.choice);
    if (!decoder)
        return;
    while (auto window = requests.recv()) {
        // Superseded windows count too, since the sender counted each of them: with three queued,
        // only the third is decoded but `answered` grows by 3.
        uint64_t taken = 1;
        while (auto newer = requests.try_recv()) {
            window = newer;
            ++taken;
        }
        // Windows still queued when the handle went are wanted by nobody.
        if (requests.disconnected())
            return;
        // A failed seek publishes nothing and leaves the earlier result in the slot, yet its
        // windows still count as answered.
        if (auto result = read_window(*decoder, *window, served.start_time, served.rate))
            slot.publish(std::make_shared<const DetailResult>(std::move(*result)));
        // After the result: whoever sees the answer counted finds it there.
        progress.answered.fetch_add(taken, std::memory_order_release);
    }
}

} // namespace

bool DetailResult::covers(uint64_t first, uint64_t last) const
{
    const uint64_t length = channels.empty() ? 0 : channels.front().size();
    return first >= start && last <= lum::saturating_add(start, length);
}

DetailJob::DetailJob(lum::Sender<DetailWindow> requests, std::shared_ptr<DetailSlot> result,
                     std::shared_ptr<DetailProgress> progress)
    : requests_(std::move(requests)), result_(std::move(result)), progress_(std::move(progress))
{
}

DetailJob start_detail(const std::filesystem::path& path, const media::audio::AudioChoice& choice,
                       double start_time, uint32_t rate)
{
    auto [sender, receiver] = lum::make_channel<DetailWindow>();
    auto slot = std::make_shared<DetailSlot>(nullptr);
    auto served =
        std::make_shared<const Served>(Served{path, choice, start_time, std::max<uint32_t>(rate, 1)});
    auto requests = std::make_shared<lum::Receiver<DetailWindow>>(std::move(receiver));
    auto progress = std::make_shared<DetailProgress>();
    // A thread that cannot start drops the receiver with its body, so every
    // send fails quietly and the slot stays empty.
    (void)lum::platform::spawn_detached(
        kThreadName, captions::jobs::kJobStackBytes,
        [served, requests, slot, progress] { serve(*served, *requests, *slot, *progress); });
    return DetailJob(std::move(sender), std::move(slot), std::move(progress));
}

// Adds half the length on each side, or less where the limit leaves no room. 1000..3000 becomes
// 0..4000; 200000..350000 has 42000 samples to spare, so the margin is 21000 and it becomes
// 179000..371000.
DetailWindow widen_request(uint64_t first, uint64_t last)
{
    const uint64_t length = std::max<uint64_t>(last > first ? last - first : 0, 1);
    const uint64_t spare = length < kMaxDetailSamples ? kMaxDetailSamples - length : 0;
    const uint64_t margin = std::min(length / 2, spare / 2);
    const uint64_t start = first > margin ? first - margin : 0;
    const uint64_t end =
        std::min(lum::saturating_add(last, margin), lum::saturating_add(start, kMaxDetailSamples));
    return {start, end};
}

void request_detail(DetailJob& job, uint64_t first, uint64_t last)
{
    // Held across the send and the count: the thread may answer before `sent` is raised, and
    // `detail_awaited` must not compare the two counters in between.
    std::lock_guard lock(job.last_->mutex);
    const auto& sent = job.last_->window;
    if (sent && first >= sent->start && last <= sent->end)
        return;
    const DetailWindow window = widen_request(first, last);
    // Remembered even if the send fails, so repeated calls for the same stretch do not send again.
    job.last_->window = window;
    // A send fails only once the thread has ended: no answer to wait for.
    if (job.requests_.send(window))
        ++job.last_->sent;
}

bool detail_awaited(const DetailJob& job)
{
    std::lock_guard lock(job.last_->mutex);
    const DetailProgress& progress = *job.progress_;
    // `ended` overrides the counters, because windows left in the queue when the thread stops are
    // never counted. The acquire load of `answered` pairs with the thread's release, so a caller
    // told that nothing is awaited finds the result already published.
    return !progress.ended.load(std::memory_order_acquire) &&
           progress.answered.load(std::memory_order_acquire) < job.last_->sent;
}

std::shared_ptr<const DetailResult> detail_result(const DetailJob& job)
{
    return job.slot()->snapshot();
}

std::vector<DetailColumn> detail_columns(const DetailResult& result, size_t channel, double left,
                                         double samples_per_column, size_t columns)
{
    std::vector<DetailColumn> out(columns);
    detail_columns(result, channel, left, samples_per_column, out);
    return out;
}

void detail_columns(const DetailResult& result, size_t channel, double left, double samples_per_column,
                    std::span<DetailColumn> out)
{
    // A kept buffer still holds the previous frame's columns, so it is cleared before the early
    // return.
    std::fill(out.begin(), out.end(), std::nullopt);
    if (channel >= result.channels.size())
        return;
    const std::vector<float>& samples = result.channels[channel];
    const uint64_t n = samples.size();
    for (size_t i = 0; i < out.size(); ++i) {
        const double l = left + double(i) * samples_per_column - double(result.start);
        const double r = l + samples_per_column;
        if (!(r > 0.0))
            continue;
        const uint64_t first = lum::saturating_cast<uint64_t>(std::floor(l));
        const uint64_t last = lum::saturating_cast<uint64_t>(std::ceil(r));
        if (first >= n)
            continue;
        // Both edges round outwards: 2.4 to 4.8 takes samples 2, 3 and 4, and the next column
        // takes sample 4 again. The `first + 1` keeps one sample when a column is so narrow that
        // both edges round to the same whole number.
        const uint64_t end = std::max(std::min(first + 1, n), std::min(last, n));
        SampleRange range{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
        for (uint64_t s = first; s < end; ++s) {
            const float v = samples[s];
            if (std::isnan(v))
                continue;
            range.min = std::min(range.min, v);
            range.max = std::max(range.max, v);
        }
        out[i] = range;
    }
}

std::optional<DetailResult> read_window(media::audio::AudioDecoder& decoder, DetailWindow window,
                                        double start_time, uint32_t rate)
{
    const double per_second = double(std::max<uint32_t>(rate, 1));
    // Position 96000 at 48000 Hz with a start time of 0.5 s is sought at 2.5 s.
    if (!media::audio::seek_audio(decoder, double(window.start) / per_second + start_time))
        return std::nullopt;
    const uint64_t count =
        std::min(window.end > window.start ? window.end - window.start : 0, kMaxDetailSamples);
    const size_t channel_count = std::max<size_t>(decoder.channel_count(), 1);

    DetailResult result;
    result.channels.resize(channel_count);
    for (std::vector<float>& list : result.channels)
        list.reserve(count);
    std::optional<uint64_t> landed;
    while (result.channels.front().size() < count) {
        // A decoding error and the end of the audio both stop the loop and keep what has been
        // gathered.
        auto chunk = media::audio::decode_packets(decoder);
        if (!chunk || !*chunk)
            break;
        // Only the first block fixes the position, as a seek may land off target: a block at 2.496
        // s in the example above starts at 95808, and `count` runs from there.
        if (!landed)
            landed = lum::saturating_round<uint64_t>(((*chunk)->start - start_time) * per_second);
        const std::vector<float>& samples = (*chunk)->samples;
        const uint64_t frames =
            std::min<uint64_t>(count - result.channels.front().size(), samples.size() / channel_count);
        for (uint64_t f = 0; f < frames; ++f)
            for (size_t k = 0; k < channel_count; ++k)
                result.channels[k].push_back(samples[f * channel_count + k]);
    }
    // With no block decoded a result is still returned, its empty lists covering no sample.
    result.start = landed.value_or(window.start);
    return result;
}

} // namespace orv::audio::waveform
