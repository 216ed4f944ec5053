#include "support/kopia_standin/late_faults.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace hoardline::kopia_standin {
namespace {

struct Armed {
    LateFault fault;
    const InvocationLog* log = nullptr;
    std::uint64_t restored_files = 0;
};

Armed& armed() {
    static Armed state;
    return state;
}

[[noreturn]] void hang_here() {
    if (armed().log != nullptr) {
        armed().log->hang();
    }
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}

Outcome<std::uint64_t> read_count(const nlohmann::json& value, std::string_view key) {
    if (!value.is_number_unsigned()) {
        return failure(fmt::format("\"{}\" must be a whole number", key));
    }
    return value.get<std::uint64_t>();
}

// Writes the first half of what the source holds (at least one byte of a non-empty file) where the file goes.
void write_part(const fs::path& path, int source) {
    std::array<char, 64 * 1024> buffer{};
    auto got = read_some(source, buffer.data(), buffer.size());
    UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!got || !out) {
        return;
    }
    std::size_t part = *got == 0 ? 0 : (*got + 1) / 2;
    (void)write_all(out.get(), buffer.data(), part);
}

} // namespace

bool is_late_fault_key(std::string_view key) {
    return key == "unreadable" || key == "hangAfterSave" || key == "failAfterFiles" || key == "hangAfterFiles";
}

Outcome<void> read_late_fault_key(std::string_view key, const nlohmann::json& value, LateFault& fault) {
    if (key == "unreadable") {
        if (!value.is_string() || value.get<std::string>().empty()) {
            return failure("\"unreadable\" must be a file name");
        }
        fault.unreadable = value.get<std::string>();
        return {};
    }
    if (key == "hangAfterSave") {
        if (!value.is_boolean()) {
            return failure("\"hangAfterSave\" must be true or false");
        }
        fault.hang_after_save = value.get<bool>();
        return {};
    }
    auto count = read_count(value, key);
    if (!count) {
        return std::unexpected(count.error());
    }
    (key == "failAfterFiles" ? fault.fail_after_files : fault.hang_after_files) = *count;
    return {};
}

void arm_late_fault(const LateFault& fault, const InvocationLog& log) {
    armed().fault = fault;
    armed().log = &log;
}

bool reads_as_unreadable(const fs::path& path) {
    return armed().fault.unreadable && path.filename() == *armed().fault.unreadable;
}

void after_snapshots_saved() {
    if (armed().fault.hang_after_save) {
        hang_here();
    }
}

Outcome<void> before_restoring_file(const fs::path& path, int source) {
    const LateFault& fault = armed().fault;
    std::uint64_t done = armed().restored_files++;
    if (fault.hang_after_files && done == *fault.hang_after_files) {
        hang_here();
    }
    if (fault.fail_after_files && done == *fault.fail_after_files) {
        write_part(path, source);
        // The tool writes straight into the target; a full disk leaves the part it wrote.
        return failure(fmt::format("error restoring: restore error: copy file: error creating file: cannot write data "
                                   "to file \"{0}\": write {0}: no space left on device",
                                   path.string()));
    }
    return {};
}

} // namespace hoardline::kopia_standin
