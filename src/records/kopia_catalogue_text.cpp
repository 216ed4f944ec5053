#include "records/kopia_catalogue_text.hpp"

#include "common/account_keys.hpp"
#include "common/json_writer.hpp"
#include "common/large_buffers.hpp"
#include "common/simdjson_buffers.hpp"
#include "records/kopia_snapshot_fields.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <simdjson.h>
#include <string>
#include <type_traits>
#include <utility>

namespace hoardline {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

constexpr std::size_t FIELD_COUNT = KOPIA_SNAPSHOT_FIELD_COUNT;
constexpr std::size_t FIELD_UNKNOWN = FIELD_COUNT;

// The record's own keys in field order.
constexpr std::array<std::string_view, FIELD_COUNT> CATALOGUE_KEYS = [] {
    std::array<std::string_view, FIELD_COUNT> keys{};
    for_each_snapshot_field([&](auto index, const auto& field) { keys[index] = field.key; });
    return keys;
}();

static_assert(FIELD_COUNT < 32, "fields are marked in one 32-bit mask");

// The mask of the fields the list gives this need.
template <snapshot_fields::Need Wanted> constexpr std::uint32_t fields_with() {
    std::uint32_t mask = 0;
    for_each_snapshot_field([&](auto index, const auto& field) {
        if constexpr (NEED_OF<decltype(field)> == Wanted) {
            mask |= 1U << index;
        }
    });
    return mask;
}

// Entries usually carry their keys in field order, so the one after the last is tried first.
std::size_t field_of(std::string_view key, std::size_t expected) {
    if (expected < CATALOGUE_KEYS.size() && CATALOGUE_KEYS[expected] == key) {
        return expected;
    }
    for (std::size_t i = 0; i < CATALOGUE_KEYS.size(); ++i) {
        if (CATALOGUE_KEYS[i] == key) {
            return i;
        }
    }
    return FIELD_UNKNOWN;
}

// The strict parser reads a "-0" token as the float -0.0, which simdjson reads as the integer 0: a text that
// may hold one (a minus before a zero where a value starts) goes the strict way.
bool may_hold_negative_zero(std::string_view text) {
    for (std::size_t at = text.find('-'); at != std::string_view::npos; at = text.find('-', at + 1)) {
        if (at + 1 >= text.size() || text[at + 1] != '0') {
            continue;
        }
        const char after = at + 2 < text.size() ? text[at + 2] : ' ';
        if (after == '.' || after == 'e' || after == 'E') {
            continue;
        }
        const char before = at > 0 ? text[at - 1] : ' ';
        if (before == ':' || before == ',' || before == '[' || before == ' ' || before == '\t' || before == '\n' ||
            before == '\r') {
            return true;
        }
    }
    return false;
}

bool read_text_field(element value, std::string& out) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) {
        return false;
    }
    out.assign(text);
    return true;
}

// Integral tokens only; the strict reader's "invalid type" and "negative" failures are left to it.
bool read_unsigned_field(element value, std::uint64_t& out) {
    switch (value.type()) {
    case element_type::UINT64:
        out = value.get_uint64().value_unsafe();
        return true;
    case element_type::INT64: {
        const std::int64_t number = value.get_int64().value_unsafe();
        if (number < 0) {
            return false;
        }
        out = static_cast<std::uint64_t>(number);
        return true;
    }
    default:
        return false;
    }
}

template <typename T, typename Read> bool read_optional_field(element value, std::optional<T>& out, Read&& read) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    T inner{};
    if (!read(value, inner)) {
        return false;
    }
    out = std::move(inner);
    return true;
}

