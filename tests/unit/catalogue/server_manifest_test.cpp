/*
 * Tests editing the catalogue held by the service: an edit fetches the whole list, changes it in
 * memory and uploads the whole list again while holding the manifest lock. The merge step is first
 * tested alone on short labels. Later tests run full edits against the fake service and check the
 * uploaded bodies, headers, retry pauses and error texts. Pauses go to a recording sleeper, so
 * retries cost no real time, and the last test uses a blocking sleeper to hold one edit mid-upload
 * while another waits for the lock.
 */
#include "catalogue/manifest_lock.hpp"
#include "catalogue/server_manifest.hpp"
#include "support/testing/eventually.hpp"
#include "unit/catalogue/catalogue_fixture.hpp"

#include <gmock/gmock.h>
#include <thread>

namespace hoardline {
namespace {

using catalogue_test::CatalogueTest;
using catalogue_test::RecordingSleeper;
using catalogue_test::snapshot;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "id@startTime" for each entry, the way the cases below are written.
std::vector<std::string> labels(const std::vector<KopiaSnapshot>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        out.push_back(e.id + "@" + e.start_time);
    }
    return out;
}

// The reverse of labels(): it splits at the first "@" and takes the remaining fields from
// snapshot(). A label needs its "@"; without one, the whole text would become both the id and the
// start time.
std::vector<KopiaSnapshot> entries_of(const std::vector<std::string>& labels) {
    std::vector<KopiaSnapshot> out;
    for (const auto& label : labels) {
        const auto at = label.find('@');
        out.push_back(snapshot(label.substr(0, at), label.substr(at + 1)));
    }
    return out;
}

struct AddCase {
    std::string name;
    std::vector<std::string> fetched;
    std::string added;
    std::vector<std::string> expected;
};

void PrintTo(const AddCase& c, std::ostream* os) {
    *os << c.name;
}

class ManifestAdd : public testing::TestWithParam<AddCase> {};

TEST_P(ManifestAdd, ReplacesByIdAndSortsNewestFirst) {
    const AddCase& c = GetParam();
    // The element is copied out because the temporary vector is gone at the end of this statement.
    const KopiaSnapshot added = entries_of({c.added})[0];
    EXPECT_EQ(labels(manifest_with_snapshot(entries_of(c.fetched), added)), c.expected);
}

// The new record is placed after the fetched ones and the sort keeps equal times in order, which
// is why it comes last among equals. In the replacement case both old "n" entries (days 9 and 8)
// go, and the new one, dated day 2, lands between a and b. The fractional case would fail on plain
// text comparison: "." sorts before "Z", so "00Z" would look newer than "00.5Z". Where a time
// lacks its "Z", the shorter text counts as the older one.
INSTANTIATE_TEST_SUITE_P(Cases, ManifestAdd,
                         testing::Values(AddCase{"EmptyGivesOne", {}, "n@2026-01-02", {"n@2026-01-02"}},
                                         AddCase{"NewestFirst",
                                                 {"x@2026-01-01", "y@2026-03-01"},
                                                 "n@2026-02-01",
                                                 {"y@2026-03-01", "n@2026-02-01", "x@2026-01-01"}},
                                         AddCase{"EqualTimesKeepTheirOrderAndTheNewComesLast",
                                                 {"q@2026-01-01", "p@2026-01-01"},
                                                 "n@2026-01-01",
                                                 {"q@2026-01-01", "p@2026-01-01", "n@2026-01-01"}},
                                         AddCase{"EveryEntryOfTheIdIsReplacedByTheNewRecord",
                                                 {"a@2026-01-03", "n@2026-01-09", "b@2026-01-01", "n@2026-01-08"},
                                                 "n@2026-01-02",
                                                 {"a@2026-01-03", "n@2026-01-02", "b@2026-01-01"}},
                                         // Kopia drops trailing zeros of the nanoseconds: the times decide.
                                         AddCase{"KopiaTimesOfOneSecondByTheTimeNotTheText",
                                                 {"b@2026-01-01T00:00:00.25Z", "a@2026-01-01T00:00:00.5Z"},
                                                 "n@2026-01-01T00:00:00Z",
                                                 {"a@2026-01-01T00:00:00.5Z", "b@2026-01-01T00:00:00.25Z",
                                                  "n@2026-01-01T00:00:00Z"}},
                                         AddCase{"APrefixSortsAsSmaller",
                                                 {"x@2026-01-01T00:00:00"},
                                                 "n@2026-01-01T00:00:00Z",
                                                 {"n@2026-01-01T00:00:00Z", "x@2026-01-01T00:00:00"}}),
                         [](const auto& info) { return info.param.name; });

class ServerManifest : public CatalogueTest {
protected:
    // The client needs a token issued by the running fake, so it can be made only after the base
    // has started it.
    void SetUp() override {
        CatalogueTest::SetUp();
        api = signed_in_client();
    }

