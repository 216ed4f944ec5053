/*
 * Carries one run from the command line to its exit code: the start is logged, the arguments are
 * parsed, the matching fault rule is applied and the command is dispatched. Both a normal return
 * and a cut in the output finish in end_run, which logs the end. The log and the statistics live
 * in main and are passed by reference, so either way out reports the same counters.
 */
#include "support/kopia_standin/args.hpp"
#include "support/kopia_standin/commands.hpp"
#include "support/kopia_standin/faults.hpp"
#include "support/kopia_standin/invocation_log.hpp"
#include "support/kopia_standin/layout.hpp"
#include "support/kopia_standin/time_text.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fmt/format.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace hoardline::kopia_standin;

namespace {

Outcome<void> dispatch(Context& context) {
    // With no default label, a compiler can warn when a new kind lacks a case.
    switch (context.command.kind) {
    case CommandKind::RepositoryConnect:
        return run_repository_connect(context);
    case CommandKind::RepositoryCreate:
        return run_repository_create(context);
    case CommandKind::RepositoryValidateProvider:
        return run_validate_provider(context);
    case CommandKind::PolicySet:
        return run_policy_set(context);
    case CommandKind::SnapshotCreate:
        return run_snapshot_create(context);
    case CommandKind::SnapshotList:
        return run_snapshot_list(context);
    case CommandKind::SnapshotDelete:
        return run_snapshot_delete(context);
    case CommandKind::Restore:
        return run_restore(context);
    case CommandKind::ContentShow:
        return run_content_show(context);
    case CommandKind::Show:
        return run_show(context);
    case CommandKind::MaintenanceRun:
        return run_maintenance_run(context);
    case CommandKind::MaintenanceSet:
        return run_maintenance_set(context);
    case CommandKind::MaintenanceInfo:
        return run_maintenance_info(context);
    }
    return failure("unknown command");
}

// Output is flushed before the end record is appended, so a test that sees the record knows the
// output has already been handed over. Because std::exit does not unwind the stack, this can be
// called from deep inside a command.
[[noreturn]] void end_run(const InvocationLog& log, const RunStats& stats, int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    log.end(code, stats.stdin_bytes, stats.throttled_ms);
    std::exit(code);
}

void print_fault_texts(const FaultRule& fault) {
    for (unsigned i = 0; i < fault.repeat; ++i) {
        (void)write_all(STDOUT_FILENO, fault.stdout_text.data(), fault.stdout_text.size());
        (void)write_all(STDERR_FILENO, fault.stderr_text.data(), fault.stderr_text.size());
    }
}

int run(const std::vector<std::string>& args, const InvocationLog& log, RunStats& stats) {
    auto command = parse_command_line(args);
    if (!command) {
        print_error(fmt::format("kopia: error: {}, try --help\n\n{}", command.error().message, usage_text()));
        return 1;
    }
    const char* setting = std::getenv(std::string(layout::FAULT_ENV).c_str());
    auto rule = select_fault_rule(setting == nullptr ? "" : setting, command->name, args);
    if (!rule) {
        print_error(fmt::format("standin: invalid {}: {}\n", layout::FAULT_ENV, rule.error().message));
        return 2;
    }
    if (auto problem = clock_offset_problem()) {
        print_error(fmt::format("standin: invalid {}\n", *problem));
        return 2;
    }
    // Without a matching rule the defaults apply: no texts, no hang, no forced exit code.
    FaultRule fault = rule->value_or(FaultRule{});
    arm_late_fault(fault.late, log);
    // Set before the texts are printed, so a test that waits for them can send SIGTERM at once and
    // find it ignored.
    if (fault.ignore_sigterm) {
        std::signal(SIGTERM, SIG_IGN);
    }
    print_fault_texts(fault);
    while (fault.hang) {
        ::pause();
    }
    // A plain exit code ends the run before the command does any work. Combined with
    // partial_stdout it is kept for the cut, and the command does run.
    if (fault.exit_code && !fault.partial_stdout) {
        return *fault.exit_code;
    }
    int cut_code = fault.exit_code.value_or(1);
    Throttle throttle(fault.slow_ms_per_mib, stats);
    // The callback leaves the process directly, so it has to write the end record itself through
    // end_run.
    Output out(fault.partial_stdout, [&] { end_run(log, stats, cut_code); });
    Context context{*command, out, throttle, stats};
    auto result = dispatch(context);
    // Output that stayed below the limit still ends with the cut code: with exit_code 3, even a
    // successful command returns 3.
    if (fault.partial_stdout) {
        return cut_code;
    }
    if (!result) {
        // The tool's console log writes an error line without a level word.
        print_error(result.error().message + "\n");
        return result.error().exit_code;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    InvocationLog log(std::getenv(std::string(layout::LOG_ENV).c_str()), args);
    log.start();
    RunStats stats;
    // Stays 1 if run throws, so an internal failure is still logged and reported as an error.
    int code = 1;
    try {
        code = run(args, log, stats);
    } catch (const std::exception& e) {
        print_error(fmt::format("internal failure: {}\n", e.what()));
    }
    end_run(log, stats, code);
}