// The generic value the strict parser would give for a kept member: non-negative integers unsigned, negative
// ones signed, fractions and exponents floats. `depth` counts the containers around the value.
bool to_generic_value(element value, std::size_t depth, GenericJson& out) {
    switch (value.type()) {
    case element_type::ARRAY: {
        if (depth + 1 > JSON_MAX_DEPTH) {
            return false;
        }
        out = GenericJson::array();
        const simdjson::dom::array items = value.get_array().value_unsafe();
        for (element item : items) {
            GenericJson converted;
            if (!to_generic_value(item, depth + 1, converted)) {
                return false;
            }
            out.push_back(std::move(converted));
        }
        return true;
    }
    case element_type::OBJECT: {
        if (depth + 1 > JSON_MAX_DEPTH) {
            return false;
        }
        out = GenericJson::object();
        const simdjson::dom::object members = value.get_object().value_unsafe();
        for (auto [key, member] : members) {
            GenericJson converted;
            if (!to_generic_value(member, depth + 1, converted) ||
                !out.get_ref<GenericJson::object_t&>().emplace(std::string(key), std::move(converted)).second) {
                return false;
            }
        }
        return true;
    }
    case element_type::INT64: {
        const std::int64_t number = value.get_int64().value_unsafe();
        out = number < 0 ? GenericJson(number) : GenericJson(static_cast<std::uint64_t>(number));
        return true;
    }
    case element_type::UINT64:
        out = value.get_uint64().value_unsafe();
        return true;
    case element_type::DOUBLE:
        out = value.get_double().value_unsafe();
        return true;
    case element_type::STRING:
        out = std::string(value.get_string().value_unsafe());
        return true;
    case element_type::BOOL:
        out = value.get_bool().value_unsafe();
        return true;
    case element_type::NULL_VALUE:
        out = nullptr;
        return true;
    }
    return false;
}

bool read_member(element value, std::string& out) {
    return read_text_field(value, out);
}

bool read_member(element value, std::uint64_t& out) {
    return read_unsigned_field(value, out);
}

template <typename T> bool read_member(element value, std::optional<T>& out) {
    return read_optional_field(value, out, [](element v, T& inner) { return read_member(v, inner); });
}

bool read_own_field(std::size_t field, element value, KopiaSnapshot& s) {
    bool read = false;
    for_each_snapshot_field([&](auto index, const auto& own) {
        if (index == field) {
            read = read_member(value, s.*own.member);
        }
    });
    return read;
}

// One entry of the object form; false leaves the entry to the strict reader.
bool read_catalogue_entry(element value, KopiaSnapshot& s) {
    simdjson::dom::object members;
    if (value.get_object().get(members) != simdjson::SUCCESS) {
        return false;
    }
    constexpr std::uint32_t REQUIRED = fields_with<snapshot_fields::Need::Required>();
    std::uint32_t seen = 0;
    std::size_t expected = 0;
    for (auto [key, member] : members) {
        const std::size_t field = field_of(key, expected);
        if (field == FIELD_UNKNOWN) {
            GenericJson kept;
            if (s.extra.is_null()) {
                s.extra = GenericJson::object();
            }
            // Root array and entry make two levels.
            if (!to_generic_value(member, 2, kept) ||
                !s.extra.get_ref<GenericJson::object_t&>().emplace(std::string(key), std::move(kept)).second) {
                return false;
            }
            continue;
        }
        if ((seen & (1U << field)) != 0 || !read_own_field(field, member, s)) {
            return false;
        }
        seen |= 1U << field;
        expected = field + 1;
    }
    if ((seen & REQUIRED) != REQUIRED) {
        return false;
    }
    for_each_snapshot_field([&](auto index, const auto& field) {
        if constexpr (NEED_OF<decltype(field)> == snapshot_fields::Need::Defaulted) {
            if ((seen & (1U << index)) == 0) {
                s.*field.member = field.fallback();
            }
        }
    });
    return true;
}

