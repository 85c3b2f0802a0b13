// File dialogs on Windows: the shell's common item dialogs (IFileOpenDialog
// and IFileSaveDialog), modal to the program's active window.

#include "orv-ui/dialogs.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "lum-platform/windows/win32.h"
#include "orv-ui/context_impl.h"

#include <objbase.h>
#include <shobjidl.h>

namespace orv::ui {

namespace {

using lum::platform::win32::narrow;
using lum::platform::win32::widen;

/// Owns one reference to a COM object.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr()
    {
        if (object_)
            object_->Release();
    }
    T* operator->() const { return object_; }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    /// Where a creating call stores the new object; what was held is released.
    T** out()
    {
        if (object_)
            std::exchange(object_, nullptr)->Release();
        return &object_;
    }
    void** out_void() { return reinterpret_cast<void**>(out()); }

private:
    T* object_ = nullptr;
};

/// COM for the calling thread, as the dialogs need it (single-threaded
/// apartment); undone at the end only if this call set it up.
class ComApartment {
public:
    ComApartment() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment()
    {
        if (SUCCEEDED(result_))
            ::CoUninitialize();
    }
    /// A thread already in another apartment can still show the dialogs.
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

void log_failure(std::string_view what, HRESULT result)
{
    detail::log_message(fmt::format("cannot show the file dialog: {} ({})", what,
                                    lum::platform::win32::system_message(DWORD(result))));
}

/// The dialog's file-type list: names and "*.mxf;*.MXF"-style patterns
/// (the shell matches them without regard to case). Kept alive for as
/// long as the dialog, which reads the texts without copying them.
struct FilterSpecs {
    std::vector<std::wstring> names;
    std::vector<std::wstring> patterns;
    std::vector<COMDLG_FILTERSPEC> specs;

    explicit FilterSpecs(const std::vector<FileFilter>& filters)
    {
        for (const FileFilter& filter : filters) {
            std::wstring pattern;
            for (const std::string& extension : filter.extensions) {
                if (!pattern.empty())
                    pattern += L';';
                pattern += extension == "*" ? std::wstring(L"*.*") : L"*." + widen(extension);
            }
            names.push_back(widen(filter.name));
            patterns.push_back(pattern.empty() ? std::wstring(L"*.*") : std::move(pattern));
        }
        for (size_t i = 0; i < names.size(); ++i)
            specs.push_back(COMDLG_FILTERSPEC{names[i].c_str(), patterns[i].c_str()});
    }
};

std::optional<std::filesystem::path> path_of(IShellItem* item)
{
    wchar_t* raw = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &raw)) || !raw)
        return std::nullopt;
    std::filesystem::path path{std::wstring(raw)};
    ::CoTaskMemFree(raw);
    return path;
}

/// Title, file types, starting folder and options common to every dialog.
bool set_up(IFileDialog* dialog, std::string_view title, const FilterSpecs& filters,
            const std::optional<std::filesystem::path>& directory, FILEOPENDIALOGOPTIONS extra)
{
    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(dialog->GetOptions(&options)))
        return false;
    // File-system paths only: the program opens files by path.
    if (FAILED(dialog->SetOptions(options | extra | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR)))
        return false;
    if (!title.empty())
        dialog->SetTitle(widen(title).c_str());
    if (!filters.specs.empty()) {
        dialog->SetFileTypes(UINT(filters.specs.size()), filters.specs.data());
        dialog->SetFileTypeIndex(1); // one-based: the first filter
    }
    // An empty folder (the parent of a bare file name) or one that cannot
    // be made absolute leaves the dialog where the shell would open it.
    std::error_code error;
    std::filesystem::path absolute;
    if (directory && !directory->empty())
        absolute = std::filesystem::absolute(*directory, error).make_preferred();
    if (!error && !absolute.empty()) {
        ComPtr<IShellItem> folder;
        if (SUCCEEDED(::SHCreateItemFromParsingName(absolute.c_str(), nullptr, IID_PPV_ARGS(folder.out()))))
            dialog->SetFolder(folder.get());
    }
    return true;
}

