#pragma once

#include "operations/backup_context.hpp"
#include "records/backup_profile.hpp"
#include "records/database_profile.hpp"
#include "state/app_handle.hpp"

namespace hoardline {

inline constexpr std::string_view SCHEDULED_TRIGGER = "scheduled";

// One scheduled run of a due file profile as the tick listed it, with its booking; never fails the tick.
void scheduled_profile_attempt(const AppHandle& app, const BackupContext& context, const BackupProfile& listed);

// The same for a due database profile, with the database profiles' statements and notices.
void scheduled_database_attempt(const AppHandle& app, const BackupContext& context, const DatabaseProfile& listed);

} // namespace hoardline
