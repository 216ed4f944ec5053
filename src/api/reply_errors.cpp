#include "api/reply_errors.hpp"

#include "common/error_phrases.hpp"
#include "common/text.hpp"
#include "records/session_records.hpp"

namespace hoardline {
namespace {

bool is_blank(const std::optional<std::string>& text) {
    return !text || trim_unicode(*text).empty();
}

// The service's text is read whole for its kind and carried cut to a bounded length. A refusal whose text says
// what it is takes that kind; one that names only its status of 507 is the service out of room.
Error refusal(std::string_view text, const HttpReply& reply, bool names_status) {
    ErrorKind kind = service_error_kind_of_text(text);
    if (kind == ErrorKind::None && names_status && reply.status == INSUFFICIENT_STORAGE_STATUS) {
        kind = ErrorKind::InsufficientStorage;
    }
    return {kind, bounded_text(text)};
}

} // namespace

Error plain_status_failure(std::string_view operation, const HttpReply& reply) {
    return refusal(fmt::format("{} failed: {} \u2014 {}", operation, status_text(reply.status), reply.body_text()),
                   reply, true);
}

Error service_sentence_failure(std::string_view operation, const HttpReply& reply) {
    Result<ApiError> body = deserialize_api_error(reply.body_text());
    if (body && body->message) {
        return refusal(*body->message, reply, false);
    }
    if (body && body->error) {
        return refusal(*body->error, reply, false);
    }
    return plain_status_failure(operation, reply);
}

Error service_reply_failure(const HttpReply& reply, std::string_view context) {
    Result<ApiError> body = deserialize_api_error(reply.body_text());
    if (!body) {
        return plain_status_failure(context, reply);
    }
    if (body->message) {
        return refusal(*body->message, reply, false);
    }
    if (body->error) {
        return refusal(*body->error, reply, false);
    }
    return refusal(fmt::format("{} failed ({})", context, status_text(reply.status)), reply, true);
}

Error service_refusal(std::string_view text, const HttpReply& reply) {
    return refusal(text, reply, false);
}

Error organization_reply_failure(const HttpReply& reply, std::string_view context) {
    const std::string fallback = fmt::format("{} failed ({})", context, status_text(reply.status));
    Result<ApiError> body = deserialize_api_error(reply.body_text());
    if (!body) {
        return refusal(fallback, reply, true);
    }
    const std::string_view code =
        is_blank(body->error) ? std::string_view("organization_enrollment_failed") : std::string_view(*body->error);
    const std::string_view sentence =
        is_blank(body->message) ? std::string_view(fallback) : std::string_view(*body->message);
    return refusal(fmt::format("{}: {}", code, sentence), reply, is_blank(body->message));
}

Result<MasterKeyEnvelopeWriteResponse> read_envelope_write_response(const HttpReply& reply, std::string_view context) {
    return read_service_reply(reply, context, deserialize_envelope_write_response);
}

} // namespace hoardline
