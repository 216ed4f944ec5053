/*
 * Runs the update command from dispatch to the replaced program file, against a fake service that
 * offers a release and serves its bytes. The fixture points the install path at a small script in
 * a temporary folder, so an install can be checked by reading, running and listing files. A run
 * takes the engine lock, asks for a newer version, downloads with progress events, verifies the
 * signature and then replaces the program. The failure tests stop it at each of these stages and
 * require the old program to be unchanged byte for byte.
 */
#include "fake_service/fake_service.hpp"
#include "runtime/engine_lock.hpp"
#include "support/testing/dispatch_fixture.hpp"
#include "support/testing/file_bytes.hpp"
#include "unit/updates/signed_release.hpp"
#include "updates/install_update.hpp"
#include "updates/update_check.hpp"
#include "updates/updates_registration.hpp"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace hoardline::updates_test {
namespace {

using test_support::read_bytes;
using test_support::RecordingSink;
using test_support::TempFolder;
using test_support::write_bytes;

// The content that must still be there after each refused or failed update.
constexpr std::string_view OLD_PROGRAM = "#!/bin/sh\necho 2.0.38\n";

// A release big enough to arrive in several chunks, which reports its version when run.
std::string release_program(std::string_view version) {
    // The script exits before the filler, which is one long comment line. For "2.0.39" the whole
    // comes to 200030 bytes.
    return fmt::format("#!/bin/sh\necho {}\nexit 0\n{}\n", version, std::string(200000, '#'));
}

// stderr is joined to the output, so a program that cannot be started shows its error in the
// comparison instead of an empty text. The quotes keep a path with spaces in one piece.
std::string run_program(const std::filesystem::path& program) {
    std::string output;
    FILE* pipe = ::popen(("'" + program.string() + "' 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    ::pclose(pipe);
    return output;
}

std::vector<std::string> files_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order, so the names are sorted to be comparable.
    std::sort(names.begin(), names.end());
    return names;
}

class InstallUpdate : public test_support::DispatchTest {
protected:
    // One set of keys serves the whole suite: `ours` is the key the app is told to accept,
    // `theirs` a foreign one.
    static void SetUpTestSuite() { keys_ = new SuiteKeys(); }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }

    void SetUp() override {
        // The base fixture comes first because the rest uses its registry, temporary folder, app
        // and sink.
        DispatchTest::SetUp();
        auto started = fake.start();
        ASSERT_TRUE(started.has_value()) << started.error();
        ASSERT_TRUE(register_updates_commands(*registry_));
        program_ = temp_.path() / "bin" / "hoardline";
        write_bytes(program_, OLD_PROGRAM);
        std::filesystem::permissions(program_, std::filesystem::perms(0755));
        app_.settings.api_base_url = fake.base_url();
        app_.settings.update_public_key = keys_->ours.setting();
        // Points the update at the script above, not at the test program that is running.
        app_.settings.update_install_path = program_;
    }
    void TearDown() override {
        DispatchTest::TearDown();
        fake.stop();
    }

    void offer(fake::FakeRelease release) { fake.set_release(std::move(release)); }

    // Signs exactly the bytes it offers, with the accepted key. Tests that need a bad release
    // change one thing in the copy they get.
    fake::FakeRelease signed_release(const std::string& version = "2.0.39") const {
        const std::string bytes = release_program(version);
        return fake::FakeRelease{.version = version,
                                 .notes = "Fixes",
                                 .signature = base64_standard(keys_->ours.sign(bytes)),
                                 .bytes = bytes};
    }

    // The update-progress payloads in order.
    std::vector<nlohmann::json> progress_events() const {
        std::vector<nlohmann::json> out;
        for (const auto& [event, payload] : sink_->events()) {
            // Also guards the event name: any other event sent during an install fails the test
            // that reads them.
            EXPECT_EQ(event, "update-progress");
            out.push_back(nlohmann::json::parse(payload));
        }
        return out;
    }

    std::vector<std::string> stages() const {
        std::vector<std::string> out;
        for (const auto& event : progress_events()) {
            out.push_back(event["stage"].get<std::string>());
        }
        return out;
    }

    CommandAnswer install() { return call("cmd_install_update", "{}"); }

    fake::FakeService fake;
    std::filesystem::path program_;
    static inline SuiteKeys* keys_ = nullptr;
};

// The first round holds a shared permit, as a backup would, and the second an exclusive one.
// Either must refuse the update, so the update itself needs the engine exclusively. The lock is
// tried before the check, which is why the fake sees no request.
TEST_F(InstallUpdate, ABusyEngineRefusesAtOnceWithoutARequestOrAnEvent) {
    offer(signed_release());
    for (int held = 0; held < 2; ++held) {
        // Declared inside the loop so that the shared permit is given back before the second round
        // asks for the exclusive one.
        std::optional<SharedPermit> backup;
        std::optional<ExclusivePermit> maintenance;
        if (held == 0) {
            backup = app_.engine->lock->try_shared();
        } else {
            maintenance = app_.engine->lock->try_exclusive();
        }
        const CommandAnswer answer = install();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.body, "UPDATE_BUSY: A backup, restore, deletion, or maintenance task is still running. "
                               "The update will not interrupt it.");
    }
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(sink_->events().empty());
    EXPECT_EQ(read_bytes(program_), OLD_PROGRAM);
}

