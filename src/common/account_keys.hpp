#pragma once

#include <string>
#include <string_view>

namespace hoardline {

// The owner key of an account's rows: the normalised e-mail, "::" and the scope, taken verbatim.
std::string make_owner_key(std::string_view email, std::string_view scope);

// The value of the HTTP Authorization header for a token.
std::string format_bearer(std::string_view token);

// The root backup folder.
std::string default_snapshot_folder();

} // namespace hoardline
