#include "orv-app/self_check.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "lum-platform/files.h"
#include "orv-captions/sidecar/converter.h"
#include "orv-info/mediainfo.h"
#include "orv-media/error.h"
#include "orv-sdi/devices.h"
#include "orv-shuttle/shuttle.h"

namespace orv::app {
namespace {

constexpr std::string_view kVersionSwitch = "--version";
constexpr std::string_view kSelfCheckSwitch = "--self-check";

size_t count_of_kind(std::span<const sdi::SdiDevice> devices, sdi::DeviceKind kind)
{
    return size_t(std::count_if(devices.begin(), devices.end(),
                                [kind](const sdi::SdiDevice& d) { return d.kind == kind; }));
}

} // namespace

Command parse_command_line(std::span<const std::string> args)
{
    if (args.empty())
        return StartWindow{};
    if (args[0] == kVersionSwitch)
        return PrintVersion{};
    if (args[0] == kSelfCheckSwitch)
        return RunSelfCheck{};
    StartWindow start{lum::platform::path_from_utf8(args[0]), {}};
    for (const std::string& caption : args.subspan(1))
        start.captions.push_back(lum::platform::path_from_utf8(caption));
    return start;
}

CheckLine check_ffmpeg()
{
    media::init();
    return {"ffmpeg: ok"};
}

CheckLine check_mediainfo()
{
    auto library = info::load_mediainfo(); // released again at the end of this scope
    if (!library)
        return {"mediainfo: FAILED " + library.error(), true};
    // The candidate may be a bare name that the loader looked up: the line
    // names the file it found.
    const std::filesystem::path found = library->handle.loaded_from().value_or(library->path);
    return {"mediainfo: " + lum::platform::utf8_path(found)};
}

CheckLine check_converter()
{
    // The located path counts only when a file is there: a variable naming
    // a removed program, or a folder, must not pass the check.
    const auto program = captions::converter::locate();
    std::error_code error;
    if (!program || !std::filesystem::exists(*program, error) ||
        std::filesystem::is_directory(*program, error))
        return {"quilltool: FAILED not found", true};
    return {"quilltool: " + lum::platform::utf8_path(*program)};
}

CheckLine check_sdi(std::span<const sdi::SdiDevice> devices)
{
    const std::optional<std::string> version = sdi::decklink_api_version();
    if (!version)
        return {"sdi: Desktop Video not installed"};
    return {fmt::format("sdi: DeckLink API {}, {} device(s)", *version,
                        count_of_kind(devices, sdi::DeviceKind::DeckLink))};
}

CheckLine check_aja(std::span<const sdi::SdiDevice> devices)
{
    const std::string sdk = sdi::aja::sdk_version();
    const std::vector<sdi::aja::DeviceRecord> cards = sdi::aja::list_devices();
    if (cards.empty())
        return {fmt::format("aja: NTV2 SDK {}, 0 device(s)", sdk)};
    return {fmt::format("aja: NTV2 SDK {}, driver {}, {} device(s)", sdk, cards.front().driver_version,
                        count_of_kind(devices, sdi::DeviceKind::Aja))};
}

CheckLine check_shuttle()
{
    const std::vector<shuttle::ListedDevice> controllers = shuttle::list_devices();
    if (controllers.empty())
        return {"shuttle: none connected"};
    const shuttle::ListedDevice& first = controllers.front();
    return {fmt::format("shuttle: {} ({:04x}:{:04x})", first.name, shuttle::kContourVendorId,
                        shuttle::product_id(first.model))};
}

SelfCheckReport run_self_check()
{
    std::vector<CheckLine> lines{check_ffmpeg(), check_mediainfo(), check_converter()};
    // Both SDI lines count the devices of one listing.
    const std::vector<sdi::SdiDevice> sdi_devices = sdi::list_devices();
    lines.push_back(check_sdi(sdi_devices));
    lines.push_back(check_aja(sdi_devices));
    lines.push_back(check_shuttle());

    // The SDI, AJA and jog controller lines never change the exit code.
    SelfCheckReport report{{std::string(kVersionLine)}, 0};
    for (CheckLine& line : lines) {
        report.lines.push_back(std::move(line.text));
        if (line.required_failed)
            report.exit_code = 1;
    }
    return report;
}

} // namespace orv::app
