// The Overview's SDI output block, from the snapshot of the engine's
// status that the per-frame update took earlier in the same frame.

#include <fmt/format.h>

#include "orv-app/ui/inspector/tabs.h"
#include "orv-sdi/devices.h"
#include "orv-ui/ui.h"

namespace orv::app::inspector {

namespace {

constexpr ui::Color kSdiErrorColor = ui::Color::rgb(230, 80, 60);
/// The sample rate of SDI embedded audio (SMPTE 299-1).
constexpr uint32_t kEmbeddedAudioKhz = 48;

/// The device's name: its label without the kind the engine puts first.
std::string_view device_name(std::string_view label)
{
    for (const std::string_view kind : {"Blackmagic ", "AJA "})
        if (label.starts_with(kind))
            return label.substr(kind.size());
    return label;
}

std::string state_text(const sdi::SdiStatus& status)
{
    if (status.on_air && !status.segment_ended)
        return "Playing (the card is the clock)";
    if (status.still_valid)
        return fmt::format("Holding frame {}", status.still_frame);
    if (status.on_air && status.position_valid)
        return fmt::format("Holding frame {}", uint64_t(status.position));
    return "Waiting";
}

} // namespace

KvRows sdi_rows(const sdi::SdiStatus& status)
{
    const std::string mode =
        status.mode ? fmt::format("{} ({})", status.mode->name, sdi::mode_code_text(*status.mode)) : "\u2014";
    return {
        {"Device", std::string(device_name(status.device_label))},
        {"Mode", mode},
        {"Picture", status.mode_label},
        {"Audio", fmt::format("{} channels embedded, {} kHz", status.audio_channels, kEmbeddedAudioKhz)},
        {"Captions", status.captions_carried ? "SMPTE 334 VANC (embedded track)" : "Off"},
        {"Timecode", status.timecode_on ? "RP188 from the file's start TC" : "Off"},
        {"State", state_text(status)},
        {"Frames", fmt::format("{} late, {} dropped", status.late_frames, status.dropped_frames)},
    };
}

void sdi_summary(ui::Ui& ui, const sdi::SdiStatus& status)
{
    kv_grid(ui, "ov-sdi", sdi_rows(status));
    if (status.error)
        ui.label_wrapped(ui::RichText(*status.error).with_color(kSdiErrorColor));
    ui.label_wrapped(
        ui::RichText("The computer's speakers are silent while SDI carries the sound; meters still run.")
            .weak_color());
}

} // namespace orv::app::inspector
