/*
 * Reads whole files into a growing buffer and replaces files by rename. The two read functions
 * share read_all and the two writers share write_atomic, so the text and byte versions differ in
 * their data type alone. Descriptors sit in an Fd, which closes them on early returns. Errors are
 * built from errno before a cleanup call can change it.
 */
#include "lum-platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "lum-base/text.h"

namespace lum::platform {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Gives up ownership, so that the destructor does not close the same number again, which may
    // by then belong to a file opened by another thread.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

IoError os_error(const std::filesystem::path& path)
{
    return IoError::from_errno(errno, path.string());
}

template <typename Buffer>
Result<Buffer, IoError> read_all(const std::filesystem::path& path, uint64_t max_size)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(os_error(path));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(os_error(path));
    if (S_ISDIR(st.st_mode))
        return fail(IoError{IoErrorKind::InvalidInput, fmt::format("{}: is a directory", path.string())});
    if (uint64_t(st.st_size) > max_size)
        return fail(IoError{IoErrorKind::InvalidData,
                            fmt::format("{}: file is larger than {} bytes", path.string(), max_size)});
    // The reported size is a first guess: some files under /proc report 0 and still have content,
    // and a file can grow. With the default limit, a 10000-byte file fills the buffer at once,
    // grows it to 24096, reads 0 bytes there and is cut back to 10000.
    Buffer out;
    out.resize(size_t(st.st_size));
    size_t filled = 0;
    for (;;) {
        // A read with no room left would return 0 and look like the end of the file, so the buffer
        // grows first.
        if (filled == out.size()) {
            if (out.size() >= max_size)
                break;
            out.resize(std::min<uint64_t>(max_size, out.size() * 2 + 4096));
        }
        const ssize_t n = ::read(fd.get(), out.data() + filled, out.size() - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(os_error(path));
        }
        if (n == 0)
            break;
        filled += size_t(n);
    }
    out.resize(filled);
    return out;
}

Result<void, IoError> write_atomic(const std::filesystem::path& path, const void* data, size_t size)
{
    std::filesystem::path temp = path;
    // Appended to the file name, not added as a component: `a/b.txt` written by process 4242 goes
    // to `a/b.txt.part-4242`, in the same folder, because rename cannot cross filesystems.
    temp += fmt::format(".part-{}", ::getpid());
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return fail(os_error(temp));
    const auto* p = static_cast<const uint8_t*>(data);
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd.get(), p + written, size - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            IoError error = os_error(temp);
            ::unlink(temp.c_str());
            return fail(error);
        }
        written += size_t(n);
    }
    // The data is flushed before the rename, or a crash could leave the target's name on
    // incomplete content. When fsync fails, release() is not reached and the Fd does the closing.
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        IoError error = os_error(temp);
        ::unlink(temp.c_str());
        return fail(error);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        IoError error = os_error(path);
        ::unlink(temp.c_str());
        return fail(error);
    }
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
    if (::rename(from.c_str(), to.c_str()) != 0)
        return fail(IoError::from_errno(errno, {}));
    // A rename reaches the disk with its folder. The mode bits travel with
    // the file: there are no folder-given rights to take on.
    const std::filesystem::path folder = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
    // A bare name such as `out.txt` has no parent, so the current folder is synced. An error from
    // here on comes after the rename: `to` already names the new file.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0)
        return fail(IoError::from_errno(errno, {}));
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

std::optional<std::string> utf8_text_of_path(const std::filesystem::path& path)
{
    if (!is_valid_utf8(path.native()))
        return std::nullopt;
    return path.native();
}

} // namespace lum::platform
