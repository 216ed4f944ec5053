/*
 * Builds the errors for failed service replies. The failure functions differ in which text they
 * prefer: the service's message, its code, or a sentence made from the status. They all end in
 * refusal, which settles the error's kind and bounds the text, so the kind does not depend on
 * which function was chosen except where it must be read from the words.
 * read_envelope_write_response builds no text itself and leaves the whole reply to
 * read_service_reply.
 */
#include "api/reply_errors.hpp"

#include "common/error_phrases.hpp"
#include "common/text.hpp"
#include "records/session_records.hpp"

namespace hoardline {
namespace {

// Absent, empty and whitespace-only texts count alike, so a message of two spaces is replaced by
// the fallback sentence.
bool is_blank(const std::optional<std::string>& text) {
    return !text || trim_unicode(*text).empty();
}

ErrorKind status_kind(long status) {
    switch (status) {
    case UNAUTHORIZED_STATUS:
        return ErrorKind::AuthenticationRequired;
    case INSUFFICIENT_STORAGE_STATUS:
        return ErrorKind::InsufficientStorage;
    default:
        return ErrorKind::None;
    }
}

// The kind the reply itself states: its error body's `error` code, else its status.
ErrorKind stated_kind(const HttpReply& reply) {
    // The code outranks the status: a 401 whose code maps to another kind takes that kind. An
    // unknown code does not end the search but falls through to the status.
    if (Result<ApiError> body = deserialize_api_error(reply.body_text()); body && body->error) {
        if (const ErrorKind kind = service_error_kind_of_code(*body->error); kind != ErrorKind::None) {
            return kind;
        }
    }
    return status_kind(reply.status);
}

// The kind comes from what the reply states, and only where it states none from the words of the text, which is
// read whole and carried cut to a bounded length.
Error refusal(std::string_view text, const HttpReply& reply) {
    ErrorKind kind = stated_kind(reply);
    if (kind == ErrorKind::None) {
        kind = service_error_kind_of_text(text);
    }
    return {kind, bounded_text(text)};
}

} // namespace

Error plain_status_failure(std::string_view operation, const HttpReply& reply) {
    return refusal(fmt::format("{} failed: {} \u2014 {}", operation, status_text(reply.status), reply.body_text()),
                   reply);
}

Error service_sentence_failure(std::string_view operation, const HttpReply& reply) {
    Result<ApiError> body = deserialize_api_error(reply.body_text());
    if (body && body->message) {
        return refusal(*body->message, reply);
    }
    if (body && body->error) {
        return refusal(*body->error, reply);
    }
    // Also reached when the body parsed but holds neither text; the body is then quoted whole,
    // where service_reply_failure gives the status alone.
    return plain_status_failure(operation, reply);
}

Error service_reply_failure(const HttpReply& reply, std::string_view context) {
    Result<ApiError> body = deserialize_api_error(reply.body_text());
    if (!body) {
        return plain_status_failure(context, reply);
    }
    // Presence decides here, not content: an empty message is used as it is and `error` is not
    // tried. Only organization_reply_failure looks past blank texts.
    if (body->message) {
        return refusal(*body->message, reply);
    }
    if (body->error) {
        return refusal(*body->error, reply);
    }
    return refusal(fmt::format("{} failed ({})", context, status_text(reply.status)), reply);
}

Error service_refusal(std::string_view text, const HttpReply& reply) {
    return refusal(text, reply);
}

Error organization_reply_failure(const HttpReply& reply, std::string_view context) {
    const std::string fallback = fmt::format("{} failed ({})", context, status_text(reply.status));
    Result<ApiError> body = deserialize_api_error(reply.body_text());
    if (!body) {
        return refusal(fallback, reply);
    }
    // Both views point into `body` or `fallback`, which must stay alive until the text is
    // formatted. Blankness is tested first, so an absent field is not dereferenced. With code
    // "expired" and no message, the text becomes "expired: {context} failed ({status text})".
    const std::string_view code =
        is_blank(body->error) ? std::string_view("organization_enrollment_failed") : std::string_view(*body->error);
    const std::string_view sentence =
        is_blank(body->message) ? std::string_view(fallback) : std::string_view(*body->message);
    return refusal(fmt::format("{}: {}", code, sentence), reply);
}

Result<MasterKeyEnvelopeWriteResponse> read_envelope_write_response(const HttpReply& reply, std::string_view context) {
    return read_service_reply(reply, context, deserialize_envelope_write_response);
}

} // namespace hoardline
