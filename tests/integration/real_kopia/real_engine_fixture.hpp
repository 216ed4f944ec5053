#pragma once

// The host signed in against the fake service in the test process, whose repository sessions point at an S3
// server on loopback, with the real Kopia as the host's Kopia. The tests look into the repository with a Kopia
// of their own (KopiaInspector), never through the program under test.

#include "fake_service/fake_service.hpp"
#include "storage_relay.hpp"
#include "support/mariadb/mariadb_server.hpp"
#include "support/s3_server/s3_server.hpp"
#include "support/s3_server/test_kopia.hpp"
#include "support/testhost/host_client.hpp"
#include "support/testhost/standin_host.hpp"
#include "support/testhost/test_host_process.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/file_bytes.hpp"
#include "support/testing/process_gone.hpp"
#include "support/testing/signed_in_host.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <ios>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace hoardline::real_kopia {

namespace fs = std::filesystem;
using Json = test_support::HostJson;
using test_support::CommandOutcome;
using test_support::HostEvent;
using test_support::HostEventStream;
using test_support::TestHostProcess;

inline constexpr const char* EMAIL = "real@example.com";
inline constexpr const char* PASSWORD = "the real engine";
inline constexpr std::size_t MIB = std::size_t{1024} * 1024;
// Bytes Kopia has sent towards the S3 server (or, restoring, received from it) since the run began: its upload (or
// download) is under way.
inline constexpr std::uint64_t UPLOAD_UNDER_WAY = 4 * MIB;
// Storage keys that expire while a test holds a run's upload: long enough that a loaded machine still gets Kopia's
// upload under way before they do.
inline constexpr std::chrono::seconds SHORT_KEYS_LIFETIME{30};
// A storage host name that never resolves: only a proxy reaches it.
inline constexpr const char* PROXIED_STORAGE_HOST = "s3.hoardline.test";

// `mib` MiB that no compression shrinks, the same for the same seed.
inline std::string incompressible_bytes(std::size_t mib, std::uint64_t seed) {
    std::mt19937_64 bytes_from(seed);
    std::string noise(mib * MIB, '\0');
    for (std::size_t i = 0; i + 8 <= noise.size(); i += 8) {
        const std::uint64_t word = bytes_from();
        std::memcpy(noise.data() + i, &word, 8);
    }
    return noise;
}

// How the repository sessions reach the S3 server: directly; through a relay the test can hold; or at an https
// address of a host name that only the relay, used as the user's proxy, is ever asked for.
enum class StorageRoute { Direct, Relayed, ThroughProxy };

class RealEngineTest : public test_support::SignedInHostTest {
protected:
    RealEngineTest() : SignedInHostTest(EMAIL, PASSWORD) {}

    void SetUp() override {
        auto s3 = test_support::S3Server::start(folder_.path() / "s3");
        ASSERT_TRUE(s3) << s3.error().full_text();
        s3_ = std::move(*s3);
        std::string endpoint = s3_->endpoint();
        if (storage_route_ != StorageRoute::Direct) {
            relay_ = StorageRelay::start(s3_->port());
            ASSERT_TRUE(relay_) << "the relay listens";
            endpoint = storage_route_ == StorageRoute::Relayed
                           ? relay_->endpoint()
                           : fmt::format("https://{}:{}", PROXIED_STORAGE_HOST, s3_->port());
        }
        start_service(
            fake::FakeServiceOptions{.storage_endpoint = endpoint, .repo_session_lifetime = repo_session_lifetime_});
    }

    void TearDown() override {
        if (relay_) {
            relay_->release();
        }
        SignedInHostTest::TearDown();
    }

    static test_support::StandinHostSetup host_setup(std::vector<std::pair<std::string, std::string>> extra_env = {}) {
        return {.extra_env = std::move(extra_env), .kopia_bin = test_support::REAL_KOPIA_PATH};
    }

    void start_signed_in_host(std::vector<std::pair<std::string, std::string>> extra_env = {}) {
        start_signed_in(host_setup(std::move(extra_env)));
    }

    // Signed in, the host on its hand clock from `start`, in UTC.
    void start_signed_in_on_hand_clock(const char* start) {
        auto setup = host_setup();
        setup.time_zone = "UTC";
        setup.manual_clock = start;
        start_signed_in(setup);
    }

