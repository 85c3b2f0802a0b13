#pragma once
/// The error value of the embed command: one innermost cause with context
/// messages around it, shown from the outside in and joined by ": "
/// ("embedding into a.mov: writing output: No space left on device").
///
/// A caller that wants to classify a failure reads `code()`: the code of the
/// outermost coded error in the chain, root or context. Container errors,
/// output-file errors, caption-file errors, system errors and plain messages
/// carry no code. Error values are plain data, made on the command's thread
/// and moved whole to its caller.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lum-base/error.h"
#include "lum-base/format.h"
#include "lum-base/io_error.h"
#include "lum-base/result.h"
#include "lum-containers/io.h"
#include "lum-core/cdp.h"
#include "lum-formats/mcc.h"

namespace lum::cli {

/// The codes of coded errors, with the values they are stored as.
enum class ErrorCode : uint8_t {
    Internal = 0,             ///< The written output failed verification.
    Usage = 1,                ///< The request contradicts itself or the media.
    Io = 2,                   ///< Declared; no operation assigns it.
    UnsupportedContainer = 3, ///< Declared; no operation assigns it.
    Unsupported = 4,          ///< Declared; no operation assigns it.
    NoCaptions = 5,           ///< Nothing to embed within the media's span.
    CorruptInput = 6,         ///< The caption input is not the format it claims.
    Output = 7,               ///< Declared; no operation assigns it.
};

/// "Internal", "Usage", ...
std::string_view to_string(ErrorCode code);

/// An error with a code; its text is the message alone.
struct CodedError {
    ErrorCode code = ErrorCode::Internal;
    std::string message;
};

/// A failure of the output file (creating, finishing, moving into place).
struct OutputError {
    std::string text;
};

/// A plain message without a code ("stdout can't be read back").
struct PlainError {
    std::string text;
};

class Error {
public:
    /// The innermost error.
    using Cause =
        std::variant<CodedError, OutputError, ContainerError, mcc::MccReadError, IoError, PlainError>;

    /// One context level: a message, with a code when it is a coded error
    /// used as context.
    struct Context {
        std::string text;
        std::optional<ErrorCode> code;
    };

    // Every innermost kind converts, so `TRY` passes it up as is.
    Error(CodedError cause) : cause_(std::move(cause)) {}
    Error(OutputError cause) : cause_(std::move(cause)) {}
    Error(ContainerError cause) : cause_(std::move(cause)) {}
    Error(mcc::MccReadError cause) : cause_(std::move(cause)) {}
    Error(IoError cause) : cause_(std::move(cause)) {}
    Error(PlainError cause) : cause_(std::move(cause)) {}
    /// A general error of the base library: its message is the plain cause,
    /// its contexts are kept in order.
    Error(const lum::Error& error);

    static Error coded(ErrorCode code, std::string message) { return CodedError{code, std::move(message)}; }
    static Error output(std::string text) { return OutputError{std::move(text)}; }
    static Error plain(std::string text) { return PlainError{std::move(text)}; }
    template <typename... Args>
    static Error format(fmt::format_string<Args...> pattern, Args&&... args)
    {
        return plain(fmt::format(pattern, std::forward<Args>(args)...));
    }

    /// Adds an outer context message.
    Error& context(std::string text) &;
    Error&& context(std::string text) &&;
    /// Adds a coded error as an outer context: its message, and its code.
    Error& context(CodedError coded) &;
    Error&& context(CodedError coded) &&;

    /// The whole chain: the contexts from the outermost in, then the cause.
    std::string text() const;
    /// The cause's own text.
    std::string cause_text() const;
    /// The code of the outermost coded error of the chain, if any.
    std::optional<ErrorCode> code() const;

    const Cause& cause() const { return cause_; }
    template <typename V>
    const V* cause_if() const
    {
        return std::get_if<V>(&cause_);
    }
    /// Context levels from the innermost to the outermost.
    const std::vector<Context>& contexts() const { return contexts_; }

private:
    Cause cause_;
    std::vector<Context> contexts_;
};

inline std::string to_string(const Error& error)
{
    return error.text();
}

template <typename T, typename E = Error>
using Result = lum::Result<T, E>;

/// Puts a context message in front of a failed result; a success passes
/// through. `make_text` is called only on failure.
template <typename T, typename E, typename F>
Result<T> with_context(lum::Result<T, E> result, F&& make_text)
{
    if (result)
        return Result<T>(std::move(result));
    return fail(Error(std::move(result).error()).context(std::string(make_text())));
}

// ---------------------------------------------------------------------------
// The context messages of the embed command. Paths are shown by
// `input::display_path`, except where noted.

namespace context {

/// "embedding into {}" (the media).
std::string embedding_into(const std::filesystem::path& media);
/// "opening {}": a URL without its query or fragment, a local file as the
/// platform displays it.
std::string opening(const std::filesystem::path& file);
/// "reading {}" (the caption file).
std::string reading(const std::filesystem::path& captions);
/// "conforming {}" (the caption file): an error found in a caption input's
/// error slot.
std::string conforming(const std::filesystem::path& captions);
/// "verifying {}" (the file).
std::string verifying(const std::filesystem::path& file);

inline constexpr std::string_view kBuildingA53 = "building the A/53 data";
inline constexpr std::string_view kVerifyingOutput = "verifying the output";
inline constexpr std::string_view kReadingMcc = "reading MCC";

} // namespace context

/// `Internal` "verification failed, the output does not preserve the
/// input: {}" with the differences joined by "; ".
Error output_not_preserved(const std::vector<std::string>& differences);

/// "frame {}: {}": a CDP error met while building one frame's A/53 caption
/// data (a plain error without a code).
Error frame_error(uint64_t frame, const CdpError& error);

} // namespace lum::cli

LUM_FORMAT_AS_STRING(lum::cli::Error);
LUM_FORMAT_AS_STRING(lum::cli::ErrorCode);
