#pragma once

#include <string>
#include <string_view>

namespace hoardline {

// The charset parameter of a Content-Type header value, lower-cased and unquoted; empty when there is none.
std::string content_type_charset(std::string_view content_type);

// A reply body as UTF-8 text: decoded from the charset the Content-Type names, or as UTF-8 when it names none
// or one the system does not know. Bytes that do not decode become U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

} // namespace hoardline
