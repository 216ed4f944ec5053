#include "api/reply_errors.hpp"

#include "common/text.hpp"
#include "records/session_records.hpp"

namespace hoardline {
namespace {

bool is_blank(const std::optional<std::string>& text) {
    return !text || trim_unicode(*text).empty();
}

} // namespace

Error plain_status_failure(std::string_view operation, const HttpReply& reply) {
    return Error::format("{} failed: {} \u2014 {}", operation, status_text(reply.status), reply.body_text());
}

Error service_sentence_failure(std::string_view operation, const HttpReply& reply) {
    Result<ApiError> body = deserialize_api_error(reply.body_text());
    if (body && body->message) {
        return Error(*body->message);
    }
    if (body && body->error) {
        return Error(*body->error);
    }
    return plain_status_failure(operation, reply);
}

Error service_reply_failure(const HttpReply& reply, std::string_view context) {
    Result<ApiError> body = deserialize_api_error(reply.body_text());
    if (!body) {
        return plain_status_failure(context, reply);
    }
    if (body->message) {
        return Error(*body->message);
    }
    if (body->error) {
        return Error(*body->error);
    }
    return Error::format("{} failed ({})", context, status_text(reply.status));
}

Error organization_reply_failure(const HttpReply& reply, std::string_view context) {
    const std::string fallback = fmt::format("{} failed ({})", context, status_text(reply.status));
    Result<ApiError> body = deserialize_api_error(reply.body_text());
    if (!body) {
        return Error(fallback);
    }
    const std::string_view code =
        is_blank(body->error) ? std::string_view("organization_enrollment_failed") : std::string_view(*body->error);
    const std::string_view sentence =
        is_blank(body->message) ? std::string_view(fallback) : std::string_view(*body->message);
    return Error::format("{}: {}", code, sentence);
}

Result<MasterKeyEnvelopeWriteResponse> read_envelope_write_response(const HttpReply& reply, std::string_view context) {
    return read_service_reply(reply, context, deserialize_envelope_write_response);
}

} // namespace hoardline
