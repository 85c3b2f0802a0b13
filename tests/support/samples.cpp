/*
 * Finds samples and programs through environment variables with fallbacks, and hands out temporary
 * folders below one root per process. A missing sample gives nothing instead of an error, so that
 * tests can skip.
 */
#include "support/samples.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace orv::test {

namespace fs = std::filesystem;

std::optional<fs::path> samples_dir()
{
    fs::path dir;
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("ORV_SAMPLES"); env && *env)
        dir = env;
    else
        dir = ORV_DEFAULT_SAMPLES_DIR;
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return std::nullopt;
    return dir;
}

std::optional<fs::path> sample(const std::string& relative)
{
    auto dir = samples_dir();
    if (!dir)
        return std::nullopt;
    fs::path path = *dir / relative;
    std::error_code ec;
    if (!fs::exists(path, ec))
        return std::nullopt;
    return path;
}

fs::path bin_dir()
{
    if (const char* env = std::getenv("ORV_BIN_DIR"); env && *env)
        return env;
    return fs::current_path();
}

namespace {

// The process id keeps test programs that run at the same time apart. The destructor ignores
// removal errors, since it must not throw.
struct TempRoot {
    fs::path root;
    TempRoot()
    {
        root = fs::temp_directory_path() / ("orv-test-" + std::to_string(::getpid()));
        fs::create_directories(root);
    }
    ~TempRoot()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

} // namespace

fs::path temp_dir()
{
    static TempRoot root;
    static std::atomic<int> counter{0};
    // Successive calls get the folders 0, 1, 2 and so on.
    fs::path dir = root.root / std::to_string(counter++);
    fs::create_directories(dir);
    return dir;
}

} // namespace orv::test
