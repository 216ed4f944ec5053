/*
 * Runs the real Kopia as a child process against one repository and hands back its standard
 * output, or an Error when the run fails. Reads go through run, which connects on first use and
 * keeps that read-only connection in inspector.config for later calls. Changes go through write,
 * which makes a second connection in writer.config for a single command. Both end in run_with,
 * which sets the environment and checks how the child ended.
 */
#include "support/s3_server/test_kopia.hpp"

#include "auth/vault_crypto_envelope.hpp"
#include "auth/vault_crypto_slots.hpp"
#include "common/text.hpp"
#include "platform/captured_child.hpp"
#include "support/s3_server/s3_server.hpp"

#include <fmt/format.h>

namespace hoardline::test_support {
namespace {

// When the stream itself could not be captured, the reason for that stands in for its text.
std::string text_of(const Result<std::string>& bytes) {
    return bytes ? *bytes : bytes.error().full_text();
}

} // namespace

KopiaInspector::KopiaInspector(std::filesystem::path work, RepositoryLocation location, std::string password)
    : work_(std::move(work)), location_(std::move(location)), password_(std::move(password)) {}

std::vector<std::string> KopiaInspector::connect_args() const {
    std::vector<std::string> args{"repository", "connect"};
    // An empty endpoint_host picks the folder form: folder /tmp/r gives "repository connect
    // filesystem --path=/tmp/r", and bucket and prefix are ignored.
    if (location_.endpoint_host.empty()) {
        args.insert(args.end(), {"filesystem", "--path=" + location_.folder.string()});
    } else {
        args.insert(args.end(), {"s3", "--bucket=" + location_.bucket, "--endpoint=" + location_.endpoint_host,
                                 "--prefix=" + location_.prefix, "--disable-tls", "--access-key=inspector",
                                 "--secret-access-key=inspector"});
    }
    args.emplace_back("--no-check-for-updates");
    return args;
}

Status KopiaInspector::connect() const {
    if (connected_) {
        return {};
    }
    std::vector<std::string> args = connect_args();
    // Without a list cache every run sees what the program wrote since the last one.
    args.insert(args.end(), {"--readonly", "--max-list-cache-duration=0s"});
    // Set before the run because run calls connect first: with the flag still false the two would
    // call each other without end. A failed connect clears it, so the next call tries again.
    connected_ = true;
    auto connected = run(args);
    if (!connected) {
        connected_ = false;
        return std::unexpected(connected.error());
    }
    return {};
}

Result<std::string> KopiaInspector::run(const std::vector<std::string>& args) const {
    if (auto connected = connect(); !connected) {
        return std::unexpected(connected.error());
    }
    return run_with(work_ / "inspector.config", args);
}

Result<std::string> KopiaInspector::write(const std::vector<std::string>& args,
                                          const std::vector<std::string>& connect_options) const {
    const std::filesystem::path config = work_ / "writer.config";
    std::vector<std::string> connect = connect_args();
    // No --readonly here, unlike in connect, since this connection has to change the repository.
    connect.insert(connect.end(), connect_options.begin(), connect_options.end());
    if (auto connected = run_with(config, connect); !connected) {
        return std::unexpected(connected.error());
    }
    auto written = run_with(config, args);
    std::error_code ec;
    // Removed whether or not the command succeeded; the command's own result is what the caller
    // gets.
    std::filesystem::remove(config, ec);
    return written;
}

Result<std::string> KopiaInspector::run_with(const std::filesystem::path& config,
                                             const std::vector<std::string>& args) const {
    std::error_code ec;
    std::filesystem::create_directories(work_ / "home", ec);
    // password_ travels in the environment, so it is not added to the args that the error message
    // below repeats.
    ChildLaunch launch{.program = REAL_KOPIA_PATH,
                       .args = {"--config-file", config.string()},
                       .environment = {{"HOME", (work_ / "home").string()},
                                       {"PATH", "/usr/bin:/bin"},
                                       {"KOPIA_PASSWORD", password_},
                                       {"KOPIA_CHECK_FOR_UPDATES", "false"}}};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    auto ran = run_child(launch);
    if (!ran) {
        return std::unexpected(ran.error());
    }
    // code() is read only once exited() holds; a child that did not exit by itself counts as
    // failed too.
    if (!ran->status.exited() || ran->status.code() != 0) {
        return std::unexpected(Error::format("kopia {} ended with {}: {}", fmt::join(args, " "), ran->status.describe(),
                                             text_of(ran->streams.stderr_bytes)));
    }
    return ran->streams.stdout_bytes;
}

Result<std::vector<nlohmann::json>> KopiaInspector::snapshots() const {
    auto listed = run({"snapshot", "list", "--all", "--json"});
    if (!listed) {
        return std::unexpected(listed.error());
    }
    // Text that is not JSON and JSON that is not an array both throw, and both become an Error
    // here.
    try {
        auto value = nlohmann::json::parse(*listed);
        return value.get<std::vector<nlohmann::json>>();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(Error::format("snapshot list: {}", e.what()));
    }
}

Result<std::set<std::string>> KopiaInspector::snapshot_ids() const {
    auto listed = snapshots();
    if (!listed) {
        return std::unexpected(listed.error());
    }
    std::set<std::string> ids;
    for (const auto& snapshot : *listed) {
        // Manifests without an id share one empty entry, so the set can be smaller than the list.
        ids.insert(snapshot.value("id", ""));
    }
    return ids;
}

Result<std::string> vault_password(const nlohmann::ordered_json& envelope, std::string_view account_password) {
    auto parsed = parse_vault_envelope(envelope.dump());
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    auto key = open_password_slot(*parsed, account_password);
    if (!key) {
        return std::unexpected(key.error());
    }
    return lower_hex(key->bytes());
}

} // namespace hoardline::test_support
