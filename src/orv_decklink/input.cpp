// orv_decklink: the input side of the C interface.
#include "orv_decklink/orv_decklink.h"

#include "orv_decklink/device.h"
#include "orv_decklink/text.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace orv::decklink;

// Captures v210 pictures, ancillary packets and optional audio from a DeckLink input and hands
// them to C callbacks. The open call fills this record, enables video and audio, registers the
// record as the driver's sink and starts the streams last. From then on frame_arrived leads to
// deliver and format_changed to follow, which rewrites mode, duration and time_scale for the
// frames after it. The close call undoes those steps and frees the record.
struct orv_dl_input final : InputSink {
    std::shared_ptr<Device> device;
    std::shared_ptr<Input> input;
    uint32_t mode = 0;
    int64_t duration = 0;
    int64_t time_scale = 0;
    bool detection = false;
    uint32_t channels = 0;
    DlInputFrameFn on_frame = nullptr;
    DlFormatChangeFn on_format_change = nullptr;
    void* user = nullptr;

    void format_changed(uint32_t events, const Mode& m, uint32_t) override
    {
        // The call comes from the driver, so an exception out of follow or the caller's callback
        // ends here instead of unwinding into it.
        try {
            follow(events, m);
        } catch (...) {
        }
    }

    void frame_arrived(InputVideo* video, InputAudio* audio) override
    {
        try {
            deliver(video, audio);
        } catch (...) {
        }
    }

    // Follows a detected change of the input's display mode; pictures stay v210.
    void follow(uint32_t events, const Mode& m)
    {
        // Nothing restarts unless detection was asked for, the new mode has a nonzero code and the
        // display mode bit is among the events; a change of other properties alone leaves the
        // streams as they are.
        if (!detection || m.code == 0 || (events & kEventDisplayModeChanged) == 0) {
            return;
        }
        // Order matters: capture pauses, video is enabled in the new mode, old buffers are
        // flushed, and the caller hears of the change after the restart call.
        input->pause_streams();
        mode = m.code;
        duration = m.duration;
        time_scale = m.time_scale;
        input->enable_video(mode, kPixelV210, kInputFormatDetection);
        input->flush_streams();
        input->start_streams();
        if (on_format_change != nullptr) {
            on_format_change(user, mode);
        }
    }

    // Hands one arriving frame to the caller with pointers valid for the call.
    void deliver(InputVideo* video, InputAudio* audio)
    {
        DlInputFrame frame;
        // Zeroing first gives null pointers and zero counts for whichever of video or audio is
        // absent, and zero timecode fields while has_timecode is 0.
        std::memset(&frame, 0, sizeof frame);
        frame.mode = mode;
        frame.time_scale = time_scale;
        frame.audio_channels = channels;
        std::vector<InputPacket> packets;
        // The items point into buffers reached through packets, so both vectors must live until
        // the callback has returned.
        std::vector<AncItem> items;
        const uint8_t* bytes = nullptr;
        if (video != nullptr) {
            frame.no_signal = (video->flags() & kFrameNoSignal) != 0 ? 1 : 0;
            // Both times are in units of 1/time_scale second: at scale 25000 a duration of 1000 is
            // 40 ms.
            video->time(time_scale, frame.stream_time, frame.duration);
            frame.width = video->width();
            frame.height = video->height();
            frame.row_bytes = video->row_bytes();
            bytes = video->begin_read();
            frame.video = bytes;
            if (const std::optional<Timecode> tc = video->timecode(kTimecodeAnyRp188)) {
                frame.has_timecode = 1;
                frame.hours = tc->hours;
                frame.minutes = tc->minutes;
                frame.seconds = tc->seconds;
                frame.frames = tc->frames;
                frame.timecode_flags = tc->flags;
            }
            packets = video->packets();
            items.reserve(packets.size());
            for (const InputPacket& p : packets) {
                // Packets without bytes are left out, so anc_count can be lower than
                // packets.size().
                if (p.bytes) {
                    items.push_back(AncItem{.did = p.did,
                                            .sdid = p.sdid,
                                            .line = p.line,
                                            .payload = p.bytes->data(),
                                            .payload_len = uint32_t(p.bytes->size())});
                }
            }
            frame.anc = items.empty() ? nullptr : items.data();
            frame.anc_count = uint32_t(items.size());
        }
        if (audio != nullptr) {
            if (const int32_t* samples = audio->bytes()) {
                frame.audio = samples;
                frame.audio_frames = audio->sample_frames();
            }
        }
        if (on_frame != nullptr) {
            on_frame(user, &frame);
        }
        // The picture stays open for reading until the callback is done; a null from begin_read
        // gets no end_read.
        if (bytes != nullptr) {
            video->end_read();
        }
    }
};

