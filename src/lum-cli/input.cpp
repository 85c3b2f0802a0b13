/*
 * Decides whether a path names a URL or a local file, opens local files and wraps them in the
 * readers a run uses. URLs are turned away in open before any file call, and open_media builds on
 * open, so both share the same checks and messages.
 */
#include "lum-cli/input.h"

#include <string_view>

#include "lum-base/text.h"
#include "lum-platform/files.h"

namespace lum::cli::input {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    // Only the text is lowered, byte by byte in ASCII, so the prefix has to be passed in lower
    // case.
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

bool is_url(const std::filesystem::path& path)
{
    const std::string text = platform::utf8_path(path);
    // A path whose text is not valid UTF-8 is never a URL; open then treats it as a local file.
    if (!is_valid_utf8(text))
        return false;
    return starts_with_ignoring_case(text, "http://") || starts_with_ignoring_case(text, "https://");
}

ContainerError remote_unsupported()
{
    return ContainerError::unsupported(
        "this build of tessel reads local files only (built without the `remote` feature)");
}

std::string display_path(const std::filesystem::path& path)
{
    if (is_url(path)) {
        const std::string text = platform::utf8_path(path);
        // With neither character present the search gives npos, and substr keeps the whole text.
        return text.substr(0, text.find_first_of("?#"));
    }
    return platform::utf8_path(path);
}

Result<OpenInput> open(const std::filesystem::path& path)
{
    if (is_url(path))
        return fail(Error(remote_unsupported()).context(context::opening(path)));
    auto file = io::FileReader::open(path);
    if (!file)
        return fail(Error(std::move(file).error()).context(context::opening(path)));
    // The size is asked for while the reader is still here; the return below moves the reader into
    // the input.
    auto size = file->size();
    if (!size)
        return fail(Error(std::move(size).error()).context(context::opening(path)));
    return OpenInput{hls::Input(std::move(*file)), *size};
}

Result<MediaInput> open_media(const std::filesystem::path& path)
{
    OpenInput opened = TRY(open(path));
    MediaInput media;
    media.path = path;
    media.size = opened.size;
    media.reader =
        std::make_unique<io::BufferedReader>(std::make_unique<hls::Input>(std::move(opened.input)));
    return media;
}

Result<uint64_t, IoError> seek(io::BufferedReader& reader, uint64_t position)
{
    return reader.seek(position);
}

} // namespace lum::cli::input
