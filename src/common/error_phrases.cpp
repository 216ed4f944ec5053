/*
 * Turns words from outside programs and the service into an ErrorKind or a failure code, using
 * rules read from built-in JSON. The first lookup parses the JSON into one constant PhraseTable
 * that later lookups share. Searches through a rule list stop at the first rule that matches, so
 * the order in the JSON decides between two that both would. Words and text are ASCII lower-cased
 * before they are compared, except for the service rules, which keep their case on both sides.
 */
#include "common/error_phrases.hpp"

#include "common/error_phrases_data.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

namespace hoardline {
namespace {

// One matching word is enough. `name` is the name of an ErrorKind, except in failure_codes, where
// it is the code handed to the caller and is not checked against the kinds.
struct PhraseRule {
    std::string name;
    std::vector<std::string> words;
};

struct PhraseTable {
    std::map<ErrorKind, std::vector<std::string>> kinds;
    std::vector<PhraseRule> storage;
    std::vector<PhraseRule> database_tools;
    std::vector<PhraseRule> service; // words as written, not lowered
    std::vector<PhraseRule> failure_codes;
};

// `lowered` must agree with how the text is searched later: a capital left in a word would never
// be found in lower-cased text.
std::vector<std::string> phrase_words_of(const nlohmann::json& list, bool lowered = true) {
    std::vector<std::string> words;
    for (const auto& word : list) {
        std::string text = word.get<std::string>();
        words.push_back(lowered ? ascii_lowercase(text) : std::move(text));
    }
    return words;
}

ErrorKind phrase_kind_of(const std::string& name) {
    const ErrorKind kind = error_kind_from_name(name);
    // None is also the answer for an unknown name, so the table cannot list "none" either.
    if (kind == ErrorKind::None) {
        throw std::logic_error("phrase table names an unknown kind: " + name);
    }
    return kind;
}

std::vector<PhraseRule> kind_rules_of(const nlohmann::json& rules, bool lowered = true) {
    std::vector<PhraseRule> read;
    for (const auto& rule : rules) {
        const std::string name = rule.at(0).get<std::string>();
        // Only the check matters here. It ensures that a rule which matches later cannot turn into
        // None, which would read as no match.
        static_cast<void>(phrase_kind_of(name));
        read.push_back({name, phrase_words_of(rule.at(1), lowered)});
    }
    return read;
}

// The table is built in, so a malformed one is a fault of the build: it throws, as bugs do.
PhraseTable read_phrase_table() {
    try {
        const nlohmann::json json = nlohmann::json::parse(error_phrases_data::JSON);
        PhraseTable table;
        // Read before the failure codes, which borrow words from these lists.
        for (const auto& [name, list] : json.at("kinds").items()) {
            table.kinds[phrase_kind_of(name)] = phrase_words_of(list);
        }
        table.storage = kind_rules_of(json.at("storage"));
        table.database_tools = kind_rules_of(json.at("database_tools"));
        table.service = kind_rules_of(json.at("service"), false);
        for (const auto& answer : json.at("answers").items()) {
            static_cast<void>(phrase_kind_of(answer.key())); // the page's; checked so both sides name one set of kinds
        }
        for (const auto& rule : json.at("failure_codes")) {
            PhraseRule read{rule.at(0).get<std::string>(), phrase_words_of(rule.at(1))};
            // An optional third element names a kind whose words are added to the rule's own: with
            // ["a"] and a kind listing "b" and "c", the rule matches on a, b or c. A kind that is
            // not listed makes at() throw.
            if (rule.size() > 2) {
                const auto& extra = table.kinds.at(phrase_kind_of(rule.at(2).get<std::string>()));
                read.words.insert(read.words.end(), extra.begin(), extra.end());
            }
            table.failure_codes.push_back(std::move(read));
        }
        return table;
    } catch (const nlohmann::json::exception& e) {
        throw std::logic_error(std::string("phrase table is malformed: ") + e.what());
    } catch (const std::out_of_range& e) {
        throw std::logic_error(std::string("phrase table names a kind it does not list: ") + e.what());
    }
}

const PhraseTable& phrase_table() {
    // Initialised once, even when several threads arrive together. If reading throws, the next
    // call tries again.
    static const PhraseTable table = read_phrase_table();
    return table;
}

// A plain substring search: a word also matches inside a longer one, and an empty word would match
// every text.
bool holds_any_phrase(std::string_view lower, const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        if (lower.find(word) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// The first rule with a word in the text; `text` is lowered first unless the rules keep their case.
const PhraseRule* first_rule_in(std::string_view text, const std::vector<PhraseRule>& rules, bool lowered = true) {
    const std::string seen = lowered ? ascii_lowercase(text) : std::string(text);
    for (const PhraseRule& rule : rules) {
        if (holds_any_phrase(seen, rule.words)) {
            return &rule;
        }
    }
    return nullptr;
}

// The kind of the first rule with a word in the text, none when no rule has one.
ErrorKind first_kind_in(std::string_view text, const std::vector<PhraseRule>& rules, bool lowered = true) {
    const PhraseRule* rule = first_rule_in(text, rules, lowered);
    return rule == nullptr ? ErrorKind::None : error_kind_from_name(rule->name);
}

const std::vector<std::string>& error_kind_words(ErrorKind kind) {
    // Static, so that the reference returned for an unlisted kind stays valid.
    static const std::vector<std::string> none;
    const auto& kinds = phrase_table().kinds;
    const auto found = kinds.find(kind);
    return found == kinds.end() ? none : found->second;
}

} // namespace

bool has_error_kind_words(std::string_view text, ErrorKind kind) {
    return holds_any_phrase(ascii_lowercase(text), error_kind_words(kind));
}

ErrorKind storage_error_kind_of_text(std::string_view text) {
    return first_kind_in(text, phrase_table().storage);
}

ErrorKind database_tool_error_kind_of_text(std::string_view text) {
    return first_kind_in(text, phrase_table().database_tools);
}

ErrorKind service_error_kind_of_text(std::string_view text) {
    return first_kind_in(text, phrase_table().service, false);
}

std::optional<std::string> failure_code_of_text(std::string_view text) {
    const PhraseRule* rule = first_rule_in(text, phrase_table().failure_codes);
    return rule == nullptr ? std::nullopt : std::optional<std::string>(rule->name);
}

ErrorKind service_error_kind_of_code(std::string_view code) {
    for (const PhraseRule& rule : phrase_table().service) {
        // Compares the whole code: if a rule lists "busy", the code "busy_now" does not match
        // here, though service_error_kind_of_text would find the word in it.
        if (std::ranges::find(rule.words, code) != rule.words.end()) {
            return error_kind_from_name(rule.name);
        }
    }
    return ErrorKind::None;
}

} // namespace hoardline
