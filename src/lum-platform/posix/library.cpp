/*
 * Wraps the dl* functions around one owned handle. load() obtains it, moves pass it on and leave
 * null behind, and the destructor gives it back, after which addresses got from symbol() may no
 * longer be valid. Failures carry dlerror's text, fetched right after the call that failed.
 */
#include "lum-platform/library.h"

#include <dlfcn.h>
#include <link.h>
#include <system_error>
#include <utility>

namespace lum::platform {
namespace {

std::string last_error()
{
    const char* text = dlerror();
    return text ? text : "unknown error";
}

} // namespace

Result<Library, std::string> Library::load(const std::filesystem::path& path)
{
    // Drops a message left by an earlier call, so that last_error() speaks of this one.
    dlerror();
    // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
    // the symbols out of the lookups of libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return fail(last_error());
    return Library(handle);
}

Library::Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Library& Library::operator=(Library&& other) noexcept
{
    if (this != &other) {
        if (handle_)
            dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Library::~Library()
{
    if (handle_)
        dlclose(handle_);
}

Result<void*, std::string> Library::symbol(const char* name) const
{
    // dlsym on a null handle would search the whole program.
    if (!handle_)
        return fail(std::string("no library loaded"));
    dlerror();
    void* address = dlsym(handle_, name);
    // A symbol whose address is null is a failure too, with `unknown error` as its text.
    if (!address)
        return fail(last_error());
    return address;
}

std::optional<std::filesystem::path> Library::loaded_from() const
{
    if (!handle_)
        return std::nullopt;
    link_map* map = nullptr;
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name)
        return std::nullopt;
    const std::filesystem::path named(map->l_name);
    std::error_code error;
    std::filesystem::path real = std::filesystem::canonical(named, error);
    // When the links cannot be resolved, the loader's own name still serves.
    if (error)
        return named;
    return real;
}

std::optional<std::filesystem::path> executable_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return path;
}

} // namespace lum::platform
