/*
 * Holds the late fault of the current run in one process-wide state and lets commands ask about it
 * as they work. Rule keys are checked and read into a LateFault, arm_late_fault stores a copy, and
 * the later hooks act on that copy. Until a fault is armed, the default one lets the hooks pass.
 */
#include "support/kopia_standin/late_faults.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <unistd.h>

namespace hoardline::kopia_standin {
namespace {

struct Armed {
    LateFault fault;
    // Borrowed: the log given to arm_late_fault must outlive the hooks that may hang.
    const InvocationLog* log = nullptr;
    std::uint64_t restored_files = 0;
};

Armed& armed() {
    static Armed state;
    return state;
}

// Buffered output is flushed before waiting, so a reader of the pipe gets what the command printed
// so far. The loop is needed because pause returns after a handled signal.
[[noreturn]] void hang_here() {
    if (armed().log != nullptr) {
        armed().log->hang();
    }
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}

Outcome<std::uint64_t> read_late_count(const nlohmann::json& value, std::string_view key) {
    // Rejects -1, 2.0 and "3" alike; only a non-negative JSON integer passes.
    if (!value.is_number_unsigned()) {
        return failure(fmt::format("\"{}\" must be a whole number", key));
    }
    return value.get<std::uint64_t>();
}

} // namespace

bool is_late_fault_key(std::string_view key) {
    return key == "unreadable" || key == "hangAfterSave" || key == "failAfterFiles" || key == "hangAfterFiles" ||
           key == "hangAfterDelete" || key == "hangAfterCollection";
}

Outcome<void> read_late_fault_key(std::string_view key, const nlohmann::json& value, LateFault& fault) {
    if (key == "unreadable") {
        if (!value.is_string() || value.get<std::string>().empty()) {
            return failure("\"unreadable\" must be a file name");
        }
        fault.unreadable = value.get<std::string>();
        return {};
    }
    if (key == "hangAfterSave" || key == "hangAfterDelete" || key == "hangAfterCollection") {
        if (!value.is_boolean()) {
            return failure(fmt::format("\"{}\" must be true or false", key));
        }
        bool& flag = key == "hangAfterSave"     ? fault.hang_after_save
                     : key == "hangAfterDelete" ? fault.hang_after_delete
                                                : fault.hang_after_collection;
        flag = value.get<bool>();
        return {};
    }
    // Any key left here is read as a count, and all but failAfterFiles land in hang_after_files,
    // so check is_late_fault_key before calling.
    auto count = read_late_count(value, key);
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
    // Only the last path component is compared, so the name matches in any directory.
    return armed().fault.unreadable && path.filename() == *armed().fault.unreadable;
}

void after_snapshots_saved() {
    if (armed().fault.hang_after_save) {
        hang_here();
    }
}

void after_snapshot_deleted() {
    if (armed().fault.hang_after_delete) {
        hang_here();
    }
}

void after_maintenance_collected() {
    if (armed().fault.hang_after_collection) {
        hang_here();
    }
}

bool disk_fills_at_next_file() {
    const LateFault& fault = armed().fault;
    // Takes the count before raising it: with fail_after_files at 2, calls see 0, 1 and 2, so the
    // third file is the one that fails. A limit of 0 strikes at the first file, and if both limits
    // are equal the hang comes first.
    std::uint64_t done = armed().restored_files++;
    if (fault.hang_after_files && done == *fault.hang_after_files) {
        hang_here();
    }
    return fault.fail_after_files && done == *fault.fail_after_files;
}

std::string disk_full_text(const fs::path& path) {
    return fmt::format("copy file: error creating file: cannot write data to file \"{0}\": write {0}: no space left "
                       "on device",
                       path.string());
}

} // namespace hoardline::kopia_standin
