#pragma once

#include "support/testing/standin_fixture.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace hoardline::test_support {

// The account key a customer-owned vault is opened with.
inline constexpr const char* ACCOUNT_KEY = STANDIN_PASSWORD;
inline constexpr const char* VAULT_MARKER = "5b0c3e1a-9d2f-4c7a-8e11-2f6a0d9b4c31";

// The Kopia stand-in with a customer bucket and a drive vault folder next to the managed one.
class ByosStandinFixture : public StandinFixture {
public:
    using StandinFixture::host;
    using StandinFixture::s3_root;
    using StandinFixture::temp_;

    // A drive vault session on the folder "vault", created empty.
    RepoSession drive_vault() const {
        auto folder = (temp_.path() / "vault").string();
        std::filesystem::create_directories(folder);
        RepoSession session;
        session.mode = "backup";
        session.bucket = VAULT_MARKER;
        session.endpoint = folder;
        session.local_path = folder;
        return session;
    }

    void write_marker(const RepoSession& session, const std::string& text) const {
        std::ofstream(std::filesystem::path(*session.local_path) / ".hoardline-vault-id") << text;
    }

    // A bucket that accepts one key pair; `make_bucket` off leaves it missing.
    RepoSession bucket(bool make_bucket = true) const {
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
        // The service answers at its endpoint either way; only the bucket may be missing.
        std::filesystem::create_directories(s3_root() / "s3.example.test");
        if (make_bucket) {
            write_bytes(s3_root() / "s3.example.test" / "customer-bucket" / kopia_standin::layout::BUCKET_KEYS_FILE,
                        "AKIDCUSTOMER customer-secret\n");
        }
        return session;
    }

    // The argument vectors and environment names of the runs started so far, in order.
    std::vector<nlohmann::json> starts() const {
        std::vector<nlohmann::json> records;
        for (auto& record : log_records()) {
            if (record["event"] == "start") {
                records.push_back(std::move(record));
            }
        }
        return records;
    }

    // A start's arguments after "--config-file" and its path.
    static std::vector<std::string> command_of(const nlohmann::json& start) {
        auto args = start["args"].get<std::vector<std::string>>();
        return {args.begin() + 2, args.end()};
    }

    std::vector<std::vector<std::string>> commands() const {
        std::vector<std::vector<std::string>> all;
        for (const auto& start : starts()) {
            all.push_back(command_of(start));
        }
        return all;
    }
};

} // namespace hoardline::test_support