    // Calls are counted from 1, so replies[0] answers the first upload. Uploads past the end of
    // the list have no script and are handled by the fake itself, which stores the catalogue.
    void script_uploads(const std::vector<std::pair<int, std::string>>& replies) {
        for (std::size_t n = 0; n < replies.size(); ++n) {
            fake.script_route(
                "POST", "/backup/kopia-manifest",
                fake::RouteScript{.status = replies[n].first, .body = replies[n].second, .nth_call = n + 1});
        }
    }

    // Optional because the client cannot be built until SetUp has run; tests dereference it
    // without checking.
    std::optional<ApiClient> api;
    ManifestLock manifest_lock_;
    RecordingSleeper sleeper;
};

TEST_F(ServerManifest, AddUploadsTheSortedCatalogueWithoutProfileHeaders) {
    seed({snapshot("b", "2026-03-03T10:00:00Z"), snapshot("a", "2026-03-01T10:00:00Z")});
    Status added =
        add_manifest_snapshot(*api, manifest_lock_, snapshot("c", "2026-03-02T10:00:00Z"), std::nullopt, sleeper);
    ASSERT_TRUE(added) << added.error().full_text();
    // Compares the serialized text, so field order and formatting count as well as the order b, c,
    // a. The new entry's date lies between the two seeded ones, which rules out a plain append.
    EXPECT_THAT(uploads(), ElementsAre(serialize_kopia_manifest({snapshot("b", "2026-03-03T10:00:00Z"),
                                                                 snapshot("c", "2026-03-02T10:00:00Z"),
                                                                 snapshot("a", "2026-03-01T10:00:00Z")})));
    EXPECT_THAT(stored_ids(), ElementsAre("b", "c", "a"));
    const auto request = fake.requests("POST", "/backup/kopia-manifest").at(0);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("X-Hoardline-Profile-Id"), std::nullopt);
    EXPECT_EQ(request.header("X-Hoardline-Keep-Latest"), std::nullopt);
}

TEST_F(ServerManifest, AddWithAProfileSendsBothHeadersOnEveryAttempt) {
    // The first upload has to fail, or there would be no second attempt on which to check the
    // headers.
    script_uploads({{500, "down"}});
    Status added = add_manifest_snapshot(*api, manifest_lock_, snapshot("c", "2026-03-02T10:00:00Z"),
                                         ManifestProfile{.profile_id = "p-1", .keep_latest = 12}, sleeper);
    ASSERT_TRUE(added) << added.error().full_text();
    const auto posts = fake.requests("POST", "/backup/kopia-manifest");
    ASSERT_EQ(posts.size(), 2u);
    for (const auto& post : posts) {
        EXPECT_EQ(post.header("X-Hoardline-Profile-Id"), "p-1");
        EXPECT_EQ(post.header("X-Hoardline-Keep-Latest"), "12");
        // A retry repeats the body of the first attempt byte for byte.
        EXPECT_EQ(post.body, posts[0].body);
    }
    // Reads the value back from the fake, which shows that the header was understood as the number
    // 12 for this profile and not merely sent.
    EXPECT_EQ(fake.keep_latest(account.service_id, "p-1"), 12u);
}

