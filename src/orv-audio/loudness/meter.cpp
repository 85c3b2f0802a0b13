#include "orv-audio/loudness/meter.h"

#include <algorithm>
#include <cmath>

#include <ebur128.h>
#include <fmt/format.h>

namespace orv::audio::loudness {

namespace {

using media::ChannelRole;

int library_mode(Measurements m)
{
    int mode = 0;
    if (m.momentary)
        mode |= EBUR128_MODE_M;
    if (m.short_term)
        mode |= EBUR128_MODE_S;
    if (m.integrated)
        mode |= EBUR128_MODE_I;
    if (m.sample_peak)
        mode |= EBUR128_MODE_SAMPLE_PEAK;
    // The true peak is measured beside the library; its sample peak keeps
    // the reading from falling below the largest sample.
    if (m.true_peak)
        mode |= EBUR128_MODE_SAMPLE_PEAK;
    if (m.histogram)
        mode |= EBUR128_MODE_HISTOGRAM;
    return mode;
}

/// BS.1770 weights by position: L, R and C at 1.0, the surrounds at 1.41, LFE
/// left out. A channel heard in both ears counts once, like a centre.
int library_role(ChannelRole role)
{
    switch (role) {
    case ChannelRole::Left: return EBUR128_LEFT;
    case ChannelRole::Right: return EBUR128_RIGHT;
    case ChannelRole::Centre: return EBUR128_CENTER;
    case ChannelRole::Lfe: return EBUR128_UNUSED;
    case ChannelRole::LeftSurround: return EBUR128_LEFT_SURROUND;
    case ChannelRole::RightSurround: return EBUR128_RIGHT_SURROUND;
    case ChannelRole::Mono: return EBUR128_CENTER;
    case ChannelRole::NotMonitored: return EBUR128_UNUSED;
    }
    return EBUR128_UNUSED;
}

std::string library_error(int code)
{
    switch (code) {
    case EBUR128_ERROR_NOMEM: return "libebur128: out of memory";
    case EBUR128_ERROR_INVALID_MODE: return "libebur128: invalid mode";
    case EBUR128_ERROR_INVALID_CHANNEL_INDEX: return "libebur128: invalid channel index";
    default: return fmt::format("libebur128: error {}", code);
    }
}

/// A reading that the state's mode does not provide is silence.
double reading(int (*read)(ebur128_state*, double*), ebur128_state* state)
{
    double value = -HUGE_VAL;
    if (read(state, &value) != EBUR128_SUCCESS)
        return -HUGE_VAL;
    return value;
}

double channel_reading(int (*read)(ebur128_state*, unsigned int, double*), ebur128_state* state,
                       uint32_t channel)
{
    double value = 0.0;
    if (read(state, channel, &value) != EBUR128_SUCCESS)
        return 0.0;
    return value;
}

} // namespace

struct MeterState::Library {
    explicit Library(ebur128_state* owned) : state(owned) {}
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() { ebur128_destroy(&state); }

