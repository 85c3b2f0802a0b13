// orv_decklink: the output side of the C interface and its logic over the
// device driver interface.
#include "orv_decklink/orv_decklink.h"

#include "orv-output/library_support.h"
#include "orv_decklink/device.h"
#include "orv_decklink/text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

using namespace orv::decklink;
using orv::output::guarded;

namespace {

// v210 black (luma 64, chroma 512), two 32-bit words repeating.
constexpr uint32_t kV210BlackEven = 0x20010200;
// A word packs three 10-bit samples from the low bits up. This one is luma, chroma, luma: 64 +
// (512 << 10) + (64 << 20) = 0x04080040. The even word is chroma, luma, chroma.
constexpr uint32_t kV210BlackOdd = 0x04080040;
// Units per second of the stream time given to schedule_audio: 48000 there is one second.
constexpr int64_t kAudioScale = 48000;
// Caps a size_t count before it is narrowed to the int32_t result, for mode lists as well as
// device lists.
constexpr int32_t kDeviceListMax = std::numeric_limits<int32_t>::max();

} // namespace

// State of one open output, also the sink for the driver's completion reports. open_output fills
// the mode fields before the sink is registered, and the calls after that only read them. The
// token map is what the caller's thread and the completion thread both change, so it has the lock.
struct orv_dl_output final : CompletionSink {
    std::shared_ptr<Device> device;
    std::shared_ptr<Output> output;
    uint32_t mode = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t row_bytes = 0;
    int64_t duration = 0;
    int64_t time_scale = 0;
    bool interlaced = false;
    bool psf = false;
    int32_t flags = 0;
    int32_t channels = 0;
    FrameCompletionFn callback = nullptr;
    void* user = nullptr;

    std::mutex lock;
    // Maps a scheduled frame to the caller's token. An entry is added just before scheduling and
    // removed by the completion or by a refusal.
    std::unordered_map<const Frame*, uint64_t> tokens;

    void frame_completed(const Frame* frame, uint32_t result) override
    {
        uint64_t token = 0;
        {
            std::lock_guard guard(lock);
            const auto it = tokens.find(frame);
            // A frame without an entry, such as one shown by display_sync, is not reported to the
            // caller.
            if (it == tokens.end()) {
                return;
            }
            token = it->second;
            tokens.erase(it);
        }
        // The callback runs after the lock is released, so it may schedule the next picture, which
        // takes the same non-recursive mutex, without deadlock.
        if (callback != nullptr) {
            callback(user, token, result);
        }
    }
};

namespace {

// Fills the frame from the caller's rows, or with black when rows is null. Source rows are stride
// bytes apart, destination rows out.row_bytes apart.
void write_picture(Frame& frame, const orv_dl_output& out, const void* rows, int32_t stride)
{
    const std::span<uint8_t> memory = frame.begin_write();
    if (memory.empty()) {
        return;
    }
    const size_t row_bytes = size_t(std::max(out.row_bytes, 0));
    // The row count is limited to what the frame memory holds, and a row size of 0 gives no rows
    // instead of a division by zero.
    const size_t height =
        std::min(size_t(std::max(out.height, 0)), row_bytes == 0 ? 0 : memory.size() / row_bytes);
    const auto* src = static_cast<const uint8_t*>(rows);
    for (size_t y = 0; y < height; ++y) {
        uint8_t* dst = memory.data() + y * row_bytes;
        if (rows != nullptr) {
            if (stride > 0) {
                // The smaller size is copied, so padding in a wider source row is skipped and a
                // narrower one is not read past its stride.
                std::memcpy(dst, src + y * size_t(stride), std::min(size_t(stride), row_bytes));
            }
            continue;
        }
        // The word index restarts on each row, so a row begins with the even word. The memcpy
        // needs no alignment of the frame memory.
        for (size_t word = 0; word < row_bytes / 4; ++word) {
            const uint32_t value = word % 2 == 0 ? kV210BlackEven : kV210BlackOdd;
            std::memcpy(dst + word * 4, &value, 4);
        }
    }
    frame.end_write();
}

void attach_packets(Frame& frame, const AncItem* items, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        const AncItem& item = items[i];
        const std::span<const uint8_t> payload =
            item.payload == nullptr ? std::span<const uint8_t>() : std::span(item.payload, item.payload_len);
        // The first packet the frame refuses ends the loop; those attached before it stay on the
        // frame.
        if (!frame.attach_anc(item.did, item.sdid, item.line, payload)) {
            return;
        }
    }
}