TEST_F(ServerManifest, RemoveDropsEveryEntryOfTheIdAndKeepsTheFetchedOrder) {
    // The seed is deliberately out of date order. Removing both "x" entries must leave a, c, b; a
    // removal that also sorted newest first would give c, b, a.
    seed({snapshot("a", "2026-01-01T00:00:00Z"), snapshot("x", "2026-01-05T00:00:00Z"),
          snapshot("c", "2026-01-09T00:00:00Z"), snapshot("x", "2026-01-06T00:00:00Z"),
          snapshot("b", "2026-01-03T00:00:00Z")});
    Status removed = remove_manifest_snapshot(*api, manifest_lock_, "x", sleeper);
    ASSERT_TRUE(removed) << removed.error().full_text();
    EXPECT_THAT(stored_ids(), ElementsAre("a", "c", "b"));
    const auto request = fake.requests("POST", "/backup/kopia-manifest").at(0);
    EXPECT_EQ(request.header("X-Hoardline-Profile-Id"), std::nullopt);
    EXPECT_EQ(request.header("X-Hoardline-Keep-Latest"), std::nullopt);
}

TEST_F(ServerManifest, RemovingAnUnknownIdUploadsTheCatalogueUnchanged) {
    const std::vector<KopiaSnapshot> seeded = {snapshot("a", "2026-01-01T00:00:00Z"),
                                               snapshot("b", "2026-01-03T00:00:00Z")};
    seed(seeded);
    // "A" differs from the stored "a" only in case, so this also shows that ids are matched
    // exactly. Finding nothing to remove is a success, and the upload still takes place.
    ASSERT_TRUE(remove_manifest_snapshot(*api, manifest_lock_, "A", sleeper));
    EXPECT_THAT(uploads(), ElementsAre(serialize_kopia_manifest(seeded)));
}

TEST_F(ServerManifest, AFailedFetchIsReturnedUnchangedAndNothingIsUploaded) {
    fake.script_route("GET", "/backup/kopia-manifest", fake::RouteScript{.status = 500, .body = "down"});
    Status added =
        add_manifest_snapshot(*api, manifest_lock_, snapshot("c", "2026-03-02T10:00:00Z"), std::nullopt, sleeper);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message(), "Fetch manifest failed: 500 Internal Server Error \u2014 down");
    // An upload carries the whole catalogue, so sending one without having read the current
    // entries would drop them from the service.
    EXPECT_THAT(uploads(), IsEmpty());
}

class InvalidManifest : public ServerManifest,
                        public testing::WithParamInterface<std::pair<const char*, const char*>> {};

// Both edits share the fetch and the reading of the reply, so one bad reply must stop them with
// the same message. Running them one after the other on the same lock also means that the second
// could not proceed if the first had kept it.
TEST_P(InvalidManifest, FailsEitherEditAndUploadsNothing) {
    fake.script_route("GET", "/backup/kopia-manifest", fake::RouteScript{.body = GetParam().second});
    Status added =
        add_manifest_snapshot(*api, manifest_lock_, snapshot("c", "2026-03-02T10:00:00Z"), std::nullopt, sleeper);
    Status removed = remove_manifest_snapshot(*api, manifest_lock_, "c", sleeper);
    for (const Status* result : {&added, &removed}) {
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error().message(), "Invalid Kopia snapshot manifest");
        // The message is the same for all the bad replies; the detail of what went wrong is
        // carried by the cause.
        EXPECT_NE(result->error().cause(), nullptr);
    }
    EXPECT_THAT(uploads(), IsEmpty());
    // Released on the failure path too.
    ASSERT_TRUE(manifest_lock_.try_lock());
    // The successful try_lock() above took the lock, so it has to be given back.
    manifest_lock_.unlock();
}

// The first three replies are valid JSON but not an array. The last is an array whose element
// lacks a required field, so one unreadable record rejects the whole catalogue instead of being
// skipped.
INSTANTIATE_TEST_SUITE_P(
    Replies, InvalidManifest,
    testing::Values(std::pair{"Object", R"({"snapshots":[]})"}, std::pair{"Null", "null"}, std::pair{"Number", "7"},
                    std::pair{"ElementWithoutStartTime", R"([{"id":"a","sourcePath":"/x","size":1,"fileCount":1}])"}),
    [](const auto& info) { return std::string(info.param.first); });

