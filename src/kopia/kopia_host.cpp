/*
 * Gathers what is needed to start Kopia and picks the executable. kopia_host collects settings,
 * folders and environment once; resolve_kopia_binary then works from that collection alone, apart
 * from looking on disk in the program's folder.
 */
#include "kopia/kopia_host.hpp"

#include "common/text.hpp"
#include "platform/data_dir.hpp"

#include <sys/stat.h>
#include <system_error>

namespace hoardline {
namespace {

// Present when its metadata can be read; a folder of that name counts.
bool entry_exists(const std::filesystem::path& path) {
    // stat follows symbolic links, so a link whose target is gone counts as absent.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

KopiaHost kopia_host(const AppHandle& app) {
    KopiaHost host;
    if (app.settings.kopia_bin) {
        host.kopia_bin_variable = app.settings.kopia_bin->native();
    }
    // The program's resources live beside it.
    std::error_code ec;
    // If the link cannot be read, program_dir stays empty and resolve_kopia_binary goes from the
    // variable straight to the bare name.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) {
        host.program_dir = exe.parent_path();
    }
    host.data_dir = app_data_dir();
    host.environment = current_environment();
    host.stall_limit = app.settings.kopia_stall_limit;
    return host;
}

std::filesystem::path resolve_kopia_binary(const KopiaHost& host) {
    if (host.kopia_bin_variable && !host.kopia_bin_variable->empty() && is_valid_utf8(*host.kopia_bin_variable)) {
        return *host.kopia_bin_variable;
    }
    if (host.program_dir) {
        for (auto candidate :
             {*host.program_dir / "bin" / KOPIA_PROGRAM_NAME, *host.program_dir / KOPIA_PROGRAM_NAME}) {
            if (entry_exists(candidate)) {
                return candidate;
            }
        }
    }
    return KOPIA_PROGRAM_NAME;
}

} // namespace hoardline
