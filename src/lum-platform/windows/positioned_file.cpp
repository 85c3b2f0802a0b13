#include "lum-platform/positioned_file.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "lum-platform/files.h"
#include "lum-platform/windows/win32.h"

namespace lum::platform {

namespace {

/// The largest single ReadFile request (its count is a DWORD).
constexpr DWORD kMaxChunk = DWORD(1) << 30;

void close_handle(intptr_t handle)
{
    if (handle != -1)
        ::CloseHandle(win32::to_handle(handle));
}

} // namespace

Result<PositionedFile, IoError> PositionedFile::open(const std::filesystem::path& path)
{
    // A file being played stays open to others: they may read it, go on
    // writing it (a growing recording), rename or delete it.
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return fail(
                IoError{IoErrorKind::InvalidInput, fmt::format("{}: is a directory", utf8_path(path))});
        return fail(win32::io_error(code, utf8_path(path)));
    }
    return PositionedFile(win32::to_integer(file), path);
}

PositionedFile::PositionedFile(PositionedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_))
{
}

PositionedFile& PositionedFile::operator=(PositionedFile&& other) noexcept
{
    if (this != &other) {
        close_handle(handle_);
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

PositionedFile::~PositionedFile()
{
    close_handle(handle_);
}

Result<size_t, IoError> PositionedFile::read_at(uint64_t offset, std::span<uint8_t> buffer) const
{
    if (buffer.empty())
        return size_t(0);
    // The offset travels in the OVERLAPPED structure, so a read never
    // depends on where an earlier one left the handle; reads through one
    // synchronous handle from several threads are serialised by the system.
    OVERLAPPED at{};
    at.Offset = DWORD(offset & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    const DWORD want = DWORD(std::min<size_t>(buffer.size(), kMaxChunk));
    if (::ReadFile(win32::to_handle(handle_), buffer.data(), want, &got, &at))
        return size_t(got);
    const DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF)
        return size_t(0);
    return fail(win32::io_error(code, utf8_path(path_)));
}

Result<uint64_t, IoError> PositionedFile::size() const
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(win32::to_handle(handle_), &size))
        return fail(win32::last_io_error(utf8_path(path_)));
    return uint64_t(size.QuadPart);
}

} // namespace lum::platform