// A packet that claims user data words but gives none cannot be built.
bool packets_readable(const AncItem* items, uint32_t count)
{
    // A null list passes, and so does a null payload of length 0, which attach_packets turns into
    // an empty span.
    for (uint32_t i = 0; items != nullptr && i < count; ++i) {
        if (items[i].payload == nullptr && items[i].payload_len > 0) {
            return false;
        }
    }
    return true;
}

// Spreads one timecode over the VITC1, VITC2 and LTC slots according to scan type and frame rate.
// The caller must make sure that out.duration is not 0.
void set_timecodes(Frame& frame, const orv_dl_output& out, const TimecodeArg& tc)
{
    const uint32_t drop = (tc.flags & ORV_TIMECODE_DROP_FRAME) != 0 ? kTimecodeDropFrame : 0;
    const uint32_t f = tc.frames;
    // Integer division rounds fractional rates down: 30000/1001 gives 29 and 60000/1001 gives 59,
    // which still fall on the right side of the limit of 30.
    const int64_t rate = out.time_scale / out.duration;
    const bool odd = f % 2 != 0;
    const auto at = [&](uint32_t format, uint32_t frames, uint32_t flags) {
        frame.set_timecode(format, Timecode{tc.hours, tc.minutes, tc.seconds, uint8_t(frames), flags});
    };
    // Interlaced and PsF pictures carry both VITC slots, with the same frame number and the field
    // mark on the second one. The number is not halved, even above 30 frames per second, where the
    // LTC mark tells odd frames.
    if (out.interlaced || out.psf) {
        at(kTimecodeVitc1, f, drop);
        at(kTimecodeVitc2, f, drop | kTimecodeFieldMark);
        at(kTimecodeLtc, f, drop | (odd && rate > 30 ? kTimecodeFieldMark : 0));
    } else if (rate <= 30) {
        at(kTimecodeVitc1, f, drop);
        at(kTimecodeLtc, f, drop);
    } else {
        // Above 30 frames per second two progressive pictures share one timecode frame number, and
        // the field mark tells them apart. At 60, frame 36 becomes 18 on VITC1 and LTC without the
        // mark, and frame 37 becomes 18 on VITC2 and LTC with it.
        const uint32_t pair = f / 2;
        if (odd) {
            at(kTimecodeVitc2, pair, drop | kTimecodeFieldMark);
        } else {
            at(kTimecodeVitc1, pair, drop);
        }
        at(kTimecodeLtc, pair, drop | (odd ? kTimecodeFieldMark : 0));
    }
}

// Common path of scheduled, immediate and warm-up pictures: it creates a frame, writes the
// picture, then adds packets and timecode. Null means that the packets were unreadable or the
// frame could not be created.
std::shared_ptr<Frame> build_frame(orv_dl_output& out, const void* rows, int32_t stride, const AncItem* items,
                                   uint32_t count, const TimecodeArg* timecode)
{
    // Packets count only if the output was opened with the ancillary flag; otherwise they are
    // ignored, and malformed ones do not fail the picture.
    const bool with_packets = count > 0 && items != nullptr && (out.flags & ORV_OUTPUT_FLAG_ANC) != 0;
    if (with_packets && !packets_readable(items, count)) {
        return nullptr;
    }
    std::shared_ptr<Frame> frame = out.output->create_frame(out.width, out.height, out.row_bytes);
    if (!frame) {
        return nullptr;
    }
    write_picture(*frame, out, rows, stride);
    if (with_packets) {
        attach_packets(*frame, items, count);
    }
    // The duration check protects the division in set_timecodes.
    if (timecode != nullptr && (out.flags & ORV_OUTPUT_FLAG_RP188) != 0 && out.duration > 0) {
        set_timecodes(*frame, out, *timecode);
    }
    return frame;
}

