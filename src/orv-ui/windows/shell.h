#pragma once
/// What the toolkit asks of the Windows shell beyond windows and dialogs:
/// the user's application data folder and the colour scheme the user chose
/// for applications. Windows only.

#include <filesystem>
#include <optional>

namespace orv::ui::windows {

/// The user's roaming application data folder (%APPDATA%, as the shell
/// knows it: FOLDERID_RoamingAppData); none when the shell cannot tell.
std::optional<std::filesystem::path> roaming_app_data();

/// Whether the user chose the dark mode for applications (Settings ›
/// Personalisation › Colours); none on systems without the setting.
std::optional<bool> apps_use_dark_theme();

} // namespace orv::ui::windows
