#include <mutex>

#include <SDL2/SDL.h>

#include "orv-audio/lib/output_device.h"

namespace orv::audio {

namespace {

constexpr const char* kNoDevice = "no audio output device";

/// A configuration to ask for when the driver cannot describe its default
/// device; the device may change both.
constexpr OutputConfig kProbeConfig{48000, 2};
/// The probe's buffer, in frames: closing a device waits for its thread to
/// finish one buffer's period (the driver's default buffer is some 85 ms),
/// and only the rate and channels it reports are used.
constexpr Uint16 kProbeBufferFrames = 256;

/// SDL's audio is started, stopped and asked for devices from several
/// threads (a file's sound opens on a thread of its own while a try at the
/// device for the file before may still run on another), but SDL's start
/// and stop of its audio, and the device list they rebuild, are not safe
/// from two threads at once. Every such call is made under this lock; the
/// device's own thread, which calls back with samples, never takes it.
std::mutex& sdl_audio_mutex()
{
    static std::mutex mutex;
    return mutex;
}

/// One reference to SDL's audio subsystem, which SDL counts.
class AudioSubsystem {
public:
    AudioSubsystem()
    {
        const std::lock_guard lock(sdl_audio_mutex());
        ok_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    ~AudioSubsystem()
    {
        const std::lock_guard lock(sdl_audio_mutex());
        if (ok_)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    AudioSubsystem(const AudioSubsystem&) = delete;
    AudioSubsystem& operator=(const AudioSubsystem&) = delete;

    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

SDL_AudioSpec float_spec(const OutputConfig& config)
{
    SDL_AudioSpec spec{};
    spec.freq = int(config.sample_rate);
    spec.format = AUDIO_F32SYS;
    spec.channels = Uint8(config.channels);
    spec.samples = 0; // the driver's default buffer size
    return spec;
}

class SdlStream final : public OutputStream {
public:
    SdlStream(DataCallback data, ErrorCallback error) : data_(std::move(data)), error_(std::move(error)) {}
    ~SdlStream() override
    {
        // Closing waits for a callback in progress and stops the device.
        if (device_ != 0) {
            const std::lock_guard lock(sdl_audio_mutex());
            SDL_CloseAudioDevice(device_);
        }
    }
    SdlStream(const SdlStream&) = delete;
    SdlStream& operator=(const SdlStream&) = delete;

    lum::Result<void, std::string> open(const OutputConfig& config)
    {
        if (!subsystem_.ok())
            return lum::fail(std::string(kNoDevice));
        SDL_AudioSpec wanted = float_spec(config);
        wanted.callback = &SdlStream::fill;
        wanted.userdata = this;
        SDL_AudioSpec obtained{};
        const std::lock_guard lock(sdl_audio_mutex());
        // No changes allowed: SDL converts from 32-bit float at this rate and layout.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        if (device_ == 0)
            return lum::fail(std::string(SDL_GetError()));
        return {};
    }

    lum::Result<void, std::string> start() override
    {
        const std::lock_guard lock(sdl_audio_mutex());
        SDL_PauseAudioDevice(device_, 0);
        if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING)
            return lum::fail(std::string(SDL_GetError()));
        return {};
    }

private:
    static void fill(void* self, Uint8* stream, int bytes)
    {
        auto* samples = reinterpret_cast<float*>(stream);
        static_cast<SdlStream*>(self)->data_(std::span(samples, size_t(bytes) / sizeof(float)));
    }

    AudioSubsystem subsystem_;
    DataCallback data_;
    // SDL 2 reports no errors of a running stream to it; a lost device
    // reaches the application as an event instead.
    ErrorCallback error_;
    SDL_AudioDeviceID device_ = 0;
};

class SdlBackend final : public OutputBackend {
public:
    lum::Result<OutputConfig, std::string> default_config() override
    {
        if (!subsystem_.ok())
            return lum::fail(std::string(kNoDevice));
        const std::lock_guard lock(sdl_audio_mutex());
        char* name = nullptr;
        SDL_AudioSpec spec{};
        if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0) {
            default_name_ = name ? name : "";
            SDL_free(name);
            return OutputConfig{uint32_t(spec.freq), uint32_t(spec.channels)};
        }
        // A count of -1 means the driver cannot list its devices, not that there are none.
        if (SDL_GetNumAudioDevices(0) == 0)
            return lum::fail(std::string(kNoDevice));
        return probe_default_device();
    }

    std::string default_device_name() override
    {
        if (!default_name_.empty() || !subsystem_.ok())
            return default_name_;
        const std::lock_guard lock(sdl_audio_mutex());
        // Drivers that cannot describe the default device may still name
        // their first one, which is where they play.
        const char* first = SDL_GetNumAudioDevices(0) > 0 ? SDL_GetAudioDeviceName(0, 0) : nullptr;
        return first ? first : "";
    }

    lum::Result<std::unique_ptr<OutputStream>, std::string>
    open_stream(const OutputConfig& config, DataCallback data, ErrorCallback error) override
    {
        auto stream = std::make_unique<SdlStream>(std::move(data), std::move(error));
        TRY(stream->open(config));
        return std::unique_ptr<OutputStream>(std::move(stream));
    }

private:
    /// Drivers that cannot describe the default device (ALSA, the dummy
    /// and disk drivers) tell its configuration when it is opened with
    /// freedom to choose rate and channels. Called under the lock.
    static lum::Result<OutputConfig, std::string> probe_default_device()
    {
        SDL_AudioSpec wanted = float_spec(kProbeConfig);
        wanted.samples = kProbeBufferFrames;
        SDL_AudioSpec obtained{};
        const SDL_AudioDeviceID device =
            SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (device == 0)
            return lum::fail(std::string(SDL_GetError()));
        SDL_CloseAudioDevice(device);
        return OutputConfig{uint32_t(obtained.freq), uint32_t(obtained.channels)};
    }

    AudioSubsystem subsystem_;
    std::string default_name_; ///< As the last `default_config` found it.
};

} // namespace

std::unique_ptr<OutputBackend> sdl_output()
{
    return std::make_unique<SdlBackend>();
}

void release_thread_audio_state()
{
    SDL_TLSCleanup();
}

} // namespace orv::audio
