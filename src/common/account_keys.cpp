/*
 * Builds owner keys, bearer header values and the root folder path as plain strings.
 */
#include "common/account_keys.hpp"

#include "common/text.hpp"

namespace hoardline {

std::string make_owner_key(std::string_view email, std::string_view scope) {
    std::string key = normalize_email(email);
    key += "::";
    // Only the e-mail is normalised; scopes differing in case give different keys.
    key += scope;
    return key;
}

std::string format_bearer(std::string_view token) {
    std::string value = "Bearer ";
    value += token;
    return value;
}

std::string default_snapshot_folder() {
    return "/";
}

} // namespace hoardline