// `padded`: the text's buffer holds simdjson's padding after its end, so it is read where it lies.
std::optional<std::vector<KopiaSnapshot>> read_fast(std::string_view text, bool padded) {
    // nlohmann refuses a byte order mark, which simdjson may skip.
    if (text.starts_with("\xEF\xBB\xBF") || may_hold_negative_zero(text)) {
        return std::nullopt;
    }
    simdjson::dom::parser parser;
    if (!size_simdjson_parser(parser, text.size())) {
        return std::nullopt;
    }
    simdjson::dom::array entries;
    if (parser.parse(text.data(), text.size(), !padded).get_array().get(entries) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    std::vector<KopiaSnapshot> list;
    // Room for the entry an add appends, so that a long catalogue is not moved once more for it.
    list.reserve(entries.size() + 1);
    prefer_huge_pages_for(list);
    for (element entry : entries) {
        KopiaSnapshot& s = list.emplace_back();
        if (!read_catalogue_entry(entry, s)) {
            return std::nullopt;
        }
    }
    return list;
}

// Each own key with the punctuation around it, so that a key is one copy: `{"id":`, then `,"sourcePath":` ...
constexpr std::size_t KEY_HEADS_SIZE = [] {
    std::size_t total = 0;
    for (const std::string_view key : CATALOGUE_KEYS) {
        total += key.size() + 4;
    }
    return total;
}();

constexpr std::array<char, KEY_HEADS_SIZE> KEY_HEAD_BYTES = [] {
    std::array<char, KEY_HEADS_SIZE> bytes{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        bytes[at++] = i == 0 ? '{' : ',';
        bytes[at++] = '"';
        for (const char c : CATALOGUE_KEYS[i]) {
            bytes[at++] = c;
        }
        bytes[at++] = '"';
        bytes[at++] = ':';
    }
    return bytes;
}();

constexpr std::array<std::string_view, FIELD_COUNT> KEY_HEADS = [] {
    std::array<std::string_view, FIELD_COUNT> heads{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        heads[i] = std::string_view(KEY_HEAD_BYTES.data() + at, CATALOGUE_KEYS[i].size() + 4);
        at += heads[i].size();
    }
    return heads;
}();

static_assert(KEY_HEADS[0] == "{\"id\":" && KEY_HEADS[FIELD_COUNT - 1] == ",\"versionNumber\":");

constexpr std::string_view NULL_TOKEN = "null";

// Writes a record's fields, each after its key, into room already made; `room_for` bounds what they take.
class FieldCursor {
public:
    explicit FieldCursor(char* at) : at_(at) {}

    static std::size_t room_for(std::string_view text) { return text.size() + 2; }
    static std::size_t room_for_optional(const std::optional<std::string>& text) {
        return text ? room_for(*text) : NULL_TOKEN.size();
    }
    static constexpr std::size_t NUMBER_ROOM = 20; // the digits of the largest 64-bit number

    void text(std::size_t field, std::string_view text) {
        put(KEY_HEADS[field]);
        quoted(text);
    }
    void optional_text(std::size_t field, const std::optional<std::string>& text) {
        put(KEY_HEADS[field]);
        text ? quoted(*text) : put(NULL_TOKEN);
    }
    void number(std::size_t field, std::uint64_t number) {
        put(KEY_HEADS[field]);
        digits(number);
    }
    void optional_number(std::size_t field, std::optional<std::uint64_t> number) {
        put(KEY_HEADS[field]);
        number ? digits(*number) : put(NULL_TOKEN);
    }
    char* at() const { return at_; }

private:
    void put(std::string_view bytes) {
        std::memcpy(at_, bytes.data(), bytes.size());
        at_ += bytes.size();
    }
    void quoted(std::string_view text) {
        *at_++ = '"';
        put(text);
        *at_++ = '"';
    }
    void digits(std::uint64_t number) { at_ = std::to_chars(at_, at_ + NUMBER_ROOM, number).ptr; }

    char* at_;
};

// Every own field of a record in order, each through `out`'s writer for its kind.
template <typename Writer> void write_own_fields(const KopiaSnapshot& s, Writer& out) {
    for_each_snapshot_field([&](auto index, const auto& field) {
        using T = std::remove_cvref_t<decltype(s.*field.member)>;
        if constexpr (std::is_same_v<T, std::string>) {
            out.text(index, s.*field.member);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            out.number(index, s.*field.member);
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            out.optional_text(index, s.*field.member);
        } else {
            static_assert(std::is_same_v<T, std::optional<std::uint64_t>>, "no catalogue kind for this type");
            out.optional_number(index, s.*field.member);
        }
    });
}

void append_unsigned(std::uint64_t number, std::string& out) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, written.ptr);
}

// Appends each field after its key, escaping texts as the record writer does.
class EscapingAppender {
public:
    explicit EscapingAppender(std::string& out) : out_(out) {}

    void text(std::size_t field, std::string_view text) {
        out_ += KEY_HEADS[field];
        append_json_string(text, out_);
    }
    void optional_text(std::size_t field, const std::optional<std::string>& text) {
        if (text) {
            this->text(field, *text);
        } else {
            null(field);
        }
    }
    void number(std::size_t field, std::uint64_t number) {
        out_ += KEY_HEADS[field];
        append_unsigned(number, out_);
    }
    void optional_number(std::size_t field, std::optional<std::uint64_t> number) {
        if (number) {
            this->number(field, *number);
        } else {
            null(field);
        }
    }

private:
    void null(std::size_t field) {
        out_ += KEY_HEADS[field];
        out_ += NULL_TOKEN;
    }

