#include "lum-platform/files.h"

#include <algorithm>

#include <fmt/format.h>

#include "lum-platform/windows/win32.h"

#include <aclapi.h>

namespace lum::platform {

namespace {

using win32::UniqueHandle;

/// The largest single ReadFile/WriteFile request (its count is a DWORD).
constexpr DWORD kMaxChunk = DWORD(1) << 30;

/// Readers share the file with writers, renamers and deleters, so that a
/// file being read (a caption file open in the player) never blocks others.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool names_directory(const std::filesystem::path& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

template <typename Buffer>
Result<Buffer, IoError> read_all(const std::filesystem::path& path, uint64_t max_size)
{
    const std::string name = utf8_path(path);
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_ACCESS_DENIED && names_directory(path))
            return fail(IoError{IoErrorKind::InvalidInput, fmt::format("{}: is a directory", name)});
        return fail(win32::io_error(code, name));
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size))
        return fail(win32::last_io_error(name));
    if (uint64_t(size.QuadPart) > max_size)
        return fail(IoError{IoErrorKind::InvalidData,
                            fmt::format("{}: file is larger than {} bytes", name, max_size)});
    Buffer out;
    out.resize(size_t(size.QuadPart));
    size_t filled = 0;
    for (;;) {
        // The file may have grown since its size was read.
        if (filled == out.size()) {
            if (out.size() >= max_size)
                break;
            out.resize(std::min<uint64_t>(max_size, out.size() * 2 + 4096));
        }
        const DWORD want = DWORD(std::min<size_t>(out.size() - filled, kMaxChunk));
        DWORD got = 0;
        if (!::ReadFile(file.get(), out.data() + filled, want, &got, nullptr))
            return fail(win32::last_io_error(name));
        if (got == 0)
            break;
        filled += got;
    }
    out.resize(filled);
    return out;
}

Result<void, IoError> write_all(HANDLE file, const uint8_t* data, size_t size, const std::string& name)
{
    while (size > 0) {
        DWORD written = 0;
        if (!::WriteFile(file, data, DWORD(std::min<size_t>(size, kMaxChunk)), &written, nullptr))
            return fail(win32::last_io_error(name));
        if (written == 0)
            return fail(IoError{IoErrorKind::Other, fmt::format("{}: failed to write whole buffer", name)});
        data += written;
        size -= written;
    }
    return {};
}

Result<void, IoError> write_atomic(const std::filesystem::path& path, const void* data, size_t size)
{
    std::filesystem::path temp = path;
    temp += fmt::format(".part-{}", ::GetCurrentProcessId());
    const std::string temp_name = utf8_path(temp);
    UniqueHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return fail(win32::last_io_error(temp_name));
    auto discard = [&](IoError error) -> Result<void, IoError> {
        file.reset();
        ::DeleteFileW(temp.c_str());
        return fail(std::move(error));
    };
    if (auto written = write_all(file.get(), static_cast<const uint8_t*>(data), size, temp_name); !written)
        return discard(std::move(written.error()));
    if (!::FlushFileBuffers(file.get()))
        return discard(win32::last_io_error(temp_name));
    if (!::CloseHandle(file.release()))
        return discard(win32::last_io_error(temp_name));
    // Replaces an existing target in one step, and returns only once the
    // rename itself has reached the disk.
    if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return discard(win32::last_io_error(utf8_path(path)));
    return {};
}

} // namespace

Result<Bytes, IoError> read_file(const std::filesystem::path& path, uint64_t max_size)
{
    return read_all<Bytes>(path, max_size);
}

Result<std::string, IoError> read_text_file(const std::filesystem::path& path, uint64_t max_size)
{
    return read_all<std::string>(path, max_size);
}

Result<void, IoError> replace_file(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(win32::last_io_error({}));
    // A file moved within a volume keeps the access list it was given where
    // it was written (a private folder's: its owner alone). An empty list of
    // its own, open to inheritance, gives it what its new folder passes on,
    // as for a file made there. Volumes without access lists refuse this,
    // and have nothing to take on.
    ACL empty;
    if (::InitializeAcl(&empty, sizeof(empty), ACL_REVISION)) {
        std::wstring name = to.native();
        (void)::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, &empty, nullptr);
    }
    return {};
}

Result<void, IoError> write_file_atomic(const std::filesystem::path& path, ByteView data)
{
    return write_atomic(path, data.data(), data.size());
}

Result<void, IoError> write_file_atomic(const std::filesystem::path& path, std::string_view data)
{
    return write_atomic(path, data.data(), data.size());
}

std::string utf8_path(const std::filesystem::path& path)
{
    return win32::narrow(path.native());
}

std::filesystem::path path_from_utf8(std::string_view utf8)
{
    return std::filesystem::path(win32::widen(utf8));
}

std::optional<std::string> utf8_text_of_path(const std::filesystem::path& path)
{
    const std::wstring& name = path.native();
    if (name.empty())
        return std::string();
    const int size = int(std::min<size_t>(name.size(), INT32_MAX));
    // WC_ERR_INVALID_CHARS: an unpaired surrogate fails the conversion
    // instead of becoming U+FFFD.
    const int length =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::nullopt;
    std::string out(size_t(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name.data(), size, out.data(), length, nullptr,
                          nullptr);
    return out;
}

} // namespace lum::platform
