#pragma once

#include "common/error.hpp"

#include <optional>
#include <string>
#include <string_view>

// The shared phrase table (ui/core/error-phrases.js, built in): the only place where words decide a kind.
namespace hoardline {

// True when the text, ASCII lower-cased, holds one of the words the table lists for the kind in Kopia's output
// about the managed vault; false for a kind it does not list.
bool has_error_kind_words(std::string_view text, ErrorKind kind);

// The kind of Kopia's words about a customer's own storage: the first storage rule with a word in the text, none
// when no rule has one.
ErrorKind storage_error_kind_of_text(std::string_view text);

// The kind of the database client's words when it refuses a connection: the first database rule with a word in the
// text, none when no rule has one.
ErrorKind database_tool_error_kind_of_text(std::string_view text);

// The kind of the service's words in a refused reply, matched exactly as written: the first service rule with a
// word in the text, none when no rule has one.
ErrorKind service_error_kind_of_text(std::string_view text);

// The kind of the service's `error` code in a refused reply: the first service rule that lists the code whole, as
// written; none when no rule does.
ErrorKind service_error_kind_of_code(std::string_view code);

// A scheduled run's failure code for a text: the first rule with a word in the ASCII lower-cased text; nothing
// when no rule has one.
std::optional<std::string> failure_code_of_text(std::string_view text);

} // namespace hoardline