// The version numbers lie around the running one: 2.0.38 must not count as newer and 2.0.39 must,
// so these literals have to move along when HOARDLINE_VERSION is raised.
TEST_F(InstallUpdate, NothingNewerOrAFailedCheckAnswersItsTextWithoutAnEvent) {
    struct Case {
        std::string name;
        std::optional<std::string> offered;
        std::string base_url; // empty: the fake
        std::string answer;   // a prefix when it ends with ':'
    };
    for (const Case& c : {
             Case{"nothing offered", std::nullopt, "", "No newer version is available"},
             Case{"the same version", "2.0.38", "", "No newer version is available"},
             Case{"an older version", "2.0.37", "", "No newer version is available"},
             Case{"endpoint unreachable", "2.0.39", "http://127.0.0.1:9", "Could not check for updates: "},
         }) {
        SCOPED_TRACE(c.name);
        fake.set_release(c.offered ? std::optional(signed_release(*c.offered)) : std::nullopt);
        app_.settings.api_base_url = c.base_url.empty() ? fake.base_url() : c.base_url;
        const CommandAnswer answer = install();
        EXPECT_FALSE(answer.ok);
        // The unreachable endpoint ends in an error text from the network layer that can vary, so
        // only the start is compared, plus the fact that something follows it.
        if (c.answer.ends_with(": ")) {
            EXPECT_TRUE(answer.body.starts_with(c.answer)) << answer.body;
            EXPECT_GT(answer.body.size(), c.answer.size()) << "the facility's error follows";
        } else {
            EXPECT_EQ(answer.body, c.answer);
        }
        EXPECT_TRUE(sink_->events().empty());
        EXPECT_EQ(read_bytes(program_), OLD_PROGRAM);
    }
    // The check asked the endpoint with the platform and the running version.
    const auto checks = fake.requests("GET", "/updater/linux-x86_64/" HOARDLINE_VERSION);
    // Four cases but three checks: the unreachable one goes to another address and never reaches
    // the fake.
    EXPECT_EQ(checks.size(), 3u);
    EXPECT_TRUE(fake.requests("GET", "/releases/hoardline").empty());
}

TEST_F(InstallUpdate, AGoodReleaseIsDownloadedWithProgressAndReplacesTheProgram) {
    // With a length, each progress event names the total; without one, the total stays null. The
    // outcome has to be the same both ways.
    for (const auto delivery : {fake::ReleaseDelivery::Whole, fake::ReleaseDelivery::Unsized}) {
        const bool sized = delivery == fake::ReleaseDelivery::Whole;
        SCOPED_TRACE(sized ? "with a length" : "without a length");
        // The first round replaced the program, so the old one is put back for the second.
        write_bytes(program_, OLD_PROGRAM);
        // A new sink keeps the first round's events out of the second. The app must be given it
        // too, since the command emits to app_.events while the helpers read sink_.
        sink_ = std::make_shared<RecordingSink>();
        app_.events = sink_;
        fake::FakeRelease release = signed_release();
        release.delivery = delivery;
        offer(release);

        const CommandAnswer answer = install();
        ASSERT_TRUE(answer.ok) << answer.body;
        EXPECT_EQ(answer.body, "null");

        const auto events = progress_events();
        ASSERT_GE(events.size(), 4u) << "started, several progress events, downloaded";
        EXPECT_EQ(events.front(), nlohmann::json::parse(R"({"stage":"started","version":"2.0.39","downloaded":0,)"
                                                        R"("total":null})"));
        EXPECT_EQ(events.back(), nlohmann::json::parse(R"({"stage":"downloaded","version":"2.0.39","downloaded":0,)"
                                                       R"("total":null})"));
        // Starting at 0 with a strict comparison means that each progress event must report more
        // bytes than the one before. The first and last events are skipped here, as they are
        // "started" and "downloaded".
        std::uint64_t previous = 0;
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i]["stage"], "progress");
            EXPECT_EQ(events[i]["version"], "2.0.39");
            EXPECT_GT(events[i]["downloaded"].get<std::uint64_t>(), previous);
            previous = events[i]["downloaded"].get<std::uint64_t>();
            EXPECT_EQ(events[i]["total"], sized ? nlohmann::json(release.bytes.size()) : nlohmann::json(nullptr));
        }
        // The counts are running totals, so the last one equals the size of the release, 200030
        // bytes.
        EXPECT_EQ(previous, release.bytes.size());

        EXPECT_EQ(read_bytes(program_), release.bytes);
        // The new file is started by its path, so this also shows that it was left executable.
        EXPECT_EQ(run_program(program_), "2.0.39\n");
        EXPECT_EQ(files_in(program_.parent_path()), std::vector<std::string>{"hoardline"}) << "no file left beside it";
    }
}