    ebur128_state* state;
};

MeterState::MeterState(Handle state, uint32_t sample_rate, int mode, bool true_peak, std::vector<int> roles)
    : state_(std::move(state)), sample_rate_(sample_rate), mode_(mode), roles_(std::move(roles))
{
    if (true_peak)
        true_peak_.emplace(channels(), sample_rate_);
}

MeterState::MeterState(MeterState&&) noexcept = default;
MeterState& MeterState::operator=(MeterState&&) noexcept = default;
MeterState::~MeterState() = default;

MeterState::Handle MeterState::make(uint32_t channels, uint32_t sample_rate, int mode,
                                    std::span<const int> roles)
{
    if (roles.size() != channels)
        return nullptr;
    ebur128_state* created = ebur128_init(channels, sample_rate, mode);
    if (!created)
        return nullptr;
    auto state = std::make_unique<Library>(created);
    for (uint32_t i = 0; i < channels; ++i) {
        if (ebur128_set_channel(state->state, i, roles[i]) != EBUR128_SUCCESS)
            return nullptr;
    }
    return state;
}

std::optional<MeterState> new_meter(std::span<const media::audio::ChoiceChannel> channels,
                                    uint32_t sample_rate, Measurements measurements)
{
    const uint32_t count =
        std::max<uint32_t>(static_cast<uint32_t>(std::min<size_t>(channels.size(), UINT32_MAX)), 1);
    const uint32_t rate = std::max<uint32_t>(sample_rate, 1);
    std::vector<int> roles;
    roles.reserve(channels.size());
    for (const auto& channel : channels)
        roles.push_back(library_role(channel.role));
    // The map must cover exactly the state's channels, so an empty list (a
    // state of one channel with no map) is refused too.
    if (roles.size() != count)
        return std::nullopt;
    const int mode = library_mode(measurements);
    auto state = MeterState::make(count, rate, mode, roles);
    if (!state)
        return std::nullopt;
    return MeterState(std::move(state), rate, mode, measurements.true_peak, std::move(roles));
}

lum::Result<void, std::string> MeterState::add_frames(std::span<const float> interleaved)
{
    const size_t frames = interleaved.size() / roles_.size();
    if (frames == 0)
        return {};
    interleaved = interleaved.first(frames * roles_.size());
    // A sample that is not a finite number is measured as silence, as the
    // player plays it: an infinite one would make the true peak infinite
    // (shown as silent) and spread through the oversampling filter.
    if (!std::ranges::all_of(interleaved, [](float v) { return std::isfinite(v); })) {
        finite_.assign(interleaved.begin(), interleaved.end());
        std::ranges::replace_if(finite_, [](float v) { return !std::isfinite(v); }, 0.0f);
        interleaved = finite_;
    }
    const int code = ebur128_add_frames_float(state_->state, interleaved.data(), frames);
    if (code != EBUR128_SUCCESS)
        return lum::fail(library_error(code));
    if (true_peak_)
        true_peak_->add(interleaved);
    return {};
}

bool MeterState::reset()
{
    Handle fresh = make(channels(), sample_rate_, mode_, roles_);
    if (!fresh)
        return false;
    state_ = std::move(fresh);
    if (true_peak_)
        true_peak_.emplace(channels(), sample_rate_);
    return true;
}

double MeterState::momentary() const
{
    return reading(ebur128_loudness_momentary, state_->state);
}

double MeterState::short_term() const
{
    return reading(ebur128_loudness_shortterm, state_->state);
}

double MeterState::integrated() const
{
    return reading(ebur128_loudness_global, state_->state);
}

double MeterState::window_loudness(uint32_t milliseconds) const
{
    double value = -HUGE_VAL;
    if (ebur128_loudness_window(state_->state, milliseconds, &value) != EBUR128_SUCCESS)
        return -HUGE_VAL;
    return value;
}

double MeterState::true_peak(uint32_t channel) const
{
    const double sample_peak = channel_reading(ebur128_sample_peak, state_->state, channel);
    return true_peak_ && channel < channels() ? std::max(true_peak_->peak(channel), sample_peak)
                                              : sample_peak;
}

double MeterState::last_true_peak(uint32_t channel) const
{
    const double sample_peak = channel_reading(ebur128_prev_sample_peak, state_->state, channel);
    return true_peak_ && channel < channels() ? std::max(true_peak_->last_peak(channel), sample_peak)
                                              : sample_peak;
}

namespace {

/// ITU-R BS.1770: the offset that makes a 1 kHz sine read its RMS level.
constexpr double kLoudnessOffset = -0.691;

} // namespace

double loudness_to_energy(double lufs)
{
    return std::isfinite(lufs) ? std::pow(10.0, (lufs - kLoudnessOffset) / 10.0) : 0.0;
}

double energy_to_loudness(double energy)
{
    return energy > 0 ? kLoudnessOffset + 10.0 * std::log10(energy) : -HUGE_VAL;
}

double peak_to_db(double linear)
{
    return linear > 0 ? 20.0 * std::log10(linear) : -HUGE_VAL;
}

namespace {

/// EBU Tech 3342: short-term values below -70 LUFS do not count, and those
/// more than 20 LU below the energy mean of the rest neither.
constexpr double kAbsoluteGateLufs = -70.0;
constexpr double kRelativeGateLu = -20.0;
constexpr double kLowPercentile = 0.10;
constexpr double kHighPercentile = 0.95;

double percentile(std::span<const double> sorted, double q)
{
    const double x = q * static_cast<double>(sorted.size() - 1);
    const size_t i = static_cast<size_t>(std::floor(x));
    const size_t j = std::min(i + 1, sorted.size() - 1);
    return sorted[i] + (sorted[j] - sorted[i]) * (x - std::floor(x));
}

} // namespace

std::optional<double> loudness_range(std::span<const double> short_term_values)
{
    std::vector<double> gated;
    double energy = 0.0;
    for (const double v : short_term_values) {
        if (std::isfinite(v) && v >= kAbsoluteGateLufs) {
            gated.push_back(v);
            energy += std::pow(10.0, v / 10.0);
        }
    }
    if (gated.empty())
        return std::nullopt;
    const double relative_gate =
        10.0 * std::log10(energy / static_cast<double>(gated.size())) + kRelativeGateLu;
    std::erase_if(gated, [&](double v) { return v < relative_gate; });
    if (gated.empty()) // only by rounding: the loudest value is always above the gate
        return std::nullopt;
    std::sort(gated.begin(), gated.end());
    return percentile(gated, kHighPercentile) - percentile(gated, kLowPercentile);
}

} // namespace orv::audio::loudness
