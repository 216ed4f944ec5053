#include "common/json_parser.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace hoardline {
namespace {

// Hands the text to nlohmann byte by byte while publishing how far the lexer has read, so that our own
// failures (duplicate keys, depth) can say where they arose.
class TrackedIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedIterator() = default;
    TrackedIterator(const char* at, const char** read_up_to) : at_(at), read_up_to_(read_up_to) {}

    reference operator*() const { return *at_; }
    TrackedIterator& operator++() {
        ++at_;
        *read_up_to_ = at_;
        return *this;
    }
    TrackedIterator operator++(int) {
        TrackedIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackedIterator& other) const { return at_ == other.at_; }

private:
    const char* at_ = nullptr;
    const char** read_up_to_ = nullptr;
};

std::string at_position(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last_break = before.rfind('\n');
    const std::size_t column = last_break == std::string_view::npos ? offset : offset - last_break - 1;
    return fmt::format(" at line {} column {}", line, column);
}

// nlohmann's messages quote the input after "last read:"; only its fixed parts are kept.
std::string describe_library_error(const nlohmann::detail::exception& error) {
    constexpr int NUMBER_OVERFLOW = 406;
    if (error.id == NUMBER_OVERFLOW) {
        return "number out of range";
    }
    std::string_view what = error.what();
    if (const std::size_t prefix_end = what.find(": "); prefix_end != std::string_view::npos) {
        what.remove_prefix(prefix_end + 2);
    }
    if (what.ends_with("; expected end of input")) {
        return "trailing characters";
    }
    if (const std::size_t quoted = what.find("; last read: '"); quoted != std::string_view::npos) {
        std::string_view reason = what.substr(0, quoted);
        if (const std::size_t dash = reason.find(" - "); dash != std::string_view::npos) {
            reason.remove_prefix(dash + 3);
        }
        // The control character's name would repeat a byte of the input.
        if (reason.starts_with("invalid string: control character")) {
            return "invalid string: control character must be escaped";
        }
        return std::string(reason);
    }
    if (what.find("unexpected end of input") != std::string_view::npos) {
        return "EOF while parsing a value";
    }
    return std::string(what);
}

// Builds the value tree from nlohmann's SAX events and enforces what its own parser does not.
class StrictBuilder {
public:
    StrictBuilder(std::string_view text, const char* const* read_up_to) : text_(text), read_up_to_(read_up_to) {}

    bool null() { return add(JsonValue(nullptr)); }
    bool boolean(bool value) { return add(JsonValue(value)); }
    // nlohmann reports only tokens with a minus sign here, so 0 means "-0": kept as the float -0.0 it is,
    // which an unsigned field then refuses instead of reading 0 without its sign.
    bool number_integer(JsonValue::number_integer_t value) {
        return value == 0 ? add(JsonValue(-0.0)) : add(JsonValue(value));
    }
    bool number_unsigned(JsonValue::number_unsigned_t value) { return add(JsonValue(value)); }
    bool number_float(JsonValue::number_float_t value, const std::string& /*token*/) { return add(JsonValue(value)); }
    bool string(std::string& value) { return add(JsonValue(std::move(value))); }
    bool binary(JsonValue::binary_t& /*bytes*/) { return fail_here("unexpected binary value"); }

    bool start_object(std::size_t /*size*/) { return open(JsonValue::object()); }
    bool start_array(std::size_t /*size*/) { return open(JsonValue::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& key) {
        Frame& frame = frames_.back();
        if (!frame.keys.insert(key).second) {
            return fail_here(fmt::format("duplicate field `{}`", key));
        }
        frame.pending_key = std::move(key);
        return true;
    }

    bool parse_error(std::size_t position, const std::string& /*last_token*/,
                     const nlohmann::detail::exception& error) {
        error_ = describe_library_error(error) + at_position(text_, position);
        return false;
    }

    JsonValue take_root() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    struct Frame {
        JsonValue* container;
        std::unordered_set<std::string> keys;
        std::string pending_key;
    };

    bool fail_here(std::string reason) {
        error_ = std::move(reason) + at_position(text_, static_cast<std::size_t>(*read_up_to_ - text_.data()));
        return false;
    }

    // Appends without ordered_map's linear key search; keys were checked for repeats in key().
    JsonValue* place(JsonValue&& value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& frame = frames_.back();
        if (frame.container->is_array()) {
            frame.container->get_ref<JsonValue::array_t&>().push_back(std::move(value));
            return &frame.container->get_ref<JsonValue::array_t&>().back();
        }
        auto& members = frame.container->get_ref<JsonValue::object_t&>();
        members.emplace_back(std::move(frame.pending_key), std::move(value));
        return &members.back().second;
    }

    bool add(JsonValue&& value) {
        place(std::move(value));
        return true;
    }

    bool open(JsonValue&& container) {
        if (frames_.size() >= JSON_MAX_DEPTH) {
            return fail_here("recursion limit exceeded");
        }
        // The parent does not grow while this child is open, so the pointer stays valid.
        JsonValue* placed = place(std::move(container));
        frames_.push_back(Frame{placed, {}, {}});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    std::string_view text_;
    const char* const* read_up_to_;
    JsonValue root_;
    std::vector<Frame> frames_;
    std::string error_;
};

} // namespace

Result<JsonValue> parse_json(std::string_view text) {
    // nlohmann skips a byte order mark; a JSON text of ours never starts with one.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return fail("expected value at line 1 column 1");
    }
    const char* read_up_to = text.data();
    StrictBuilder builder(text, &read_up_to);
    // The iterators keep the text's end themselves.
    const TrackedIterator first(text.data(), &read_up_to); // NOLINT(bugprone-suspicious-stringview-data-usage)
    const TrackedIterator last(text.data() + text.size(), &read_up_to);
    bool parsed = false;
    try {
        parsed = JsonValue::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    } catch (const nlohmann::json::exception& error) {
        return fail(describe_library_error(error));
    }
    if (!parsed) {
        return fail(builder.error());
    }
    return builder.take_root();
}

} // namespace hoardline
