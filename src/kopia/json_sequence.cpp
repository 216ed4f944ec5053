#include "kopia/json_sequence.hpp"

namespace hoardline {
namespace {

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// One past the string whose opening quote is at `pos` (the end of the text when it is not closed).
std::size_t skip_string(std::string_view text, std::size_t pos) {
    for (++pos; pos < text.size(); ++pos) {
        if (text[pos] == '\\') {
            ++pos;
        } else if (text[pos] == '"') {
            return pos + 1;
        }
    }
    return text.size();
}

// One past the value that starts at `pos`. Only the extent is found here; the strict parser judges it.
std::size_t value_end(std::string_view text, std::size_t pos) {
    char first = text[pos];
    if (first == '"') {
        return skip_string(text, pos);
    }
    if (first != '{' && first != '[') {
        while (pos < text.size() && !is_json_space(text[pos]) && text[pos] != '{' && text[pos] != '[' &&
               text[pos] != '"') {
            ++pos;
        }
        return pos;
    }
    std::size_t depth = 0;
    while (pos < text.size()) {
        char c = text[pos];
        if (c == '"') {
            pos = skip_string(text, pos);
            continue;
        }
        ++pos;
        if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return pos;
        }
    }
    return pos;
}

} // namespace

Result<std::vector<JsonValue>> parse_json_sequence(std::string_view text) {
    JsonSequenceRead read = read_json_sequence(text);
    if (read.error) {
        return fail(std::move(*read.error));
    }
    return std::move(read.values);
}

JsonSequenceRead read_json_sequence(std::string_view text) {
    JsonSequenceRead read;
    std::size_t pos = 0;
    while (true) {
        while (pos < text.size() && is_json_space(text[pos])) {
            ++pos;
        }
        if (pos == text.size()) {
            return read;
        }
        std::size_t end = value_end(text, pos);
        auto value = parse_json(text.substr(pos, end - pos));
        if (!value) {
            read.error = std::move(value.error());
            return read;
        }
        read.values.push_back(std::move(*value));
        pos = end;
    }
}

} // namespace hoardline
