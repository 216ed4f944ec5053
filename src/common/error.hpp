#pragma once

#include <expected>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hoardline {

// What a failure is, decided once where outside text is read; code branches on this, never on the words.
enum class ErrorKind {
    None,
    BackupCancelled,
    RestoreCancelled,
    RepositoryKeyMismatch,
    MaintenanceOwnerMismatch,
    RepositoryMissing,
    StorageCredentialsInvalid,
    StorageDestinationMissing,
    InvalidDeviceCredential,
    DatabaseAuthenticationFailed,
    DatabaseUnreachable,
    SourceQuotaExceeded,
    InsufficientStorage,
    PipeWorkerStopped, // a reader thread ended without its result
    SnapshotMissing,   // Kopia found no snapshot of the id it was given
    UpdateBusy,
    AuthenticationRequired, // the service answered 401
    SourceMissing,          // a profile's source folder is gone
    DatabaseToolMissing,
    DatabaseToolOutputLimit,
    DatabaseGrantsUnsupported,
    ExternalDriveMissing,
    ExternalDriveChanged, // the drive folder carries another vault's marker, or none
    ExternalRepositoryMissing,
};

// The kind's name ("repository_key_mismatch"), also its key in the shared phrase table. Every kind has one
// (the switch that names them has no default, so a kind added without its name does not compile).
std::string_view error_kind_name(ErrorKind kind) noexcept;
// The kind of a name, none for a name that is no kind.
ErrorKind error_kind_from_name(std::string_view name) noexcept;

// An error value: a kind, a message and the chain of errors it wraps, innermost last.
// A command shows message() alone; the causes are for logs and tests.
//
// The kind of a wrapped error: context() makes an error of no kind (None) around the one it wraps, whose kind
// stays with it as a cause. kind() is therefore what this error itself is: a cancellation wrapped by a step
// is that step's failure, not a cancellation, and code that asks "was this cancelled" asks kind(). Code that must
// know whether a kind lies anywhere beneath (a quota refusal under the commit's context, say) asks caused_by();
// nothing walks the causes by hand. A new error that stands for an old one (a flattened text) takes the old
// one's kind explicitly, Error(old.kind(), text).
class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    template <typename... Args> static Error format(fmt::format_string<Args...> text, Args&&... args) {
        return Error(fmt::format(text, std::forward<Args>(args)...));
    }

    // Wraps this error under a context text, which becomes the message; the outer error has no kind (see above).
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

    ErrorKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const Error* cause() const noexcept { return cause_.get(); }
    // Whether this error or any it wraps has `kind`.
    bool caused_by(ErrorKind kind) const noexcept;

    // Messages from this one inwards.
    std::vector<std::string> chain() const;
    // "outer: inner: innermost", for logs that want the whole story.
    std::string full_text() const;

    friend bool operator==(const Error& a, const Error& b) { return a.message_ == b.message_; }

private:
    ErrorKind kind_ = ErrorKind::None;
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

template <typename T = void> using Result = std::expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected<Error>(Error(kind, std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

template <typename... Args> std::unexpected<Error> failf(fmt::format_string<Args...> text, Args&&... args) {
    return std::unexpected<Error>(Error::format(text, std::forward<Args>(args)...));
}
template <typename... Args>
std::unexpected<Error> failf(ErrorKind kind, fmt::format_string<Args...> text, Args&&... args) {
    return std::unexpected<Error>(Error(kind, fmt::format(text, std::forward<Args>(args)...)));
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