    std::string& out_;
};

// The record's own fields, from the opening brace on, when none of its texts needs escaping; false leaves the
// entry to the general writer.
bool append_plain_own_fields(const KopiaSnapshot& s, std::string& out) {
    bool plain = true;
    std::size_t room = KEY_HEADS_SIZE;
    for_each_snapshot_field([&](auto, const auto& field) {
        const auto& value = s.*field.member;
        using T = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) {
            plain = plain && json_string_is_plain(value);
            room += FieldCursor::room_for(value);
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            plain = plain && (!value || json_string_is_plain(*value));
            room += FieldCursor::room_for_optional(value);
        } else {
            room += FieldCursor::NUMBER_ROOM; // also holds "null"
        }
    });
    if (!plain) {
        return false;
    }
    const std::size_t start = out.size();
    out.resize_and_overwrite(start + room, [&](char* data, std::size_t) {
        FieldCursor at(data + start);
        write_own_fields(s, at);
        return static_cast<std::size_t>(at.at() - data);
    });
    return true;
}

bool is_own_key(std::string_view key) {
    return field_of(key, 0) != FIELD_UNKNOWN;
}

void append_own_fields(const KopiaSnapshot& s, std::string& out) {
    if (!append_plain_own_fields(s, out)) {
        EscapingAppender appender(out);
        write_own_fields(s, appender);
    }
}

// Byte for byte what the record writer makes of kopia_snapshot_to_value (or, with `kept`, of
// kopia_snapshot_to_manifest_value), without building a value first.
void append_catalogue_entry(const KopiaSnapshot& s, bool kept, std::string& out) {
    append_own_fields(s, out);
    if (kept && s.extra.is_object()) {
        for (const auto& [key, member] : s.extra.items()) {
            // A kept key the record already wrote stays as written.
            if (is_own_key(key)) {
                continue;
            }
            out += ',';
            append_json_string(key, out);
            out += ':';
            append_json(member, out);
        }
    }
    out += '}';
}

std::string write_catalogue_entries(const std::vector<KopiaSnapshot>& entries, bool kept) {
    std::string out;
    // Sized from the first entry, so a long catalogue grows its buffer a few times at most.
    if (!entries.empty()) {
        append_catalogue_entry(entries.front(), kept, out);
        out.reserve(2 + (out.size() + 1) * entries.size() * 9 / 8);
        out.clear();
        prefer_huge_pages_for(out);
    }
    out += '[';
    bool first = true;
    for (const KopiaSnapshot& entry : entries) {
        if (!first) {
            out += ',';
        }
        first = false;
        append_catalogue_entry(entry, kept, out);
    }
    out += ']';
    return out;
}

} // namespace

namespace {

std::expected<std::vector<KopiaSnapshot>, KopiaCatalogueReadFailure> read_catalogue(std::string_view text,
                                                                                    bool padded) {
    if (std::optional<std::vector<KopiaSnapshot>> fast = read_fast(text, padded)) {
        return std::move(*fast);
    }
    Result<JsonValue> value = parse_json(text);
    if (!value) {
        return std::unexpected(KopiaCatalogueReadFailure{true, std::move(value.error())});
    }
    Result<std::vector<KopiaSnapshot>> list = kopia_snapshot_list_from_value(*value);
    if (!list) {
        return std::unexpected(KopiaCatalogueReadFailure{false, std::move(list.error())});
    }
    return std::move(*list);
}

} // namespace

std::expected<std::vector<KopiaSnapshot>, KopiaCatalogueReadFailure> kopia_catalogue_from_text(std::string_view text) {
    return read_catalogue(text, false);
}

std::expected<std::vector<KopiaSnapshot>, KopiaCatalogueReadFailure>
kopia_catalogue_from_text_in_place(const std::string& text) {
    return read_catalogue(text, text.capacity() - text.size() >= simdjson::SIMDJSON_PADDING);
}

std::string serialize_kopia_snapshot_list(const std::vector<KopiaSnapshot>& snapshots) {
    return write_catalogue_entries(snapshots, false);
}

std::string serialize_kopia_manifest(const std::vector<KopiaSnapshot>& entries) {
    return write_catalogue_entries(entries, true);
}

} // namespace hoardline
