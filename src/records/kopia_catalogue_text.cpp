#include "records/kopia_catalogue_text.hpp"

#include "common/account_keys.hpp"
#include "common/json_writer.hpp"
#include "common/large_buffers.hpp"
#include "common/simdjson_buffers.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <simdjson.h>
#include <string>
#include <utility>

namespace hoardline {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// The record's own keys in field order.
constexpr std::array<std::string_view, 14> CATALOGUE_KEYS{
    "id",         "sourcePath",        "startTime",           "size",         "fileCount", "folder",
    "backupKind", "databaseProfileId", "databaseProfileName", "rootObjectId", "profileId", "profileName",
    "trigger",    "versionNumber"};

enum CatalogueField : std::size_t {
    FieldId,
    FieldSourcePath,
    FieldStartTime,
    FieldSize,
    FieldFileCount,
    FieldFolder,
    FieldBackupKind,
    FieldDatabaseProfileId,
    FieldDatabaseProfileName,
    FieldRootObjectId,
    FieldProfileId,
    FieldProfileName,
    FieldTrigger,
    FieldVersionNumber,
    FieldUnknown
};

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
    return FieldUnknown;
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

bool read_own_field(std::size_t field, element value, KopiaSnapshot& s) {
    const auto text = [](element v, std::string& out) { return read_text_field(v, out); };
    const auto number = [](element v, std::uint64_t& out) { return read_unsigned_field(v, out); };
    switch (field) {
    case FieldId:
        return read_text_field(value, s.id);
    case FieldSourcePath:
        return read_text_field(value, s.source_path);
    case FieldStartTime:
        return read_text_field(value, s.start_time);
    case FieldSize:
        return read_unsigned_field(value, s.size);
    case FieldFileCount:
        return read_unsigned_field(value, s.file_count);
    case FieldFolder:
        return read_text_field(value, s.folder);
    case FieldBackupKind:
        return read_text_field(value, s.backup_kind);
    case FieldDatabaseProfileId:
        return read_optional_field(value, s.database_profile_id, text);
    case FieldDatabaseProfileName:
        return read_optional_field(value, s.database_profile_name, text);
    case FieldRootObjectId:
        return read_optional_field(value, s.root_object_id, text);
    case FieldProfileId:
        return read_optional_field(value, s.profile_id, text);
    case FieldProfileName:
        return read_optional_field(value, s.profile_name, text);
    case FieldTrigger:
        return read_optional_field(value, s.trigger, text);
    case FieldVersionNumber:
        return read_optional_field(value, s.version_number, number);
    default:
        return false;
    }
}

// One entry of the object form; false leaves the entry to the strict reader.
bool read_catalogue_entry(element value, KopiaSnapshot& s) {
    simdjson::dom::object members;
    if (value.get_object().get(members) != simdjson::SUCCESS) {
        return false;
    }
    constexpr std::uint32_t REQUIRED =
        (1U << FieldId) | (1U << FieldSourcePath) | (1U << FieldStartTime) | (1U << FieldSize) | (1U << FieldFileCount);
    std::uint32_t seen = 0;
    std::size_t expected = 0;
    for (auto [key, member] : members) {
        const std::size_t field = field_of(key, expected);
        if (field == FieldUnknown) {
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
    if ((seen & (1U << FieldFolder)) == 0) {
        s.folder = default_snapshot_folder();
    }
    if ((seen & (1U << FieldBackupKind)) == 0) {
        s.backup_kind = default_backup_kind();
    }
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

// Each own key with the punctuation around it, so that a key is one copy.
constexpr std::array<std::string_view, 14> KEY_HEADS{
    "{\"id\":",           ",\"sourcePath\":",        ",\"startTime\":",
    ",\"size\":",         ",\"fileCount\":",         ",\"folder\":",
    ",\"backupKind\":",   ",\"databaseProfileId\":", ",\"databaseProfileName\":",
    ",\"rootObjectId\":", ",\"profileId\":",         ",\"profileName\":",
    ",\"trigger\":",      ",\"versionNumber\":"};

constexpr bool heads_match_keys() {
    for (std::size_t i = 0; i < CATALOGUE_KEYS.size(); ++i) {
        const std::string_view head = KEY_HEADS[i];
        const std::string_view key = CATALOGUE_KEYS[i];
        if (head.size() != key.size() + 4 || head[0] != (i == 0 ? '{' : ',') || head[1] != '"' ||
            head.substr(2, key.size()) != key || head.substr(2 + key.size()) != "\":") {
            return false;
        }
    }
    return true;
}
static_assert(heads_match_keys());

constexpr std::size_t KEY_HEADS_SIZE = [] {
    std::size_t total = 0;
    for (const std::string_view head : KEY_HEADS) {
        total += head.size();
    }
    return total;
}();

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
    out.text(FieldId, s.id);
    out.text(FieldSourcePath, s.source_path);
    out.text(FieldStartTime, s.start_time);
    out.number(FieldSize, s.size);
    out.number(FieldFileCount, s.file_count);
    out.text(FieldFolder, s.folder);
    out.text(FieldBackupKind, s.backup_kind);
    out.optional_text(FieldDatabaseProfileId, s.database_profile_id);
    out.optional_text(FieldDatabaseProfileName, s.database_profile_name);
    out.optional_text(FieldRootObjectId, s.root_object_id);
    out.optional_text(FieldProfileId, s.profile_id);
    out.optional_text(FieldProfileName, s.profile_name);
    out.optional_text(FieldTrigger, s.trigger);
    out.optional_number(FieldVersionNumber, s.version_number);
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
    const std::array<std::string_view, 5> texts{s.id, s.source_path, s.start_time, s.folder, s.backup_kind};
    const std::array<const std::optional<std::string>*, 6> optional_texts{
        &s.database_profile_id, &s.database_profile_name, &s.root_object_id,
        &s.profile_id,          &s.profile_name,          &s.trigger};
    std::size_t room = KEY_HEADS_SIZE + 3 * FieldCursor::NUMBER_ROOM;
    for (const std::string_view text : texts) {
        if (!json_string_is_plain(text)) {
            return false;
        }
        room += FieldCursor::room_for(text);
    }
    for (const std::optional<std::string>* text : optional_texts) {
        if (*text && !json_string_is_plain(**text)) {
            return false;
        }
        room += FieldCursor::room_for_optional(*text);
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
    return field_of(key, 0) != FieldUnknown;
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
