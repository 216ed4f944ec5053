#pragma once

// The same Kopia command lines run against the stand-in and the real Kopia, side by side, and what the program
// reads of them compared: exit codes, the shape of the JSON printed (keys and value types, recursively) and the
// values the program reads, the error phrases it looks for and the last error line users see, what a connect
// writes into the connection file and what a restore leaves at its target.

#include "platform/child_process.hpp"

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace hoardline::conformance {

enum class Storage { Filesystem, S3 };

// What a step's standard output is compared as.
enum class Printed {
    Ignored, // text meant for people, which the program does not read
    Json,    // one JSON value or several one after another
    Bytes,   // a stream of file contents: equal bytes
};

struct Step {
    // The command line after "--config-file PATH". Placeholders: "{STORAGE}" (an argument of its own) becomes the
    // storage words, "{WORK}" the side's own folder, "{SOURCE}" the source tree both sides read, "{ENDPOINT}" the S3
    // server's host and port, "{NAME}" a value remembered from an earlier step's output.
    std::vector<std::string> args;
    int exit = 0;
    Printed printed = Printed::Ignored;
    // JSON pointers into the array of printed values whose values must be equal; "*" stands for every element.
    std::vector<std::string> same_values;
    // Phrases both sides' standard error must hold.
    std::vector<std::string> needs;
    // Values to remember from the printed JSON: placeholder name and JSON pointer.
    std::vector<std::pair<std::string, std::string>> remember;
    // Environment settings over the side's own (an empty value removes the variable).
    Environment env;
    // Standard input: this many bytes of a fixed pseudo-random stream.
    std::size_t stdin_bytes = 0;
    // Compare the connection file (and the files beside it) after the step.
    bool connection_file = false;
    // Compare what this path (with placeholders) holds after the step.
    std::string target;
    // Before the command, point the connection file at storage that cannot be reached.
    bool break_storage = false;
};

struct Case {
    std::string name;
    std::vector<Storage> storages;
    std::vector<Step> steps;
};

inline void PrintTo(Storage storage, std::ostream* out) {
    *out << (storage == Storage::S3 ? "S3" : "filesystem");
}

inline void PrintTo(const Case& test_case, std::ostream* out) {
    *out << test_case.name;
}

// The JSON values of a standard output: one or several values one after another.
std::optional<nlohmann::json> json_values(const std::string& text);

// Where two JSON values differ in keys or value types, one line per difference; empty when alike.
std::vector<std::string> shape_differences(const nlohmann::json& a, const nlohmann::json& b, const std::string& at);

// The values at a pointer with "*" for every element of an array or member of an object.
std::vector<std::pair<std::string, nlohmann::json>> values_at(const nlohmann::json& value, const std::string& pointer);

} // namespace hoardline::conformance
