/*
 * Builds the error texts and codes that the command line reports. An `Error` has one cause and a
 * list of contexts, appended from the innermost to the outermost as it travels up the calls.
 * `text` and `code` both walk that list backwards, so the outermost context comes first in the
 * message and has the first say on the code. The remaining functions word common contexts and
 * errors.
 */
#include "lum-cli/error.h"

#include <fmt/format.h>

#include "lum-cli/input.h"

namespace lum::cli {

std::string_view to_string(ErrorCode code)
{
    switch (code) {
    case ErrorCode::Internal: return "Internal";
    case ErrorCode::Usage: return "Usage";
    case ErrorCode::Io: return "Io";
    case ErrorCode::UnsupportedContainer: return "UnsupportedContainer";
    case ErrorCode::Unsupported: return "Unsupported";
    case ErrorCode::NoCaptions: return "NoCaptions";
    case ErrorCode::CorruptInput: return "CorruptInput";
    case ErrorCode::Output: return "Output";
    }
    // Reached only by a value that matches no enumerator. The switch has no default, so a new
    // enumerator needs its own case or it reads as "Internal".
    return "Internal";
}

// Keeps the order of the contexts but gives them no code, so `code` finds none until a coded
// context is added.
Error::Error(const lum::Error& error) : cause_(PlainError{error.message()})
{
    for (const std::string& text : error.contexts())
        contexts_.push_back({text, std::nullopt});
}

Error& Error::context(std::string text) &
{
    contexts_.push_back({std::move(text), std::nullopt});
    return *this;
}

Error&& Error::context(std::string text) &&
{
    // Inside the function `*this` is an lvalue, so this calls the `&` overload and does not
    // recurse.
    return std::move(context(std::move(text)));
}

Error& Error::context(CodedError coded) &
{
    contexts_.push_back({std::move(coded.message), coded.code});
    return *this;
}

Error&& Error::context(CodedError coded) &&
{
    return std::move(context(std::move(coded)));
}

std::string Error::cause_text() const
{
    // The visit needs an overload for each alternative of the cause, so a new kind of cause has to
    // be added here.
    struct Text {
        std::string operator()(const CodedError& e) const { return e.message; }
        std::string operator()(const OutputError& e) const { return e.text; }
        std::string operator()(const ContainerError& e) const { return e.display(); }
        std::string operator()(const mcc::MccReadError& e) const { return mcc::to_string(e); }
        std::string operator()(const IoError& e) const { return e.text; }
        std::string operator()(const PlainError& e) const { return e.text; }
    };
    return std::visit(Text{}, cause_);
}

std::string Error::text() const
{
    std::string out;
    // With the cause "disk full" and the contexts "reading a" and then "embedding into b", the
    // text is "embedding into b: reading a: disk full".
    for (auto level = contexts_.rbegin(); level != contexts_.rend(); ++level) {
        out += level->text;
        out += ": ";
    }
    out += cause_text();
    return out;
}

std::optional<ErrorCode> Error::code() const
{
    // The outermost coded context wins over codes further in and over the cause. Contexts without
    // a code are passed over.
    for (auto level = contexts_.rbegin(); level != contexts_.rend(); ++level) {
        if (level->code)
            return level->code;
    }
    if (const auto* coded = std::get_if<CodedError>(&cause_))
        return coded->code;
    return std::nullopt;
}

namespace context {

std::string embedding_into(const std::filesystem::path& media)
{
    return fmt::format("embedding into {}", input::display_path(media));
}

std::string opening(const std::filesystem::path& file)
{
    return fmt::format("opening {}", input::display_path(file));
}

std::string reading(const std::filesystem::path& captions)
{
    return fmt::format("reading {}", input::display_path(captions));
}

std::string conforming(const std::filesystem::path& captions)
{
    return fmt::format("conforming {}", input::display_path(captions));
}

std::string verifying(const std::filesystem::path& file)
{
    return fmt::format("verifying {}", input::display_path(file));
}

} // namespace context

// Callers check that `differences` is not empty; an empty list would leave the message ending
// after its colon.
Error output_not_preserved(const std::vector<std::string>& differences)
{
    return Error::coded(ErrorCode::Internal,
                        fmt::format("verification failed, the output does not preserve the input: {}",
                                    fmt::join(differences, "; ")));
}

Error frame_error(uint64_t frame, const CdpError& error)
{
    return Error::format("frame {}: {}", frame, to_string(error));
}

} // namespace lum::cli
