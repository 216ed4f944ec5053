#pragma once

#include "common/error.hpp"

#include <string>
#include <string_view>

// Outside values placed in a request URL are encoded here, so that none can change the request's target.
namespace hoardline {

// application/x-www-form-urlencoded (WHATWG URL Standard): ASCII letters, digits and * - . _ stay, a blank
// becomes +, every other byte of the UTF-8 text becomes %XX with upper-case hexadecimal digits.
std::string form_urlencode(std::string_view text);

// One path segment: ASCII letters, digits and - . _ ~ stay, every other byte becomes %XX, so "/", "?",
// "#" and "%" can never start another segment, a query or a fragment. "." and ".." are encoded whole.
std::string encode_path_segment(std::string_view text);

// An https:// URL with a host (a plain http:// one only for a loopback host: localhost, 127.0.0.0/8, [::1]),
// no user name, query or fragment. Trailing "/" are removed, as request paths are appended to it.
Result<std::string> check_api_base_url(std::string_view url);

} // namespace hoardline
