#pragma once
/// The general error value: a message with the chain of contexts in which it
/// happened ("reading captions.mcc: line 4: bad checksum"). Modules with a
/// closed set of failures define their own error enums instead and convert.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace lum {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    template <typename... Args>
    static Error format(fmt::format_string<Args...> pattern, Args&&... args)
    {
        return Error(fmt::format(pattern, std::forward<Args>(args)...));
    }

    /// Adds an outer context: it is shown before the ones already present.
    Error& context(std::string what) &
    {
        contexts_.push_back(std::move(what));
        return *this;
    }
    Error&& context(std::string what) &&
    {
        contexts_.push_back(std::move(what));
        return std::move(*this);
    }

    /// The innermost message, without contexts.
    const std::string& message() const { return message_; }
    /// Contexts from innermost to outermost.
    const std::vector<std::string>& contexts() const { return contexts_; }

    /// "outer: inner: message".
    std::string text() const;

private:
    std::string message_;
    std::vector<std::string> contexts_;
};

inline std::string to_string(const Error& error)
{
    return error.text();
}

} // namespace lum