struct AttemptCase {
    std::string name;
    std::vector<std::pair<int, std::string>> replies; // the first uploads' answers; later ones succeed
    // Without a value, the edit is expected to succeed.
    std::optional<std::string> error;
    // Counts the uploads that reached the fake, the first one included. Pauses fall only between
    // attempts, so the list below is one shorter than this number.
    std::size_t attempts;
    std::vector<milliseconds> pauses;
};

void PrintTo(const AttemptCase& c, std::ostream* os) {
    *os << c.name;
}

class UploadAttempts : public ServerManifest, public testing::WithParamInterface<AttemptCase> {};

// Attempts and pauses are checked on success as well as on failure, so a needless extra upload or
// a pause after the final attempt fails the case too.
TEST_P(UploadAttempts, RetryWithPausesUnlessTheQuotaIsExceeded) {
    const AttemptCase& c = GetParam();
    script_uploads(c.replies);
    Status added =
        add_manifest_snapshot(*api, manifest_lock_, snapshot("c", "2026-03-02T10:00:00Z"), std::nullopt, sleeper);
    if (c.error) {
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().message(), *c.error);
    } else {
        EXPECT_TRUE(added) << added.error().full_text();
    }
    EXPECT_EQ(uploads().size(), c.attempts);
    EXPECT_EQ(sleeper.pauses(), c.pauses);
}

// The error code in this body is what stops the retries: the cases below send it with 403 and 409,
// and neither is tried again.
const std::string QUOTA_BODY = R"({"error":"SOURCE_QUOTA_EXCEEDED","message":"Allowance used"})";

