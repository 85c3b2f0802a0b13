#include "lum-platform/locale.h"

#include <locale.h>

namespace lum::platform {

Utf8Locale::Utf8Locale()
{
    // Only the character type matters; numbers and messages stay as they are.
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!utf8)
        return;
    utf8_ = utf8;
    previous_ = uselocale(utf8);
}

Utf8Locale::~Utf8Locale()
{
    if (!utf8_)
        return;
    uselocale(static_cast<locale_t>(previous_));
    freelocale(static_cast<locale_t>(utf8_));
}

} // namespace lum::platform