// Sleeps until the deadline in whole milliseconds, rounded up.
void wait_until(std::chrono::steady_clock::time_point deadline)
{
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now()) {
        // Rounding up keeps a remainder under one millisecond from becoming a sleep of zero, which
        // would make the loop spin.
        std::this_thread::sleep_for(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    }
}

// Shows black and waits for the device to settle after a mode change.
void warm_up(orv_dl_output& out, int64_t current_mode)
{
    // Two seconds' worth of frames, rounded up, or none when the device was already in this mode.
    // At 60000/1001 that is (120000 + 1000) / 1001 = 120 frames.
    uint64_t frames = current_mode == int64_t{out.mode}
                          ? 0
                          : uint64_t((2 * out.time_scale + out.duration - 1) / out.duration);
    // The environment value wins in both cases: it can force a wait without a mode change, and 0
    // skips the wait and the black picture.
    frames = env_count("ORV_DL_WARMUP_FRAMES").value_or(frames);
    if (frames == 0) {
        return;
    }
    if (std::shared_ptr<Frame> black = build_frame(out, nullptr, 0, nullptr, 0, nullptr)) {
        out.output->display_sync(black);
    }
    // frames * duration * 1e6 / time scale in exact integers: frames is below
    // 2^32 and the remainder term below time scale * one frame in microseconds.
    const uint64_t per_frame = uint64_t(out.duration) * 1'000'000u;
    const uint64_t scale = uint64_t(out.time_scale);
    // Splitting frames by scale keeps the products small. For 50 frames at 25000/1000 the first
    // term is 0 and the second is 50 * 1,000,000,000 / 25000 = 2,000,000 microseconds.
    const uint64_t us = frames / scale * per_frame + frames % scale * per_frame / scale;
    wait_until(std::chrono::steady_clock::now() + std::chrono::microseconds(us));
}

// Returns null on success or the failure text, which may point into the caller's message string. A
// refusal after video was enabled disables it again; the device and output references go when the
// caller deletes the record.
const char* open_output(orv_dl_output& out, int32_t index, uint32_t mode, int32_t flags, int32_t channels,
                        std::string& message)
{
    out.device = find_device(index);
    if (!out.device) {
        return "DeckLink device not found";
    }
    out.output = out.device->output();
    if (!out.output) {
        return "device has no output";
    }
    const std::optional<Mode> m = out.output->mode(mode);
    // A duration or time scale that is not positive is refused here because the warm-up, timecode
    // and stream time calculations divide by them.
    if (!m || m->duration <= 0 || m->time_scale <= 0) {
        return "display mode not available on this device";
    }
    out.mode = mode;
    out.width = m->width;
    out.height = m->height;
    out.duration = m->duration;
    out.time_scale = m->time_scale;
    out.interlaced =
        m->field_dominance == ORV_DL_FIELD_LOWER_FIRST || m->field_dominance == ORV_DL_FIELD_UPPER_FIRST;
    out.psf = m->field_dominance == ORV_DL_FIELD_PSF;
    out.flags = flags;
    out.row_bytes = out.output->row_bytes(kPixelV210, out.width).value_or(0);
    // Must be read before enable_video, which puts the output in the requested mode. An unknown
    // mode becomes -1, which equals no unsigned mode code, so it counts as a change.
    const int64_t current = out.device->current_output_mode().value_or(-1);

    const uint32_t video_flags = ((flags & ORV_OUTPUT_FLAG_ANC) != 0 ? kOutputVanc : 0) |
                                 ((flags & ORV_OUTPUT_FLAG_RP188) != 0 ? kOutputRp188 : 0);
    if (const Result r = out.output->enable_video(mode, video_flags); r != kOk) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "EnableVideoOutput failed (0x%08x); is another app using the device?", unsigned(r));
        // The local buffer ends with this block, so the text moves to message, which outlives the
        // return.
        message = text;
        return message.c_str();
    }
    warm_up(out, current);
    // Registered after the warm-up, so the black picture is shown before this record receives
    // completion reports.
    out.output->set_callback(&out);
    if (channels == 0) {
        return nullptr;
    }
    // A negative count is refused before the cast would turn it into a huge unsigned one.
    if (channels < 0 || out.output->enable_audio(uint32_t(channels)) != kOk) {
        out.output->set_callback(nullptr);
        out.output->disable_video();
        return "EnableAudioOutput failed (unsupported channel count?)";
    }
    // Stays 0 unless audio was enabled; the audio calls, stop and close use it to tell whether
    // there is audio to handle.
    out.channels = channels;
    return nullptr;
}

} // namespace

