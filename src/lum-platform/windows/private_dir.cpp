#include "lum-platform/private_dir.h"

#include <memory>
#include <random>
#include <string>
#include <utility>

#include "lum-platform/files.h"
#include "lum-platform/windows/win32.h"

#include <sddl.h>

namespace lum::platform {

namespace {

constexpr std::string_view kNameAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kRandomCharacters = 12;
/// Fresh names tried before giving up: a clash is already improbable.
constexpr int kAttempts = 16;

struct LocalDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

/// The current user's security identifier in its string form ("S-1-5-...").
Result<std::wstring, IoError> current_user_sid()
{
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return fail(win32::last_io_error("process token"));
    const win32::UniqueHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size ? size : 1]);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size))
        return fail(win32::last_io_error("process token"));
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text))
        return fail(win32::last_io_error("process token"));
    const std::unique_ptr<void, LocalDeleter> owner(text);
    return std::wstring(text);
}

/// A protected access list (nothing inherited from the parent) that gives
/// the current user, and nobody else, full control of the folder and of
/// everything created inside it.
Result<std::unique_ptr<void, LocalDeleter>, IoError> owner_only_descriptor()
{
    const std::wstring sid = TRY(current_user_sid());
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                nullptr))
        return fail(win32::last_io_error("security descriptor"));
    return std::unique_ptr<void, LocalDeleter>(descriptor);
}

} // namespace

Result<PrivateDirectory, IoError> PrivateDirectory::create(const std::filesystem::path& parent,
                                                           std::string_view prefix)
{
    const auto descriptor = TRY(owner_only_descriptor());
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    // The C run-time draws these from the system's cryptographic generator.
    std::random_device random;
    std::uniform_int_distribution<size_t> pick(0, kNameAlphabet.size() - 1);
    DWORD code = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < kAttempts && code == ERROR_ALREADY_EXISTS; ++attempt) {
        std::string name(prefix);
        for (size_t i = 0; i < kRandomCharacters; ++i)
            name += kNameAlphabet[pick(random)];
        std::filesystem::path path = parent / std::filesystem::path(std::u8string(name.begin(), name.end()));
        // Fails rather than reuse anything already there.
        if (::CreateDirectoryW(path.c_str(), &attributes))
            return PrivateDirectory(std::move(path));
        code = ::GetLastError();
    }
    return fail(win32::io_error(code, utf8_path(parent)));
}

} // namespace lum::platform
