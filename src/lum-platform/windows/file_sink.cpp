#include "lum-platform/file_sink.h"

#include <algorithm>
#include <utility>

#include "lum-platform/windows/win32.h"

namespace lum::platform {

namespace {

/// The largest single WriteFile request (its count is a DWORD).
constexpr DWORD kMaxChunk = DWORD(1) << 30;

} // namespace

Result<FileSink, IoError> FileSink::create(const std::filesystem::path& path, size_t buffer_size)
{
    // Others may open the file while it is written (a player following a
    // growing export, a verifier reading it back with the same sharing),
    // and may rename or delete it.
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail(win32::last_io_error());
    return FileSink(win32::to_integer(file), buffer_size);
}

Result<FileSink, IoError> FileSink::standard_output(size_t buffer_size)
{
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return fail(IoError{IoErrorKind::NotFound, "the program has no standard output"});
    HANDLE copy = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, out, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return fail(win32::last_io_error());
    return FileSink(win32::to_integer(copy), buffer_size);
}

Result<void, IoError> FileSink::sync()
{
    TRY(flush());
    // Only files on disk have anything to make durable; flushing a pipe
    // would wait for its reader, and a console refuses.
    const HANDLE file = win32::to_handle(handle_);
    if (::GetFileType(file) != FILE_TYPE_DISK)
        return {};
    if (!::FlushFileBuffers(file))
        return fail(win32::last_io_error());
    return {};
}

Result<void, IoError> FileSink::close()
{
    if (!is_open())
        return {};
    auto flushed = flush();
    const HANDLE file = win32::to_handle(std::exchange(handle_, kNoHandle));
    const bool closed = ::CloseHandle(file) != 0;
    const DWORD close_error = closed ? ERROR_SUCCESS : ::GetLastError();
    if (!flushed)
        return flushed;
    if (!closed)
        return fail(win32::io_error(close_error));
    return {};
}

Result<void, IoError> FileSink::write_through(ByteView bytes)
{
    const HANDLE file = win32::to_handle(handle_);
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), DWORD(std::min<size_t>(bytes.size(), kMaxChunk)), &written,
                         nullptr))
            return fail(win32::last_io_error());
        if (written == 0)
            return fail(IoError{IoErrorKind::Other, "failed to write whole buffer"});
        bytes = bytes.subspan(written);
    }
    return {};
}

} // namespace lum::platform
