/*
 * Makes the run of a file profile callable by command name: the call's `profileId` is read into
 * the arguments and forwarded, and the answer goes back unchanged.
 */
#include "scheduler/scheduler_registration.hpp"

#include "commands/command.hpp"
#include "scheduler/profile_run_now.hpp"

#include <tuple>

namespace hoardline {
namespace {

struct RunProfileArgs {
    std::string profile_id;
    static constexpr std::tuple FIELDS{arg("profileId", &RunProfileArgs::profile_id)};
};

Result<JsonValue> handle_run_profile_backup(AppCommandContext& context, const RunProfileArgs& args) {
    return cmd_run_profile_backup(context.app(), args.profile_id);
}

} // namespace

Status register_scheduler_commands(CommandRegistry& registry) {
    // The handler answers only after the backup has ended, hence the long lane.
    return add_commands(registry, Command<RunProfileArgs>{.name = "cmd_run_profile_backup",
                                                          .lane = Lane::Long,
                                                          .handler = handle_run_profile_backup});
}

} // namespace hoardline