// The pause doubles from 250 ms to 500 ms, and the third failure ends the run without another.
// Only that ending gets the "after 3 attempts" prefix, with the last reply's text ("third") behind
// it. A quota failure is returned without the prefix, on whichever attempt it comes: 500 followed
// by a marked 409 gives two uploads and a single 250 ms pause.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadAttempts,
    testing::Values(AttemptCase{"FirstAttemptSucceeds", {}, std::nullopt, 1, {}},
                    AttemptCase{"OneFailureThenSuccess", {{500, "down"}}, std::nullopt, 2, {milliseconds(250)}},
                    AttemptCase{"TwoFailuresThenSuccess",
                                {{500, "down"}, {500, "down"}},
                                std::nullopt,
                                3,
                                {milliseconds(250), milliseconds(500)}},
                    AttemptCase{
                        "ThreeFailuresGiveTheLastOneAndNoPauseAfterIt",
                        {{500, "first"}, {502, "second"}, {500, "third"}},
                        "Failed to upload Kopia manifest after 3 attempts: Upload manifest failed: 500 Internal Server "
                        "Error \u2014 third",
                        3,
                        {milliseconds(250), milliseconds(500)}},
                    AttemptCase{"InsufficientStorageStopsAtOnce",
                                {{507, "full"}},
                                "Upload manifest failed: 507 Insufficient Storage \u2014 full",
                                1,
                                {}},
                    AttemptCase{"QuotaMarkInTheBodyStopsAtOnceWhateverTheStatus",
                                {{403, QUOTA_BODY}},
                                "Upload manifest failed: 403 Forbidden \u2014 " + QUOTA_BODY,
                                1,
                                {}},
                    AttemptCase{"QuotaMarkOnTheSecondAttempt",
                                {{500, "down"}, {409, QUOTA_BODY}},
                                "Upload manifest failed: 409 Conflict \u2014 " + QUOTA_BODY,
                                2,
                                {milliseconds(250)}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ServerManifest, TransportFailuresAreTriedThreeTimes) {
    // Starting and stopping a second fake yields a well-formed local address where that service no
    // longer listens. The token still comes from the fixture's own fake, so the failure is one of
    // connection and not of sign-in.
    fake::FakeService gone;
    ASSERT_TRUE(gone.start().has_value());
    const std::string closed = gone.base_url();
    gone.stop();
    // Calls the upload step directly, because a full edit would already fail at its fetch and not
    // reach the retries.
    Status uploaded = upload_kopia_manifest(signed_in_client(closed), {}, std::nullopt, sleeper);
    ASSERT_FALSE(uploaded);
    EXPECT_EQ(uploaded.error().message(),
              "Failed to upload Kopia manifest after 3 attempts: Failed to upload kopia manifest");
    EXPECT_THAT(sleeper.pauses(), ElementsAre(milliseconds(250), milliseconds(500)));
}

TEST_F(ServerManifest, AnAuthorizationFailureCountsAsAnAttempt) {
    // client() has no access token here. The missing session is treated like any other failed
    // attempt, with both pauses, although no request reaches the service.
    Status uploaded = upload_kopia_manifest(client(), {snapshot("a", "2026-01-01T00:00:00Z")}, std::nullopt, sleeper);
    ASSERT_FALSE(uploaded);
    EXPECT_EQ(uploaded.error().message(), "Failed to upload Kopia manifest after 3 attempts: Not authenticated");
    EXPECT_THAT(sleeper.pauses(), ElementsAre(milliseconds(250), milliseconds(500)));
    EXPECT_THAT(uploads(), IsEmpty());
}

// Holds the first pause until the test opens it, so a second edit can be started while the first is mid-upload.
class GateSleeper final : public Sleeper {
public:
    // Reports its arrival before waiting, so the test knows that the edit has reached its pause.
    // The wait releases the mutex, which lets open() take it. The gate stays open afterwards, so
    // later pauses return at once, and true tells the caller that the sleep ran its course.
    bool sleep_for(std::chrono::nanoseconds, const CancelToken&) override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        return true;
    }
    // The flag stays set, so this returns at once if the pause began before the call.
    void wait_entered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    // Guards both flags. The single condition variable serves two different waits, each with its
    // own predicate, which is why the signals use notify_all().
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

TEST_F(ServerManifest, ASecondEditFetchesOnlyAfterTheFirstHasUploaded) {
    // The failed first upload sends the first edit into its pause, and so into the gate, while it
    // still holds the manifest lock.
    script_uploads({{500, "down"}});
    GateSleeper gate;
    Status first;
    Status second;
    std::thread first_edit([&] {
        first = add_manifest_snapshot(*api, manifest_lock_, snapshot("a", "2026-01-01T00:00:00Z"), std::nullopt, gate);
    });
    // Without this wait the second edit could take the lock first, and the expected order of
    // requests would no longer be certain.
    gate.wait_entered();
    std::thread second_edit([&] {
        second =
            add_manifest_snapshot(*api, manifest_lock_, snapshot("b", "2026-01-02T00:00:00Z"), std::nullopt, sleeper);
    });
    // The second edit reaches the lock; it must not fetch while the first still holds it.
    EXPECT_TRUE(test_support::eventually([&] { return manifest_lock_.waiting() == 1; }));
    // Opened only after the second edit is seen waiting, so the two really overlap. The results
    // are read after both joins, when no thread writes to them any more.
    gate.open();
    first_edit.join();
    second_edit.join();
    ASSERT_TRUE(first) << first.error().full_text();
    ASSERT_TRUE(second) << second.error().full_text();
    std::vector<std::string> order;
    for (const auto& request : fake.requests()) {
        // Other requests the fake may have recorded are left out, so that only the traffic on the
        // catalogue is compared.
        if (request.path == "/backup/kopia-manifest") {
            order.push_back(request.method);
        }
    }
    // The first edit accounts for GET, the failed POST and its retry; the second for the final GET
    // and POST. A second GET any earlier would have read a catalogue without "a", and its upload
    // would then have erased that entry.
    EXPECT_THAT(order, ElementsAre("GET", "POST", "POST", "GET", "POST"));
    EXPECT_THAT(stored_ids(), ElementsAre("b", "a"));
}

} // namespace
} // namespace hoardline
