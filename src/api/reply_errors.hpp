#pragma once

#include "api/http_client.hpp"
#include "api/status_text.hpp"
#include "common/error.hpp"
#include "records/master_key_envelope.hpp"

#include <fmt/format.h>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

// How a reply of the service is judged, and the texts of each outcome, for every request.
namespace hoardline {

// Wraps a reply reader's failure: "Failed to parse {context} response", the reader's error as cause.
template <typename T> Result<T> parse_response_context(Result<T>&& read, std::string_view context) {
    return with_context(std::move(read), fmt::format("Failed to parse {} response", context));
}

// Each failure below takes the kind the reply states: its error body's `error` code (the service rules of the shared
// phrase table, the code whole), else its status (401 AuthenticationRequired, 507 InsufficientStorage); a reply that
// states none takes the kind the service's words in the failure's text tell.

inline constexpr long UNAUTHORIZED_STATUS = 401;
inline constexpr long INSUFFICIENT_STORAGE_STATUS = 507;

// "{operation} failed: {status text} — {body text}"; the body is not parsed.
Error plain_status_failure(std::string_view operation, const HttpReply& reply);

// The service's sentence for a failed reply: its `message`, else its `error` (both unchanged, even when
// empty), else the plain status failure (also when the body is not an error body).
Error service_sentence_failure(std::string_view operation, const HttpReply& reply);

// A failed reply read as the service's error body: its `message`, else its `error`, else
// "{context} failed ({status text})"; a body that is no error body gives "{context} failed: {status} — {body}".
Error service_reply_failure(const HttpReply& reply, std::string_view context);

// A failed organization reply: "{code}: {sentence}", the code `error` unless blank ("organization_enrollment_failed"),
// the sentence `message` unless blank ("{context} failed ({status text})"); a body that is no error body gives
// "{context} failed ({status text})".
Error organization_reply_failure(const HttpReply& reply, std::string_view context);

// A refusal the caller words itself, with its kind found as above.
Error service_refusal(std::string_view text, const HttpReply& reply);

// Reads a success reply's raw body with `read(bytes)`; a body that could not be read fails with its read error.
template <typename Read>
auto read_body(const HttpReply& reply, Read&& read) -> std::invoke_result_t<Read&, std::string_view> {
    if (reply.body_error) {
        return fail(*reply.body_error);
    }
    return std::invoke(read, std::string_view(reply.body));
}

// The same with the body decoded by the reply's charset.
template <typename Read>
auto read_body_text(const HttpReply& reply, Read&& read) -> std::invoke_result_t<Read&, std::string_view> {
    if (reply.body_error) {
        return fail(*reply.body_error);
    }
    const std::string text = reply.body_text();
    return std::invoke(read, std::string_view(text));
}

namespace reply_detail {
template <typename Read>
auto read_reply(const HttpReply& reply, std::string_view context, Read&& read,
                Error (*failure)(const HttpReply&, std::string_view)) -> std::invoke_result_t<Read&, std::string_view> {
    if (!is_success_status(reply.status)) {
        return fail(failure(reply, context));
    }
    return parse_response_context(read_body_text(reply, read), context);
}
} // namespace reply_detail

// Reads a reply into its record with `read(text)`, or a failed reply into the service's own sentence.
template <typename Read>
auto read_service_reply(const HttpReply& reply, std::string_view context, Read&& read)
    -> std::invoke_result_t<Read&, std::string_view> {
    return reply_detail::read_reply(reply, context, read, service_reply_failure);
}

// The same steps with the organization requests' failure texts.
template <typename Read>
auto read_organization_enrollment_response(const HttpReply& reply, std::string_view context, Read&& read)
    -> std::invoke_result_t<Read&, std::string_view> {
    return reply_detail::read_reply(reply, context, read, organization_reply_failure);
}

// The reply of a write of the vault's key envelope.
Result<MasterKeyEnvelopeWriteResponse> read_envelope_write_response(const HttpReply& reply, std::string_view context);

} // namespace hoardline
