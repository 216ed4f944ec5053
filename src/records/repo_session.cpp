/*
 * Parses the service's repository-session reply into a RepoSession. The text goes through
 * read_json_text to the field reader, whose sequence of calls is also the element order of the
 * array form, so reordering them changes which replies are accepted.
 */
#include "records/repo_session.hpp"

#include "common/json_reader.hpp"

namespace hoardline {
namespace {

Result<RepoSession> repo_session_from_value(const JsonValue& value) {
    RepoSession s;
    RecordReader in(value, "RepoSession");
    in.required("mode", s.mode).required("bucket", s.bucket).required("prefix", s.prefix);
    // The host may be null, but in an array its place must be filled because four more values
    // follow it.
    in.required("endpoint", s.endpoint).optional("endpointHost", s.endpoint_host, InArray::Required);
    in.required("region", s.region).required("accessKeyId", s.access_key_id);
    in.required("secretAccessKey", s.secret_access_key).required("expiresIn", s.expires_in);
    return in.finish(std::move(s));
}

} // namespace

Result<RepoSession> deserialize_repo_session(std::string_view text) {
    return read_json_text(text, repo_session_from_value);
}

} // namespace hoardline
