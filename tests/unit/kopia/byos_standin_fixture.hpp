#pragma once

#include "kopia/kopia_host.hpp"
#include "records/repo_session.hpp"
#include "unit/db/temp_folder.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace hoardline::testing_support {

inline constexpr const char* ACCOUNT_KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline constexpr const char* VAULT_MARKER = "5b0c3e1a-9d2f-4c7a-8e11-2f6a0d9b4c31";

// The Kopia stand-in in a temporary folder: its invocation log, a bucket root, a drive vault folder.
class ByosStandinFixture : public ::testing::Test {
public:
    KopiaHost host(const std::optional<nlohmann::json>& fault = std::nullopt) const {
        // The environment is built from a fixed PATH instead of the developer's own, so local
        // settings can't affect a test.
        KopiaHost h{KOPIA_STANDIN_BIN, std::nullopt, temp_.path() / "data", {{"PATH", "/usr/bin:/bin"}}};
        h.environment["HOARDLINE_STANDIN_LOG"] = log_path().string();
        h.environment["HOARDLINE_STANDIN_S3_ROOT"] = (temp_.path() / "s3").string();
        if (fault) {
            // The fault travels as JSON text, because an environment variable can hold only a
            // string.
            h.environment["HOARDLINE_STANDIN_FAULT"] = fault->dump();
        }
        return h;
    }

    // A drive vault session on the folder "vault", created empty.
    RepoSession drive_vault() const {
        auto folder = (temp_.path() / "vault").string();
        std::filesystem::create_directories(folder);
        RepoSession session;
        session.mode = "backup";
        session.bucket = VAULT_MARKER;
        // A drive vault has its folder as both endpoint and local path, and the marker takes the
        // place of the bucket name.
        session.endpoint = folder;
        session.local_path = folder;
        return session;
    }

    // Needs a session from drive_vault(): local_path is dereferenced unchecked, and the sessions
    // of bucket() have none. An existing marker is overwritten, and the temporary stream closes
    // the file before the method returns.
    void write_marker(const RepoSession& session, const std::string& text) const {
        std::ofstream(std::filesystem::path(*session.local_path) / ".hoardline-vault-id") << text;
    }

    // A bucket that accepts one key pair; `make_bucket` off leaves it missing.
    RepoSession bucket(bool make_bucket = true) const {
        // The values are positional, so they must follow the member order of RepoSession.
        RepoSession session{"backup",
                            "customer-bucket",
                            "hoardline/0a1b2c/",
                            "https://s3.example.test",
                            std::nullopt,
                            "eu-west-1",
                            "AKIDCUSTOMER",
                            "customer-secret",
                            0,
                            std::nullopt};
        auto folder = temp_.path() / "s3" / "s3.example.test" / "customer-bucket";
        if (make_bucket) {
            std::filesystem::create_directories(folder);
            // Must hold the same key pair as the session above, key ID first.
            std::ofstream(folder / ".access-keys") << "AKIDCUSTOMER customer-secret\n";
        }
        return session;
    }

    std::filesystem::path log_path() const { return temp_.path() / "invocations.log"; }

    // The argument vectors and environment names of the runs started so far, in order.
    std::vector<nlohmann::json> starts() const {
        std::vector<nlohmann::json> records;
        // Before the first run there is no log file; the stream then fails to open, the loop
        // doesn't run and the result is empty.
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);) {
            // Throws on a line that isn't complete JSON, which fails the test instead of skipping
            // the record.
            auto record = nlohmann::json::parse(line);
            if (record["event"] == "start") {
                records.push_back(std::move(record));
            }
        }
        return records;
    }

    // A start's arguments after "--config-file" and its path.
    static std::vector<std::string> command_of(const nlohmann::json& start) {
        auto args = start["args"].get<std::vector<std::string>>();
        // Needs at least two arguments, or begin() + 2 would pass the end. For example
        // "--config-file", "/x/repository.config", "snapshot", "list" becomes "snapshot", "list".
        return {args.begin() + 2, args.end()};
    }

    std::vector<std::vector<std::string>> commands() const {
        std::vector<std::vector<std::string>> all;
        for (const auto& start : starts()) {
            all.push_back(command_of(start));
        }
        return all;
    }

    // The data folder, log, bucket root and drive vault all lie under this one, so each test
    // object starts with its own.
    TempFolder temp_;
};

} // namespace hoardline::testing_support
