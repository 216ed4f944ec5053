#pragma once

#include "common/error.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace hoardline::test_support {

// Where a repository lives, as a test names it: a bucket of the S3 server, or a folder.
struct RepositoryLocation {
    // "127.0.0.1:PORT" of the S3 server; empty for a folder repository.
    std::string endpoint_host;
    std::string bucket;
    std::string prefix;
    std::filesystem::path folder;
};

// The real Kopia connected to a repository on its own, with a configuration of its own under `work`, so a test
// sees what the repository holds without going through the program under test.
class KopiaInspector {
public:
    KopiaInspector(std::filesystem::path work, RepositoryLocation location, std::string password);

    // Runs Kopia with the inspector's configuration (connecting first when needed); its standard output.
    Result<std::string> run(const std::vector<std::string>& args) const;
    // Every snapshot manifest, incomplete checkpoints included.
    Result<std::vector<nlohmann::json>> snapshots() const;
    // The ids of the snapshots, incomplete checkpoints included.
    Result<std::set<std::string>> snapshot_ids() const;
    // Changes the repository as its owner could with a Kopia of their own ("repository change-password …",
    // "maintenance set …"): runs Kopia on a writer connection made for this one run, so the inspector itself
    // stays read-only. Its standard output. `connect_options` go on that connect, e.g. "--override-hostname=…" to
    // write as another machine of a shared repository.
    Result<std::string> write(const std::vector<std::string>& args,
                              const std::vector<std::string>& connect_options = {}) const;

private:
    Status connect() const;
    std::vector<std::string> connect_args() const;
    Result<std::string> run_with(const std::filesystem::path& config, const std::vector<std::string>& args) const;
    std::filesystem::path work_;
    RepositoryLocation location_;
    std::string password_;
    mutable bool connected_ = false;
};

// The managed vault's repository password, derived from the account's key envelope and password as the
// program does at sign-in: the master key's lower-case hex digits.
Result<std::string> vault_password(const nlohmann::ordered_json& envelope, std::string_view account_password);

} // namespace hoardline::test_support
