#include "lum-platform/console.h"

namespace lum::platform {

std::vector<std::string> command_line_arguments(int argc, char** argv)
{
    if (argc <= 1)
        return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

void attach_standard_streams()
{
    // A POSIX program inherits its standard streams whatever it is.
}

void write_text(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

} // namespace lum::platform
