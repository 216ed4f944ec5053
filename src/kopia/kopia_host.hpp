#pragma once

#include "platform/child_process.hpp"
#include "state/app_handle.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace hoardline {

inline constexpr const char* KOPIA_PROGRAM_NAME = "kopia";

// What the engine learns of the running program before it starts Kopia.
struct KopiaHost {
    // The value of HOARDLINE_KOPIA_BIN, if set.
    std::optional<std::string> kopia_bin_variable;
    // The folder Kopia is looked for in: the shell's resource folder, else the running program's.
    std::optional<std::filesystem::path> program_dir;
    // The program's data folder, under which each repository gets a folder of its own.
    std::filesystem::path data_dir;
    // The environment every Kopia child inherits before the run's own variables go on top.
    Environment environment;
    // How long an upload or a restore may report no progress; none: the engine's own limit. Only tests set it.
    std::optional<std::chrono::milliseconds> stall_limit;
};

// The host of a running back end: the Kopia override of its settings, the shell's resource folder (or,
// without a shell, /proc/self/exe's folder), app_data_dir() and this process's environment.
KopiaHost kopia_host(const AppHandle& app);

// First match wins: HOARDLINE_KOPIA_BIN when it is non-empty UTF-8 (exactly as given, unchecked);
// "bin/kopia" in the program's folder; "kopia" in the program's folder; else the bare name "kopia",
// looked up on PATH at start. Never fails.
std::filesystem::path resolve_kopia_binary(const KopiaHost& host);

} // namespace hoardline
