/*
 * Joins the contexts, last added first, and ends with the message itself.
 */
#include "lum-base/error.h"

namespace lum {

std::string Error::text() const
{
    std::string out;
    for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
        out += *it;
        out += ": ";
    }
    out += message_;
    return out;
}

} // namespace lum