    void start_signed_in(const test_support::StandinHostSetup& setup) {
        ASSERT_NO_FATAL_FAILURE(SignedInHostTest::start_signed_in(setup));
        ASSERT_EQ(signed_in_.ready["vaultState"], "ready");
    }

    fs::path new_folder(const std::string& name) const {
        const fs::path path = folder_.path() / name;
        fs::create_directories(path);
        return path;
    }

    // The managed vault's repository as its own Kopia sees it; with the account's key unless told another. One
    // connection per key serves the whole test.
    const test_support::KopiaInspector& vault(std::optional<std::string> repository_password = std::nullopt) const {
        auto sessions = fake_->repo_sessions();
        EXPECT_FALSE(sessions.empty()) << "the program asked for a repository session";
        test_support::RepositoryLocation location{.endpoint_host = s3_->host_port()};
        if (!sessions.empty()) {
            location.bucket = sessions.front().bucket;
            location.prefix = sessions.front().prefix;
        }
        return inspector(location, "inspector", std::move(repository_password));
    }

    // Any repository of the account's (the managed vault, a customer vault) as a Kopia of the test's own sees it,
    // configured under `name` in the test folder, with the account's key unless told another. One connection per
    // name and key serves the whole test.
    const test_support::KopiaInspector& inspector(const test_support::RepositoryLocation& location,
                                                  const std::string& name,
                                                  std::optional<std::string> repository_password = std::nullopt) const {
        std::string key;
        if (repository_password) {
            key = *repository_password;
        } else {
            auto account = fake_->account(EMAIL);
            EXPECT_TRUE(account && account->envelope);
            auto password = test_support::vault_password(account->envelope.value_or(Json()), PASSWORD);
            EXPECT_TRUE(password) << (password ? "" : password.error().full_text());
            key = password.value_or("");
        }
        const std::string id = name + '\0' + key;
        if (auto known = inspectors_.find(id); known != inspectors_.end()) {
            return known->second;
        }
        const fs::path work = folder_.path() / (name + "-" + std::to_string(inspectors_.size()));
        return inspectors_.try_emplace(id, work, location, key).first->second;
    }

    // The host's own data folder, where its Kopia sessions keep their folders.
    fs::path data_folder() const { return folder_.path() / "home" / "share" / "Hoardline"; }

    // Every repository session's folder of the host's Kopia.
    std::set<fs::path> session_folders() const {
        std::set<fs::path> folders;
        std::error_code error;
        for (const auto& repository : fs::directory_iterator(data_folder() / "kopia" / "repositories", error)) {
            for (const auto& session : fs::directory_iterator(repository.path(), error)) {
                folders.insert(session.path());
            }
        }
        return folders;
    }

