#pragma once

#include "kopia/kopia_command.hpp"
#include "kopia/kopia_host.hpp"
#include "records/repo_session.hpp"
#include "support/kopia_standin/layout.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/file_bytes.hpp"
#include "support/testing/standin_log.hpp"
#include "support/testing/temp_folder.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hoardline::test_support {

inline constexpr const char* STANDIN_PASSWORD = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The Kopia stand-in over one S3 bucket of its own in a temporary folder, with the invocation log.
class StandinFixture : public ::testing::Test {
protected:
    StandinFixture() {
        write_bytes(s3_root() / "s3.test.local" / "vault-bucket" / kopia_standin::layout::BUCKET_KEYS_FILE,
                    "AKID SECRET\n");
    }

    KopiaHost host(const std::optional<nlohmann::json>& fault = std::nullopt) const {
        KopiaHost h{KOPIA_STANDIN_BIN, std::nullopt, data_dir(), {{"PATH", "/usr/bin:/bin"}}};
        h.environment[std::string(kopia_standin::layout::LOG_ENV)] = log_file().string();
        h.environment[std::string(kopia_standin::layout::S3_ROOT_ENV)] = s3_root().string();
        // Kopia's provider check takes half a minute; the tests that need that wait set it themselves.
        h.environment[std::string(kopia_standin::layout::PROVIDER_TEST_MS_ENV)] = "0";
        if (fault) {
            h.environment[std::string(kopia_standin::layout::FAULT_ENV)] = fault->dump();
        }
        return h;
    }

    std::vector<nlohmann::json> log_records() const { return invocation_log_records(log_file()); }

    // The arguments of every run started since the last call, without "--config-file" and its path.
    std::vector<std::vector<std::string>> new_runs() {
        std::vector<std::vector<std::string>> runs;
        auto records = log_records();
        for (std::size_t i = seen_; i < records.size(); ++i) {
            if (records[i]["event"] == "start") {
                auto args = records[i]["args"].get<std::vector<std::string>>();
                EXPECT_EQ(args.at(0), "--config-file");
                EXPECT_EQ(args.at(1), config_file().string());
                runs.emplace_back(args.begin() + 2, args.end());
            }
        }
        seen_ = records.size();
        return runs;
    }

    // Waits (bounded) until `count` runs have started, for tests that stop a hanging run.
    void wait_for_starts(std::size_t count) const {
        const bool started = eventually([&] {
            std::size_t starts = 0;
            for (const auto& record : log_records()) {
                starts += record["event"] == "start" ? 1 : 0;
            }
            return starts >= count;
        });
        if (!started) {
            FAIL() << "the stand-in never started";
        }
    }

    std::filesystem::path data_dir() const { return temp_.path() / "data"; }
    std::filesystem::path s3_root() const { return temp_.path() / "s3"; }
    std::filesystem::path log_file() const { return temp_.path() / "invocations.log"; }
    std::filesystem::path config_file() const { return kopia_config_file(data_dir(), target_); }

    TempFolder temp_;
    RepoSession target_{"backup",     "vault-bucket", "users/42/", "https://s3.test.local",
                        std::nullopt, "us-east-1",    "AKID",      "SECRET",
                        3600,         std::nullopt};
    std::size_t seen_ = 0;
};

} // namespace hoardline::test_support
