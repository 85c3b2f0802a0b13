#pragma once
/// Character conversion for libraries that turn narrow file names into wide
/// ones through the C library's current locale. While a `Utf8Locale` lives,
/// the calling thread converts as UTF-8; other threads are not affected.

namespace lum::platform {

class Utf8Locale {
public:
    Utf8Locale();
    ~Utf8Locale();
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    void* previous_ = nullptr; ///< The thread's locale before, restored at the end.
    void* utf8_ = nullptr;     ///< The UTF-8 locale this object made.
};

} // namespace lum::platform
