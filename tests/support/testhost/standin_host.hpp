#pragma once

#include "common/error.hpp"
#include "support/testhost/host_client.hpp"
#include "support/testhost/test_host_process.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hoardline::test_support {

// A host run against a fake service and the Kopia stand-in, with every file of the run under one folder:
// data/, s3/ (the stand-in's buckets), home/ (HOME; XDG_DATA_HOME is home/share), tmp/ (TMPDIR) and the
// stand-in's invocation log. Nothing reaches the user's own folders.
struct StandinHostSetup {
    std::filesystem::path root;
    std::string base_url;
    // The stand-in's planned faults (HOARDLINE_STANDIN_FAULT); none when empty.
    std::string faults;
    // TZ for the host; the test's own when empty.
    std::string time_zone;
    std::string keyring = "memory";
    std::optional<std::string> manual_clock;
    std::vector<std::pair<std::string, std::string>> extra_env;
    // The Kopia the host runs; the stand-in when empty (the real Kopia's path for the real-engine tests).
    std::string kopia_bin;
};

std::filesystem::path standin_s3_root(const std::filesystem::path& root);
std::filesystem::path standin_log_path(const std::filesystem::path& root);

// The host's options for `setup`; makes the folders the host expects to exist.
TestHostProcess::Options standin_host_options(const StandinHostSetup& setup);

struct SignedIn {
    // cmd_login's answer.
    HostJson login;
    // The vault's state once signed in: cmd_confirm_vault_recovery_key's answer when the first sign-in asked
    // for the recovery key to be acknowledged, the login's otherwise.
    HostJson ready;
};

// Signs in and acknowledges the recovery key when the service asks for it.
Result<SignedIn> sign_in(const TestHostProcess& host, std::string_view email, std::string_view password);

} // namespace hoardline::test_support
