/*
 * Prepares and signs in to a host whose files all stay under one root folder.
 * standin_host_options() turns the setup into environment variables and start options, using the
 * same path helpers that tests can call to find the buckets and the log. sign_in() then drives the
 * started host through its commands up to a usable vault.
 */
#include "support/testhost/standin_host.hpp"

#include "support/kopia_standin/layout.hpp"

namespace hoardline::test_support {

namespace fs = std::filesystem;
namespace layout = kopia_standin::layout;

fs::path standin_s3_root(const fs::path& root) {
    return root / "s3";
}

fs::path standin_log_path(const fs::path& root) {
    return root / "kopia-invocations.log";
}

TestHostProcess::Options standin_host_options(const StandinHostSetup& setup) {
    const fs::path& root = setup.root;
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "home");
    std::vector<std::pair<std::string, std::string>> env = {
        {"HOARDLINE_API_BASE_URL", setup.base_url},
        {"HOARDLINE_KOPIA_BIN", setup.kopia_bin.empty() ? std::string(HOARDLINE_KOPIA_STANDIN_PATH) : setup.kopia_bin},
        {std::string(layout::S3_ROOT_ENV), standin_s3_root(root).string()},
        {std::string(layout::LOG_ENV), standin_log_path(root).string()},
        {"HOME", (root / "home").string()},
        {"XDG_DATA_HOME", (root / "home" / "share").string()},
        {"TMPDIR", (root / "tmp").string()},
    };
    if (!setup.faults.empty()) {
        env.emplace_back(layout::FAULT_ENV, setup.faults);
    }
    if (!setup.time_zone.empty()) {
        env.emplace_back("TZ", setup.time_zone);
    }
    // Appended last on purpose: env(1) applies assignments in order, so a test's TMPDIR here
    // replaces the one set above.
    env.insert(env.end(), setup.extra_env.begin(), setup.extra_env.end());
    return {.data_dir = root / "data",
            .log_dir = root,
            .env = std::move(env),
            .keyring = setup.keyring,
            .manual_clock = setup.manual_clock};
}

Result<SignedIn> sign_in(const TestHostProcess& host, std::string_view email, std::string_view password) {
    auto login = invoke_ok(host, "cmd_login", {{"email", email}, {"password", password}});
    if (!login) {
        return std::unexpected(login.error());
    }
    // Both fields start as the login's answer, so `ready` is filled even when no acknowledgement
    // is asked for.
    SignedIn signed_in{.login = *login, .ready = *login};
    if ((*login)["vaultState"] == "recovery_key_ack_required") {
        auto ready =
            invoke_ok(host, "cmd_confirm_vault_recovery_key", {{"accountPassword", password}, {"acknowledged", true}});
        if (!ready) {
            // A failed acknowledgement fails the whole sign-in, though the login itself went
            // through.
            return std::unexpected(ready.error());
        }
        signed_in.ready = std::move(*ready);
    }
    return signed_in;
}

} // namespace hoardline::test_support
