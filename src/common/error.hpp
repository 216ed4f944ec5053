#pragma once

#include <expected>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hoardline {

// An error value: a message and the chain of errors it wraps, innermost last.
// A command shows message() alone; the causes are for logs and tests.
class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    template <typename... Args> static Error format(fmt::format_string<Args...> text, Args&&... args) {
        return Error(fmt::format(text, std::forward<Args>(args)...));
    }

    // Wraps this error under a context text, which becomes the message.
    [[nodiscard]] Error context(std::string text) const& {
        Error outer(std::move(text));
        outer.cause_ = std::make_shared<const Error>(*this);
        return outer;
    }
    [[nodiscard]] Error context(std::string text) && {
        Error outer(std::move(text));
        outer.cause_ = std::make_shared<const Error>(std::move(*this));
        return outer;
    }

    const std::string& message() const noexcept { return message_; }
    const Error* cause() const noexcept { return cause_.get(); }

    // Messages from this one inwards.
    std::vector<std::string> chain() const;
    // "outer: inner: innermost", for logs that want the whole story.
    std::string full_text() const;

    friend bool operator==(const Error& a, const Error& b) { return a.message_ == b.message_; }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

template <typename T = void> using Result = std::expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

template <typename... Args> std::unexpected<Error> failf(fmt::format_string<Args...> text, Args&&... args) {
    return std::unexpected<Error>(Error::format(text, std::forward<Args>(args)...));
}

// Adds a context text to a failed result; a success passes through.
template <typename T> Result<T> with_context(Result<T>&& result, std::string text) {
    if (result) {
        return std::move(result);
    }
    return std::unexpected<Error>(std::move(result.error()).context(std::move(text)));
}

// The text a command answers with: the outermost message alone.
inline const std::string& command_error_text(const Error& error) {
    return error.message();
}

} // namespace hoardline
