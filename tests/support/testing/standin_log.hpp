#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace hoardline::test_support {

// The Kopia stand-in's invocation log, one record a line. A last line without its newline is still being
// written by a running stand-in and is left for the next read.
template <typename Json = nlohmann::json> std::vector<Json> invocation_log_records(const std::filesystem::path& log) {
    std::vector<Json> records;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (in.eof()) {
            break;
        }
        records.push_back(Json::parse(line));
    }
    return records;
}

} // namespace hoardline::test_support
