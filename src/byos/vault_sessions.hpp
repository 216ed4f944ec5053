#pragma once

#include "common/error.hpp"
#include "kopia/kopia_runner.hpp"
#include "kopia/session_files.hpp"
#include "operations/backup_context.hpp"
#include "operations/backup_operation_registry.hpp"
#include "platform/keyring.hpp"
#include "records/byos_vault.hpp"
#include "records/kopia_snapshot.hpp"
#include "records/repo_session.hpp"
#include "records/vault_credentials.hpp"
#include "state/app_handle.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

inline constexpr std::string_view BYOS_CONNECT_STOPPED = "BYOS connection task stopped unexpectedly";
inline constexpr std::string_view BYOS_LIST_STOPPED = "BYOS list task stopped unexpectedly";
inline constexpr std::string_view BYOS_DELETE_STOPPED = "BYOS delete task stopped unexpectedly";

// The keyring a back end keeps its secrets in; null without one.
SecretStore* byos_keyring(const AppHandle& app);

// A vault opened for engine work in `mode` ("backup", "restore", "delete"); a drive vault's folder goes to
// `local_path`, which marks the session as a drive session everywhere downstream.
RepoSession byos_repo_session(const ByosVault& vault, const VaultCredentials& credentials, std::string mode);

// A drive vault checked present and unchanged, or a bucket vault with its key pair from the keyring.
Result<RepoSession> load_storage_credentials(SecretStore* keyring, const ByosVault& vault, std::string mode);

// The hold on the session's Kopia folder (its connection file, which carries a bucket's key pair, and its cache)
// for one piece of work: taken before the first Kopia run and kept until the last has ended, so the folder goes
// once no work on the vault holds it.
KopiaSessionHold hold_byos_session(const AppHandle& app, const RepoSession& session);

// Every session folder of the vault's repository that no work holds, with the folder itself once empty; the
// repository's storage (a folder vault's own folder) is never touched.
void remove_byos_session_files(const Engine& engine, const ByosVault& vault);

// The context's account re-checked, then the vault of its subject opened in `mode`.
Result<RepoSession> resolve_byos_session(const AppHandle& app, const BackupContext& context, std::string_view vault_id,
                                         std::string mode);

// The connect, list and delete engine tasks on a blocking worker, awaited; a task that ends abnormally reads as
// the form's "… task stopped unexpectedly". The session, key and control are copied for the job.
Status join_byos_connect(const AppHandle& app, const RepoSession& session, std::string_view key,
                         const KopiaRunControl& operation, bool allow_missing_marker, bool create_when_missing);
Result<std::vector<KopiaSnapshot>> join_byos_list(const AppHandle& app, const RepoSession& session,
                                                  std::string_view key, const KopiaRunControl& operation = {});
Status join_byos_delete(const AppHandle& app, const RepoSession& session, std::string_view key,
                        std::string_view snapshot_id, const KopiaRunControl& operation = {});

// A customer-vault command's work, registered as an engine task (before it takes its permit, as every engine task
// does) so that a sign-out stops its Kopia runs; `control` is what those runs watch.
struct ByosWork {
    EngineTaskGuard task;
    KopiaRunControl control;
};
Result<ByosWork> register_byos_work(const AppHandle& app, std::string label);

// Every restore point of the vault: opened for "restore", a shared permit tried, connected (never created) and
// listed, each run watching `operation`; the permit goes back before it answers.
Result<std::vector<KopiaSnapshot>> byos_connect_and_list(const AppHandle& app, const BackupContext& context,
                                                         std::string_view vault_id, const KopiaRunControl& operation);

} // namespace hoardline
