#include "lum-platform/locale.h"

namespace lum::platform {

// Windows file names cross library interfaces as UTF-16 or through the
// library's own UTF-8 setting; nothing to change here.
Utf8Locale::Utf8Locale() = default;
Utf8Locale::~Utf8Locale() = default;

} // namespace lum::platform
