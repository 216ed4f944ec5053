#pragma once

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The table of Kopia's own output lines in tests/data/kopia: what the stand-in must print and what the
// classifiers must make of it. Tests that read it are given its path as KOPIA_TEXTS_FILE.
namespace hoardline::test_support {

struct KopiaLine {
    std::string name;
    std::string text;
    std::string managed;  // "REPOSITORY_KEY_MISMATCH", "MAINTENANCE_OWNER_MISMATCH", "failure", or "" (no failure)
    std::string customer; // "REPOSITORY_KEY_MISMATCH", "BYOS_CREDENTIALS_INVALID", "BYOS_BUCKET_NOT_FOUND", "generic"
    bool repository_missing = false;
};

inline const nlohmann::json& kopia_texts_table() {
    static const nlohmann::json table = [] {
        std::ifstream in(KOPIA_TEXTS_FILE);
        nlohmann::json value = nlohmann::json::parse(in, nullptr, false);
        if (!value.is_object()) {
            throw std::runtime_error("unreadable " + std::string(KOPIA_TEXTS_FILE));
        }
        return value;
    }();
    return table;
}

// Every line of the table, placeholders left as they are.
inline std::vector<KopiaLine> kopia_lines() {
    std::vector<KopiaLine> lines;
    for (const auto& line : kopia_texts_table()["lines"]) {
        lines.push_back(KopiaLine{line["name"], line["text"], line.value("managed", ""), line.value("customer", ""),
                                  line.value("repositoryMissing", false)});
    }
    return lines;
}

// One line by name with its placeholders ("{bucket}", …) filled.
inline std::string kopia_text(std::string_view name, const std::map<std::string, std::string>& fill = {}) {
    for (const auto& line : kopia_lines()) {
        if (line.name != name) {
            continue;
        }
        std::string text = line.text;
        for (const auto& [key, value] : fill) {
            std::string mark = "{" + key + "}";
            for (auto pos = text.find(mark); pos != std::string::npos; pos = text.find(mark, pos + value.size())) {
                text.replace(pos, mark.size(), value);
            }
        }
        return text;
    }
    throw std::runtime_error("no Kopia line named " + std::string(name));
}

// Times as Kopia writes them, in ascending order.
inline std::vector<std::string> kopia_times_ascending() {
    return kopia_texts_table()["times"]["ascending"].get<std::vector<std::string>>();
}

} // namespace hoardline::test_support