// In the cases marked `downloaded` the transfer succeeds and verification alone stops the release.
// In the remaining one the transfer itself fails, so "downloaded" must not appear.
TEST_F(InstallUpdate, AReleaseThatDoesNotVerifyLeavesTheProgramByteIdentical) {
    const fake::FakeRelease good = signed_release();
    struct Case {
        std::string name;
        fake::FakeRelease release;
        std::string answer;
        bool downloaded; // whether the "downloaded" event came before the refusal
    };
    fake::FakeRelease other_key = good;
    // A valid signature over the right bytes, but made with a key the app does not accept.
    other_key.signature = base64_standard(keys_->theirs.sign(good.bytes));
    fake::FakeRelease corrupted = good;
    // Flips one bit in the middle of the filler. The length stays the same, so the transfer looks
    // complete and the signature check has to catch it.
    corrupted.bytes[corrupted.bytes.size() / 2] ^= 1;
    fake::FakeRelease truncated = good;
    // The service announces a length and delivers less, which the transfer notices by itself.
    truncated.delivery = fake::ReleaseDelivery::Truncated;
    fake::FakeRelease cut_unsized = good;
    cut_unsized.bytes.resize(good.bytes.size() / 2);
    // Half of the bytes, sent without a length: the transfer cannot tell that anything is lacking,
    // so this too is left to the signature.
    cut_unsized.delivery = fake::ReleaseDelivery::Unsized;
    fake::FakeRelease garbage = good;
    garbage.signature = "bm90IGEgc2lnbmF0dXJl";
    // Signed with our key, but as another platform's file, long before this build, or without minisign's comment.
    fake::FakeRelease other_platform = good;
    // The signature fits the bytes; the file name in its comment is what gets it refused.
    other_platform.signature = base64_standard(keys_->ours.sign(good.bytes, false, {}, "hoardline-windows-x86_64.exe"));
    fake::FakeRelease older = good;
    older.signature = base64_standard(
        keys_->ours.sign(good.bytes, false, "timestamp:1600000000\tfile:hoardline-linux-x86_64\thashed"));
    fake::FakeRelease unstated = good;
    unstated.signature = base64_standard(keys_->ours.sign(good.bytes, false, "hoardline 2.0.39"));
    for (const Case& c : {
             Case{"signed with another key", other_key, "Update failed: The release is signed with another key", true},
             Case{"corrupted", corrupted, "Update failed: Signature verification failed", true},
             Case{"cut short without a length", cut_unsized, "Update failed: Signature verification failed", true},
             Case{"not a signature", garbage, "Update failed: The signature is not a minisign signature file", true},
             Case{"signed as another platform's file", other_platform,
                  "Update failed: The release is signed as another file (hoardline-windows-x86_64.exe), not as this "
                  "platform's hoardline-linux-x86_64",
                  true},
             Case{"signed before this build", older,
                  "Update failed: The release was signed before this version was built: it is an older release", true},
             Case{"signed without the standard comment", unstated,
                  "Update failed: The release's signature does not say when and for which file it was made", true},
             Case{"cut short of its length", truncated, "Update failed: ", false},
         }) {
        SCOPED_TRACE(c.name);
        sink_ = std::make_shared<RecordingSink>();
        app_.events = sink_;
        offer(c.release);
        const CommandAnswer answer = install();
        EXPECT_FALSE(answer.ok);
        if (c.downloaded) {
            EXPECT_EQ(answer.body, c.answer);
            EXPECT_EQ(stages().back(), "downloaded");
        } else {
            EXPECT_TRUE(answer.body.starts_with(c.answer)) << answer.body;
            // The wording comes from the transfer layer, so the test looks for one word instead of
            // the whole text.
            EXPECT_NE(answer.body.find("partial"), std::string::npos) << answer.body;
            const auto seen = stages();
            EXPECT_EQ(std::count(seen.begin(), seen.end(), "downloaded"), 0);
            EXPECT_GE(std::count(seen.begin(), seen.end(), "progress"), 1);
        }
        EXPECT_EQ(read_bytes(program_), OLD_PROGRAM);
        // A refused download must not leave its temporary file beside the program.
        EXPECT_EQ(files_in(program_.parent_path()), std::vector<std::string>{"hoardline"});
    }
    // After the refusals the engine is free again: the good release installs.
    offer(good);
    // Works only if each refusal gave the engine lock back and left nothing behind that blocks a
    // later install.
    EXPECT_TRUE(install().ok);
    EXPECT_EQ(read_bytes(program_), good.bytes);
}

