#pragma once

#include "platform/child_process.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace hoardline {

inline constexpr const char* KOPIA_BIN_VARIABLE = "HOARDLINE_KOPIA_BIN";
inline constexpr const char* KOPIA_PROGRAM_NAME = "kopia";

// What the engine learns of the running program before it starts Kopia.
struct KopiaHost {
    // The value of HOARDLINE_KOPIA_BIN, if set.
    std::optional<std::string> kopia_bin_variable;
    // The running program's folder, if it can be found.
    std::optional<std::filesystem::path> program_dir;
    // The program's data folder, under which each repository gets a folder of its own.
    std::filesystem::path data_dir;
    // The environment every Kopia child inherits before the run's own variables go on top.
    Environment environment;
};

// The host as this process sees it now: its environment, /proc/self/exe's folder and app_data_dir().
KopiaHost current_kopia_host();

// First match wins: HOARDLINE_KOPIA_BIN when it is non-empty UTF-8 (exactly as given, unchecked);
// "bin/kopia" in the program's folder; "kopia" in the program's folder; else the bare name "kopia",
// looked up on PATH at start. Never fails.
std::filesystem::path resolve_kopia_binary(const KopiaHost& host);

} // namespace hoardline
