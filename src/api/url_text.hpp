#pragma once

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

} // namespace hoardline