/// The window the dialog is modal to: the active one, or else the first
/// visible top-level window of this (the user-interface) thread, so that a
/// dialog asked for while another program has the focus still blocks the
/// program's window instead of floating free of it.
HWND owner_window()
{
    if (const HWND active = ::GetActiveWindow())
        return active;
    HWND found = nullptr;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM into) -> BOOL {
            if (!::IsWindowVisible(window) || ::GetWindow(window, GW_OWNER))
                return TRUE;
            *reinterpret_cast<HWND*>(into) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

/// Shows the dialog; false when the user cancelled or it failed (logged).
bool show(IFileDialog* dialog)
{
    const HRESULT result = dialog->Show(owner_window());
    if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return false;
    if (FAILED(result)) {
        log_failure("the dialog failed", result);
        return false;
    }
    return true;
}

std::vector<std::filesystem::path> open_dialog(std::string_view title,
                                               const std::vector<FileFilter>& filter_list,
                                               const std::optional<std::filesystem::path>& directory,
                                               FILEOPENDIALOGOPTIONS extra)
{
    const ComApartment com;
    if (!com.usable()) {
        log_failure("COM is not available", com.result());
        return {};
    }
    ComPtr<IFileOpenDialog> dialog;
    if (const HRESULT result = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_PPV_ARGS(dialog.out()));
        FAILED(result)) {
        log_failure("the open dialog cannot be created", result);
        return {};
    }
    const FilterSpecs filters(filter_list);
    if (!set_up(dialog.get(), title, filters, directory, extra | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST) ||
        !show(dialog.get()))
        return {};
    ComPtr<IShellItemArray> items;
    if (FAILED(dialog->GetResults(items.out())))
        return {};
    DWORD count = 0;
    items->GetCount(&count);
    std::vector<std::filesystem::path> chosen;
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IShellItem> item;
        if (SUCCEEDED(items->GetItemAt(i, item.out())))
            if (auto path = path_of(item.get()))
                chosen.push_back(std::move(*path));
    }
    return chosen;
}

/// The extension the save dialog adds to a name typed without one: the
/// first filter's first real extension.
std::optional<std::wstring> default_extension(const std::vector<FileFilter>& filters)
{
    if (filters.empty())
        return std::nullopt;
    for (const std::string& extension : filters.front().extensions)
        if (extension != "*" && !extension.empty())
            return widen(extension);
    return std::nullopt;
}

} // namespace

std::vector<std::filesystem::path> pick_files(const OpenFileDialog& dialog)
{
    return open_dialog(dialog.title, dialog.filters, dialog.directory,
                       dialog.multiple ? FILEOPENDIALOGOPTIONS(FOS_ALLOWMULTISELECT)
                                       : FILEOPENDIALOGOPTIONS(0));
}

std::optional<std::filesystem::path> save_file(const SaveFileDialog& request)
{
    const ComApartment com;
    if (!com.usable()) {
        log_failure("COM is not available", com.result());
        return std::nullopt;
    }
    ComPtr<IFileSaveDialog> dialog;
    if (const HRESULT result = ::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_PPV_ARGS(dialog.out()));
        FAILED(result)) {
        log_failure("the save dialog cannot be created", result);
        return std::nullopt;
    }
    const FilterSpecs filters(request.filters);
    // The dialog asks before an existing file is replaced.
    if (!set_up(dialog.get(), request.title, filters, request.directory,
                FOS_OVERWRITEPROMPT | FOS_PATHMUSTEXIST))
        return std::nullopt;
    if (!request.file_name.empty())
        dialog->SetFileName(widen(request.file_name).c_str());
    const std::optional<std::wstring> extension = default_extension(request.filters);
    if (extension)
        dialog->SetDefaultExtension(extension->c_str());
    if (!show(dialog.get()))
        return std::nullopt;
    ComPtr<IShellItem> item;
    if (FAILED(dialog->GetResult(item.out())))
        return std::nullopt;
    return path_of(item.get());
}

std::optional<std::filesystem::path> pick_folder(std::string_view title,
                                                 const std::optional<std::filesystem::path>& directory)
{
    std::vector<std::filesystem::path> chosen = open_dialog(title, {}, directory, FOS_PICKFOLDERS);
    if (chosen.empty())
        return std::nullopt;
    return chosen.front();
}

} // namespace orv::ui