// Here the check succeeds and the download request fails, so "started" has already been sent. The
// 500 answer has a body, which must not be counted as downloaded bytes.
TEST_F(InstallUpdate, ADownloadAnsweredWithAnErrorStatusFailsWithItAfterStarted) {
    offer(signed_release());
    fake.script_route("GET", "/releases/*", fake::RouteScript{.status = 500, .body = "broken"});
    const CommandAnswer answer = install();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, "Update failed: Download request failed with status: 500");
    EXPECT_EQ(stages(), std::vector<std::string>{"started"}) << "the error body is no progress";
    EXPECT_EQ(read_bytes(program_), OLD_PROGRAM);
}

// Sees every event from inside the command, while it holds what it holds.
class EngineProbeSink final : public EventSink {
public:
    explicit EngineProbeSink(std::shared_ptr<EngineLock> lock) : lock_(std::move(lock)) {}
    void emit(std::string_view, std::string) override {
        std::lock_guard guard(mutex_);
        ++events_;
        // Asks for a shared permit as a starting backup would. A permit that is granted is a
        // temporary and ends with the condition, so the probe does not hold the engine itself.
        if (lock_->try_shared()) {
            ++shared_granted_;
        }
    }
    int events() const {
        std::lock_guard guard(mutex_);
        return events_;
    }
    int shared_granted() const {
        std::lock_guard guard(mutex_);
        return shared_granted_;
    }

private:
    std::shared_ptr<EngineLock> lock_;
    // Guards both counters, as events may be sent from another thread than the one reading them;
    // mutable lets the const readers lock it.
    mutable std::mutex mutex_;
    int events_ = 0;
    int shared_granted_ = 0;
};

TEST_F(InstallUpdate, WhileItDownloadsNoEngineWorkCanStartAndAfterwardsItCan) {
    offer(signed_release());
    auto probe = std::make_shared<EngineProbeSink>(app_.engine->lock);
    app_.events = probe;
    EXPECT_TRUE(install().ok);
    // At least "started", two progress events and "downloaded", so the zero below rests on several
    // attempts made during the update.
    EXPECT_GE(probe->events(), 4);
    EXPECT_EQ(probe->shared_granted(), 0) << "a backup asking during the update is refused";
    EXPECT_TRUE(app_.engine->lock->try_shared().has_value()) << "the engine is released when the command ends";
}

// The key is examined before the update check goes out: a release is on offer, yet the fake gets
// no request.
TEST_F(InstallUpdate, AnUpdaterThatCannotBeSetUpSaysSo) {
    offer(signed_release());
    struct Case {
        std::string key;
        std::string answer;
    };
    for (const Case& c :
         {Case{"", "Could not initialize updater: No public key for updates is configured"},
          Case{"AAAA", "Could not initialize updater: The public key is not a minisign public key file"}}) {
        app_.settings.update_public_key = c.key;
        const CommandAnswer answer = install();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.body, c.answer);
    }
    EXPECT_TRUE(fake.requests().empty());
}

// Calls update_check_answer directly, without the command. A newer version gives a JSON object,
// the running version gives the JSON text null, and a failing endpoint gives an error, so a failed
// check cannot pass for "no update".
TEST_F(InstallUpdate, ThePagesCheckAnswersTheOfferedVersionOrNull) {
    offer(signed_release("2.0.40"));
    auto offered = update_check_answer(app_.settings, std::chrono::seconds(5));
    ASSERT_TRUE(offered) << offered.error().message();
    EXPECT_EQ(nlohmann::json::parse(*offered),
              nlohmann::json::parse(R"({"version":"2.0.40","currentVersion":")" HOARDLINE_VERSION
                                    R"(","date":"2026-01-02T03:04:05Z","body":"Fixes"})"));
    offer(signed_release(HOARDLINE_VERSION));
    // value_or("failed") turns an error into a text that differs from "null", so a failed check
    // cannot satisfy this line.
    EXPECT_EQ(update_check_answer(app_.settings, std::chrono::seconds(5)).value_or("failed"), "null");
    fake.script_route("GET", "/updater/*", fake::RouteScript{.status = 503});
    auto failed = update_check_answer(app_.settings, std::chrono::seconds(5));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "The update endpoint answered with status: 503");
    EXPECT_TRUE(sink_->events().empty());
    EXPECT_EQ(read_bytes(program_), OLD_PROGRAM) << "a check installs nothing";
}

} // namespace
} // namespace hoardline::updates_test
