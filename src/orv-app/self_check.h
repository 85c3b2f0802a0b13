#pragma once
/// The program's command line and its two informational switches:
///
///     orvane [--self-check | --version | MEDIA [CAPTION-FILE ...]]
///
/// Only the first argument is compared with the switches, byte for byte;
/// a switch anywhere else is a caption path. `--version` prints the version
/// line. `--self-check` prints it and one line for each outside component
/// the program uses, and ends with 0 only when the MediaInfo library loads
/// and the conversion program is there. Neither opens a window or touches
/// the preferences.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv-sdi/devices.h"

namespace orv::app {

inline constexpr std::string_view kVersionLine = "Orvane 1.2.0 (2026-12-08)";

struct PrintVersion {
    friend bool operator==(PrintVersion, PrintVersion) = default;
};
struct RunSelfCheck {
    friend bool operator==(RunSelfCheck, RunSelfCheck) = default;
};
/// Open the window, with the media and caption files to load, if any.
struct StartWindow {
    std::optional<std::filesystem::path> media;
    std::vector<std::filesystem::path> captions; ///< in command-line order
    friend bool operator==(const StartWindow&, const StartWindow&) = default;
};
using Command = std::variant<PrintVersion, RunSelfCheck, StartWindow>;

/// `args` are the arguments after the program name, as UTF-8.
Command parse_command_line(std::span<const std::string> args);

/// One line of the self-check; `required_failed` marks a component without
/// which the self-check ends with 1.
struct CheckLine {
    std::string text;
    bool required_failed = false;
};

/// FFmpeg is initialised, its logging limited to errors: "ffmpeg: ok".
CheckLine check_ffmpeg();
/// "mediainfo: PATH" with the library loaded (and released again), PATH
/// being the file the system loader mapped (links resolved), or
/// "mediainfo: FAILED " and the loader's message.
CheckLine check_mediainfo();
/// "quilltool: PATH", or "quilltool: FAILED not found" when the program is
/// not found or the path it is found at (ORV_QUILLTOOL is taken as it is)
/// names no file.
CheckLine check_converter();
/// "sdi: DeckLink API VERSION, N device(s)" with the DeckLink devices of
/// `devices` (the SDI outputs listed once for both SDI lines), or "sdi:
/// Desktop Video not installed" without the driver.
CheckLine check_sdi(std::span<const sdi::SdiDevice> devices);
/// "aja: NTV2 SDK VERSION, 0 device(s)" without AJA cards, or "aja: NTV2
/// SDK VERSION, driver DRIVER, N device(s)", DRIVER being the first card's
/// and N the number of AJA devices in `devices`.
CheckLine check_aja(std::span<const sdi::SdiDevice> devices);
/// "shuttle: none connected", or the first controller's model with its
/// USB ids: "shuttle: ShuttleXpress (0b33:0020)".
CheckLine check_shuttle();

struct SelfCheckReport {
    std::vector<std::string> lines; ///< the version line first
    int exit_code = 0;
};

/// Runs every check in order; later checks run after a failed one.
SelfCheckReport run_self_check();

} // namespace orv::app