extern "C" {

ORV_DL_API int32_t orv_dl_api_version(char* buf, int32_t size)
{
    return guarded(int32_t{0}, [&] {
        // The text is emptied first, so a missing driver leaves an empty string. A null or
        // zero-sized buffer still gets the 1 or 0 answer.
        if (buf != nullptr && size > 0) {
            buf[0] = '\0';
        }
        const std::optional<std::u16string> version = driver().api_version();
        if (!version) {
            return int32_t{0};
        }
        if (buf != nullptr && size > 0) {
            put_text(buf, size_t(size), *version);
        }
        return int32_t{1};
    });
}

ORV_DL_API int32_t orv_dl_enumerate(DlDeviceInfo* infos, int32_t max)
{
    return guarded(int32_t{0}, [&] {
        const std::optional<std::vector<std::shared_ptr<Device>>> devices = driver().devices();
        if (!devices) {
            return int32_t{0};
        }
        // Fills at most max records but returns the full device count, so a caller can pass null
        // to learn the size and call again. A negative max counts as 0.
        for (size_t i = 0; infos != nullptr && i < devices->size() && i < size_t(std::max(max, 0)); ++i) {
            Device& device = *(*devices)[i];
            DlDeviceInfo& info = infos[i];
            std::memset(&info, 0, sizeof info);
            // An absent identifier reads as -1, while the other absent attributes read as 0.
            info.persistent_id = -1;
            info.topological_id = -1;
            if (const auto name = device.display_name()) {
                put_text(info.display_name, sizeof info.display_name, *name);
            }
            if (const auto name = device.model_name()) {
                put_text(info.model_name, sizeof info.model_name, *name);
            }
            const Attributes a = device.attributes();
            info.persistent_id = a.persistent_id.value_or(info.persistent_id);
            info.topological_id = a.topological_id.value_or(info.topological_id);
            if (a.video_io) {
                // Bit 1 means playback and bit 0 capture: a value of 3 sets both fields, 2 only
                // playback.
                info.supports_playback = (*a.video_io >> 1) & 1;
                info.supports_capture = *a.video_io & 1;
            }
            info.max_audio_channels = a.max_audio.value_or(0);
            info.vanc_requires_10bit_yuv = a.vanc_needs_10bit.value_or(false) ? 1 : 0;
            info.supports_input_format_detection = a.format_detection.value_or(false) ? 1 : 0;
            info.output_connections = a.output_connections.value_or(0);
            info.input_connections = a.input_connections.value_or(0);
        }
        return int32_t(std::min<size_t>(devices->size(), size_t(kDeviceListMax)));
    });
}

ORV_DL_API int32_t orv_dl_modes(int32_t index, int32_t output, DlModeInfo* infos, int32_t max)
{
    return guarded(int32_t{0}, [&] {
        const std::shared_ptr<Device> device = find_device(index);
        if (!device) {
            return int32_t{0};
        }
        std::vector<Mode> modes;
        std::function<bool(uint32_t, uint32_t)> supports;
        if (output != 0) {
            const std::shared_ptr<Output> o = device->output();
            if (!o) {
                return int32_t{0};
            }
            modes = o->modes();
            // The lambda keeps its own reference to the interface, because o ends with this block
            // while supports is called in the loop below.
            supports = [o](uint32_t m, uint32_t p) { return o->supports(m, p); };
        } else {
            const std::shared_ptr<Input> in = device->input();
            if (!in) {
                return int32_t{0};
            }
            modes = in->modes();
            supports = [in](uint32_t m, uint32_t p) { return in->supports(m, p); };
        }
        // As with the device list, max limits the records written and not the count returned.
        for (size_t i = 0; infos != nullptr && i < modes.size() && i < size_t(std::max(max, 0)); ++i) {
            const Mode& m = modes[i];
            DlModeInfo& info = infos[i];
            std::memset(&info, 0, sizeof info);
            info.code = m.code;
            put_text(info.name, sizeof info.name, m.name);
            info.width = m.width;
            info.height = m.height;
            info.frame_duration = m.duration;
            info.time_scale = m.time_scale;
            info.field_dominance = m.field_dominance;
            info.flags = m.flags;
            info.v210_supported = supports(m.code, kPixelV210) ? 1 : 0;
            info.yuv8_supported = supports(m.code, kPixel2vuy) ? 1 : 0;
        }
        return int32_t(std::min<size_t>(modes.size(), size_t(kDeviceListMax)));
    });
}

ORV_DL_API orv_dl_output* orv_dl_output_open(int32_t index, uint32_t mode, int32_t flags, int32_t channels,
                                             FrameCompletionFn callback, void* user, char* err,
                                             int32_t err_size)
{
    orv_dl_output* out = new (std::nothrow) orv_dl_output;
    if (out == nullptr) {
        write_error(err, err_size, "out of memory");
        return nullptr;
    }
    out->callback = callback;
    out->user = user;
    std::string message;
    // The string is declared outside the lambda because failure may point into it until
    // write_error has run.
    const char* failure = guarded(static_cast<const char*>("out of memory"),
                                  [&] { return open_output(*out, index, mode, flags, channels, message); });
    if (failure != nullptr) {
        write_error(err, err_size, failure);
        delete out;
        return nullptr;
    }
    return out;
}

ORV_DL_API int32_t orv_dl_output_row_bytes(orv_dl_output* out)
{
    return out == nullptr ? 0 : out->row_bytes;
}

ORV_DL_API int32_t orv_dl_output_schedule(orv_dl_output* out, const void* rows, int32_t stride,
                                          uint64_t index, uint64_t token, const AncItem* items,
                                          uint32_t count, const TimecodeArg* timecode)
{
    if (out == nullptr) {
        return -1;
    }
    return guarded(int32_t{-2}, [&] {
        const std::shared_ptr<Frame> frame = build_frame(*out, rows, stride, items, count, timecode);
        if (!frame) {
            return int32_t{-2};
        }
        {
            // The token goes in before the frame is scheduled, because the completion can arrive
            // on the driver's thread before schedule returns. The lock is released before the
            // driver is called.
            std::lock_guard guard(out->lock);
            out->tokens[frame.get()] = token;
        }
        // Time is in units of 1/time_scale second: frame 100 with a duration of 1001 starts at
        // 100100. The product is unsigned, so a huge index wraps without signed overflow.
        const auto time = static_cast<int64_t>(index * uint64_t(out->duration));
        if (out->output->schedule(frame, time, out->duration, out->time_scale) != kOk) {
            // A refused frame gets no completion, so its entry is taken out here.
            std::lock_guard guard(out->lock);
            out->tokens.erase(frame.get());
            return int32_t{-3};
        }
        return int32_t{0};
    });
}

ORV_DL_API int32_t orv_dl_output_display_sync(orv_dl_output* out, const void* rows, int32_t stride,
                                              const AncItem* items, uint32_t count,
                                              const TimecodeArg* timecode)
{
    if (out == nullptr) {
        return -1;
    }
    return guarded(int32_t{-2}, [&] {
        const std::shared_ptr<Frame> frame = build_frame(*out, rows, stride, items, count, timecode);
        if (!frame) {
            return int32_t{-2};
        }
        // No token is stored, so the caller gets the outcome from the return value and not through
        // the completion callback.
        return out->output->display_sync(frame) == kOk ? int32_t{0} : int32_t{-3};
    });
}

ORV_DL_API int64_t orv_dl_output_schedule_audio(orv_dl_output* out, const int32_t* samples, uint32_t n,
                                                int64_t stream_time)
{
    if (out == nullptr || out->channels == 0) {
        return -1;
    }
    // Null samples are accepted only with n = 0.
    if (samples == nullptr && n > 0) {
        return -2;
    }
    return guarded(int64_t{-2}, [&] {
        uint32_t taken = 0;
        if (out->output->schedule_audio(samples, n, stream_time, kAudioScale, taken) != kOk) {
            return int64_t{-2};
        }
        // The driver may take fewer than n sample frames; the caller must offer the rest again.
        return int64_t{taken};
    });
}

ORV_DL_API int32_t orv_dl_output_begin_preroll(orv_dl_output* out)
{
    if (out == nullptr || out->channels == 0) {
        return -1;
    }
    return guarded(int32_t{-1}, [&] { return out->output->begin_audio_preroll() == kOk ? 0 : -1; });
}

ORV_DL_API int32_t orv_dl_output_end_preroll(orv_dl_output* out)
{
    if (out == nullptr || out->channels == 0) {
        return -1;
    }
    return guarded(int32_t{-1}, [&] { return out->output->end_audio_preroll() == kOk ? 0 : -1; });
}

ORV_DL_API int32_t orv_dl_output_start(orv_dl_output* out, uint64_t start)
{
    if (out == nullptr) {
        return -1;
    }
    return guarded(int32_t{-2}, [&] {
        // Uses the same time base as scheduling, so starting at frame 100 begins exactly at the
        // time given to the picture with index 100.
        const auto time = static_cast<int64_t>(start * uint64_t(out->duration));
        return out->output->start(time, out->time_scale, 1.0) == kOk ? 0 : -2;
    });
}

ORV_DL_API int32_t orv_dl_output_stop(orv_dl_output* out)
{
    if (out == nullptr) {
        return -1;
    }
    return guarded(int32_t{-2}, [&] {
        const Result r = out->output->stop_now();
        // Audio is flushed even if the stop was refused, and the result reports only the stop.
        if (out->channels != 0) {
            out->output->flush_audio();
        }
        return r == kOk ? 0 : -2;
    });
}

ORV_DL_API int32_t orv_dl_output_stream_time(orv_dl_output* out, double* position)
{
    if (out == nullptr) {
        return -1;
    }
    return guarded(int32_t{-2}, [&] {
        int64_t time = 0;
        // Asking in the mode's time scale makes the division by duration yield frames: 2500 at a
        // duration of 1000 is position 2.5.
        if (out->output->stream_time(out->time_scale, time) != kOk) {
            return -2;
        }
        if (position != nullptr) {
            *position = double(time) / double(out->duration);
        }
        return 0;
    });
}

ORV_DL_API int32_t orv_dl_output_buffered(orv_dl_output* out, uint32_t* frames, uint32_t* samples)
{
    if (out == nullptr) {
        return -1;
    }
    return guarded(int32_t{-1}, [&] {
        // Both counts start at 0, so samples reads 0 when audio is off. Either result pointer may
        // be null.
        uint32_t video = 0;
        uint32_t audio = 0;
        out->output->buffered_video(video);
        if (out->channels != 0) {
            out->output->buffered_audio(audio);
        }
        if (frames != nullptr) {
            *frames = video;
        }
        if (samples != nullptr) {
            *samples = audio;
        }
        return 0;
    });
}

ORV_DL_API void orv_dl_output_close(orv_dl_output* out)
{
    if (out == nullptr) {
        return;
    }
    guarded(0, [&] {
        // Playback stops before audio and video are disabled, and the sink stays registered
        // meanwhile, so completions reported during the shutdown still reach the caller. It is
        // cleared last, before the record it points to is deleted.
        if (out->output->running()) {
            out->output->stop_now();
        }
        if (out->channels != 0) {
            out->output->disable_audio();
        }
        out->output->disable_video();
        out->output->set_callback(nullptr);
        return 0;
    });
    delete out;
}

} // extern "C"