    // What of Kopia's lies in the host's home folder outside its data folder: Kopia's own folder in the user's cache
    // (~/.cache/kopia, its logs and any cache it is given no place for) and every file named for it.
    std::vector<fs::path> kopia_files_outside_the_data_folder() const {
        std::vector<fs::path> found;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder_.path() / "home", error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->path() == data_folder()) {
                it.disable_recursion_pending();
            } else if (it->path().filename().string().find("kopia") != std::string::npos) {
                found.push_back(it->path());
            }
        }
        return found;
    }

    // The files under the host's data folder whose bytes hold `text`.
    std::vector<fs::path> data_files_holding(std::string_view text) const {
        std::vector<fs::path> holding;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(data_folder(), error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            std::error_code kind;
            if (it->is_regular_file(kind) && test_support::read_bytes(it->path()).find(text) != std::string::npos) {
                holding.push_back(it->path());
            }
        }
        return holding;
    }

    std::set<std::string> vault_snapshots() const {
        auto ids = vault().snapshot_ids();
        EXPECT_TRUE(ids) << (ids ? "" : ids.error().full_text());
        return ids.value_or(std::set<std::string>{});
    }

    // The start times of the repository's recorded runs of one of Kopia's maintenance tasks ("snapshot-gc" is
    // part of every full maintenance), oldest first as Kopia keeps them.
    std::vector<std::string> maintenance_runs(const std::string& task) const {
        auto info = vault().run({"maintenance", "info", "--json"});
        EXPECT_TRUE(info) << (info ? "" : info.error().full_text());
        std::vector<std::string> starts;
        const Json parsed = Json::parse(info.value_or("{}"), nullptr, false);
        // A repository no maintenance has run on yet holds null for its runs.
        if (parsed.is_object() && parsed.contains("schedule") && parsed["schedule"].contains("runs") &&
            parsed["schedule"]["runs"].is_object()) {
            for (const Json& run : parsed["schedule"]["runs"].value(task, Json::array())) {
                starts.push_back(run.value("start", ""));
            }
        }
        std::ranges::sort(starts);
        return starts;
    }

    // Waits for a storage cleanup to end; its ending event's status ("complete" or "failed") and message.
    std::pair<std::string, std::string> cleanup_outcome(HostEventStream& events,
                                                        std::chrono::seconds limit = std::chrono::seconds(120)) const {
        const auto ending = [](const HostEvent& event) {
            return event.name == "storage-cleanup" &&
                   (event.payload["status"] == "complete" || event.payload["status"] == "failed");
        };
        auto seen = events.wait_until(
            [&](const std::vector<HostEvent>& all) { return std::ranges::any_of(all, ending); }, limit);
        EXPECT_TRUE(seen) << (seen ? "" : seen.error().full_text());
        for (const HostEvent& event : seen.value_or(std::vector<HostEvent>{})) {
            if (ending(event)) {
                return {event.payload["status"].get<std::string>(), event.payload.value("message", "")};
            }
        }
        return {"none", ""};
    }

    // The ids the service's catalogue lists for the signed-in account.
    std::set<std::string> catalogue_ids() const {
        std::set<std::string> ids;
        for (const auto& entry : fake_->manifest(account_.service_id)) {
            ids.insert(entry["id"].get<std::string>());
        }
        return ids;
    }

    // The running processes whose arguments `match` takes.
    static std::vector<pid_t> processes(const std::function<bool(const std::vector<std::string>&)>& match) {
        std::vector<pid_t> pids;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::vector<std::string> args;
            try {
                std::ifstream in(entry.path() / "cmdline");
                for (std::string arg; std::getline(in, arg, '\0');) {
                    args.push_back(arg);
                }
            } catch (const std::ios_base::failure&) {
                continue; // it ended while being read (the stream library throws on ESRCH whatever its mask)
            }
            if (!args.empty() && match(args)) {
                pids.push_back(static_cast<pid_t>(std::stol(name)));
            }
        }
        return pids;
    }

    // The real Kopia runs whose arguments hold all of `words` ({"snapshot", "create"}) and a path under `under`: by
    // default the host's (its data folder is under home/).
    std::vector<pid_t> kopia_runs(const std::vector<std::string>& words, std::string_view under = "home") const {
        const std::string marker = (folder_.path() / under).string() + "/";
        return processes([&](const std::vector<std::string>& args) {
            return args.front() == test_support::REAL_KOPIA_PATH &&
                   std::ranges::all_of(
                       words, [&](const std::string& word) { return std::ranges::find(args, word) != args.end(); }) &&
                   std::ranges::any_of(args, [&](const std::string& arg) { return arg.starts_with(marker); });
        });
    }

    // The stall limit the stall tests give the host: short, so that a held storage ends a run in seconds.
    static constexpr int STALL_SECONDS = 10;
    void start_host_with_short_stall() {
        start_signed_in_host({{"HOARDLINE_TEST_ONLY_KOPIA_STALL_SECONDS", std::to_string(STALL_SECONDS)}});
    }
    // How a run that the held storage stalled fails, for Kopia's `what` ("snapshot create", "restore").
    std::string stall_sentence(const std::string& what) const {
        return fmt::format("The storage bucket {} at {} stopped answering: Kopia {} made no progress for {} seconds",
                           fake_->repo_sessions().front().bucket, relay_->endpoint(), what, STALL_SECONDS);
    }
    // Whether `kopia` was stopped within its stall limit and `notice` more: the time to notice, and for a stream,
    // to pass on what Kopia had already sent before it waits on Kopia again.
    static bool stopped_at_the_stall_limit(pid_t kopia, std::chrono::seconds notice = std::chrono::seconds(30)) {
        return test_support::eventually([&] { return test_support::process_gone(kopia); },
                                        std::chrono::seconds(STALL_SECONDS) + notice);
    }

    // The one Kopia run holding `words` once it has started; none when it did not start in time.
    std::optional<pid_t> wait_for_kopia(const std::vector<std::string>& words, std::string_view under = "home") const {
        std::optional<pid_t> pid;
        test_support::eventually([&] {
            auto runs = kopia_runs(words, under);
            if (runs.size() == 1) {
                pid = runs.front();
            }
            return pid.has_value();
        });
        return pid;
    }

    // Once the host's Kopia snapshot run has started, the storage relay holding as soon as its upload is under way:
    // Kopia's pid.
    std::optional<pid_t> hold_snapshot_upload() const {
        auto kopia = wait_for_kopia({"snapshot", "create"});
        if (!kopia) {
            ADD_FAILURE() << "Kopia's snapshot run started";
            return std::nullopt;
        }
        relay_->hold_once_sent(UPLOAD_UNDER_WAY);
        if (!test_support::eventually([&] { return relay_->holding(); })) {
            ADD_FAILURE() << "Kopia's upload got under way";
            return std::nullopt;
        }
        return kopia;
    }

    // Stops the held Kopia run `kopia` as the system does when it shuts down, lets the relay go on, and answers the
    // error of the command left running (a failure of the test when it succeeded).
    std::string failure_once_stopped_from_outside(pid_t kopia) {
        EXPECT_EQ(::kill(kopia, SIGTERM), 0);
        relay_->release();
        return failure_of_running();
    }

    // Kills the program under the held Kopia run `kopia` as a crash would, and waits for Kopia to go with it and for
    // the command left running to end unanswered.
    void kill_program_under(pid_t kopia) {
        ASSERT_EQ(::kill(host_->pid(), SIGKILL), 0);
        ASSERT_TRUE(test_support::eventually([&] { return test_support::process_gone(kopia); }))
            << "Kopia outlived the program";
        relay_->release();
        Result<CommandOutcome> killed = running_.get();
        EXPECT_FALSE(killed && *killed) << "a killed program answered success";
        host_.reset();
    }

    // The error of the command left running; a failure of the test when it succeeded.
    std::string failure_of_running() {
        Result<CommandOutcome> answer = running_.get();
        EXPECT_TRUE(answer) << answer.error().full_text();
        EXPECT_FALSE(answer && *answer) << "the command answered " << (answer && *answer ? answer->value().dump() : "");
        return answer && !*answer ? answer->error() : "";
    }

    // A MariaDB server whose sample database `sql` has filled; none (a failure of the test) when it could not.
    static std::unique_ptr<test_support::MariadbServer> filled_mariadb(std::string_view sql) {
        auto started = test_support::MariadbServer::start();
        if (!started) {
            ADD_FAILURE() << started.error().full_text();
            return nullptr;
        }
        auto filled = (*started)->query(sql);
        if (!filled) {
            ADD_FAILURE() << filled.error().full_text();
            return nullptr;
        }
        return std::move(*started);
    }

    // Signs out as the page does, agreeing to stop running backups: the sign-out's answer.
    Result<CommandOutcome> sign_out() const {
        auto preparation = invoke_ok("cmd_prepare_logout", Json::object());
        if (!preparation) {
            return fail(std::move(preparation.error()));
        }
        return invoke("cmd_logout", {{"logoutToken", (*preparation)["token"]}});
    }

    // Whether the held Kopia run `kopia` is stopped once its short-lived keys expire.
    static bool stopped_when_keys_expire(pid_t kopia) {
        return test_support::eventually([&] { return test_support::process_gone(kopia); },
                                        SHORT_KEYS_LIFETIME + std::chrono::seconds(15));
    }

    // Signs out while `kopia` waits at the held relay: once sign-out has stopped it, the relay goes on; the
    // sign-out's answer.
    Result<CommandOutcome> sign_out_stopping(pid_t kopia) const {
        auto signing_out = std::async(std::launch::async, [this] { return sign_out(); });
        EXPECT_TRUE(test_support::eventually([&] { return test_support::process_gone(kopia); }))
            << "sign-out stopped Kopia";
        relay_->release();
        return signing_out.get();
    }

    StorageRoute storage_route_ = StorageRoute::Direct;
    std::chrono::seconds repo_session_lifetime_{900};
    std::unique_ptr<test_support::S3Server> s3_;
    std::unique_ptr<StorageRelay> relay_;
    mutable std::map<std::string, test_support::KopiaInspector> inspectors_;
    // A command left running when a test stops early; the host is stopped first, which ends it.
    std::future<Result<CommandOutcome>> running_;
};

} // namespace hoardline::real_kopia
