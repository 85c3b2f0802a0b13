/*
 * Asks the shell for a folder and the registry for a theme setting, and reports a failure of
 * either as an empty optional.
 */
#include "orv-ui/windows/shell.h"

#include <memory>

#include "lum-platform/windows/win32.h"

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace orv::ui::windows {

namespace {

struct CoTaskMemDeleter {
    void operator()(wchar_t* memory) const { ::CoTaskMemFree(memory); }
};

constexpr const wchar_t* kPersonalizeKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t* kAppsUseLightTheme = L"AppsUseLightTheme";

} // namespace

std::optional<std::filesystem::path> roaming_app_data()
{
    wchar_t* raw = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &raw);
    // The shell allocates the text even on some failures.
    const std::unique_ptr<wchar_t, CoTaskMemDeleter> owner(raw);
    if (FAILED(result) || !raw || !*raw)
        return std::nullopt;
    // The wstring copies the text, so the path stays valid after `owner` frees the shell's buffer
    // on return.
    return std::filesystem::path(std::wstring(raw));
}

std::optional<bool> apps_use_dark_theme()
{
    DWORD light = 0;
    DWORD size = sizeof(light);
    // The type flag makes a value that is not a DWORD fail too.
    if (::RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kAppsUseLightTheme, RRF_RT_REG_DWORD, nullptr,
                       &light, &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The setting is inverted: 0 gives true, 1 gives false.
    return light == 0;
}

} // namespace orv::ui::windows