namespace {

// Returns null on success, else the failure text: a literal, or the contents of message, which the
// caller owns so that the pointer outlives this function.
const char* open_input(orv_dl_input& in, int32_t index, uint32_t mode, int32_t channels, std::string& message)
{
    in.device = find_device(index);
    if (!in.device) {
        return "DeckLink device not found";
    }
    in.input = in.device->input();
    if (!in.input) {
        return "device has no input";
    }
    const std::optional<Mode> m = in.input->mode(mode);
    if (!m) {
        return "display mode not available on this device";
    }
    in.mode = mode;
    in.duration = m->duration;
    in.time_scale = m->time_scale;
    const uint32_t flags = in.detection ? kInputFormatDetection : 0;
    if (const Result r = in.input->enable_video(mode, kPixelV210, flags); r != kOk) {
        char text[96];
        std::snprintf(text, sizeof text, "EnableVideoInput failed (0x%08x); is another app using the device?",
                      unsigned(r));
        message = text;
        return message.c_str();
    }
    if (channels > 0) {
        if (in.input->enable_audio(uint32_t(channels)) != kOk) {
            in.input->disable_video();
            return "EnableAudioInput failed (use 2, 8 or 16 channels)";
        }
        // Set only once audio is enabled, because a nonzero count is what makes the failure path
        // below and the close call disable audio.
        in.channels = uint32_t(channels);
    }
    // The sink is registered before the start so that the first frame finds it. It is a raw
    // address, so it must be cleared before the record is deleted.
    in.input->set_callback(&in);
    if (in.input->start_streams() != kOk) {
        in.input->set_callback(nullptr);
        if (in.channels != 0) {
            in.input->disable_audio();
        }
        in.input->disable_video();
        return "StartStreams failed";
    }
    return nullptr;
}

} // namespace

extern "C" {

ORV_DL_API orv_dl_input* orv_dl_input_open(int32_t index, uint32_t mode, int32_t flags, int32_t channels,
                                           DlInputFrameFn on_frame, DlFormatChangeFn on_format_change,
                                           void* user, char* err, int32_t err_size)
{
    // The nothrow form yields null, so no exception crosses the C interface here.
    orv_dl_input* in = new (std::nothrow) orv_dl_input;
    if (in == nullptr) {
        write_error(err, err_size, "out of memory");
        return nullptr;
    }
    in->detection = flags != 0;
    in->on_frame = on_frame;
    in->on_format_change = on_format_change;
    in->user = user;
    std::string message;
    const char* failure = nullptr;
    try {
        failure = open_input(*in, index, mode, channels, message);
    } catch (...) {
        failure = "out of memory";
    }
    if (failure != nullptr) {
        write_error(err, err_size, failure);
        delete in;
        return nullptr;
    }
    return in;
}

ORV_DL_API void orv_dl_input_close(orv_dl_input* in)
{
    if (in == nullptr) {
        return;
    }
    try {
        // Streams stop and the sink is cleared before the record is deleted, since callbacks reach
        // it through that address.
        in->input->stop_streams();
        in->input->set_callback(nullptr);
        if (in->channels != 0) {
            in->input->disable_audio();
        }
        in->input->disable_video();
    } catch (...) {
    }
    delete in;
}

} // extern "C"
