/*
 * Checks how one running instance owns a folder and how later launches pass it their arguments and
 * working folder. Tests claim the folder, then either claim it again from a second thread or speak
 * the socket protocol by hand: a version word, the folder and the arguments, each ended by a NUL,
 * finished by shutting down the write side and answered with "ok\n". The remaining tests cover
 * leftover sockets, folder modes, other users and the choice of the runtime folder from the
 * environment.
 */
#include "platform/single_instance.hpp"
#include "support/testing/temp_folder.hpp"

#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hoardline {
namespace {

// The expected refusal text further down spells out the same number, so the two must change
// together.
constexpr uid_t NOBODY = 65534;

class SingleInstanceTest : public testing::Test {
protected:
    // Only names the folder; it does not exist until a claim or the test itself makes it.
    std::filesystem::path folder() const { return temp.path() / "com.hoardline.test"; }

    // Waits for a waiting peer and takes its hand-over.
    static Result<std::optional<HandOver>> take(SingleInstance& primary) {
        // The ten-second limit turns a peer that never connects into a failed expectation instead
        // of a hang.
        pollfd p{primary.listen_fd(), POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 10000), 1);
        return primary.accept_hand_over();
    }

    test_support::TempFolder temp;
};

TEST_F(SingleInstanceTest, FirstLaunchRunsInAPrivateFolder) {
    auto primary = SingleInstance::claim(folder(), {});
    ASSERT_TRUE(primary) << primary.error().full_text();
    EXPECT_TRUE(primary->is_primary());
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Nobody waiting is a success that holds an empty optional, not an error, and the call must
    // return without a peer.
    auto nothing = primary->accept_hand_over();
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing) << "nobody is waiting";
}

TEST_F(SingleInstanceTest, LaterLaunchHandsOverItsCommandLineAndFolder) {
    auto primary = SingleInstance::claim(folder(), {});
    ASSERT_TRUE(primary);
    // An empty argument, one with a space and one with non-ASCII bytes: framing that drops empty
    // strings or splits on blanks would not compare equal.
    const HandOver mine{{"/usr/bin/hoardline", "--minimized", "", "two words", "\xC3\xA9t\xC3\xA9"}, "/home/ann/docs"};
    // Runs on its own thread so that the test thread is free to take the hand-over; claimed in
    // line, there would be nobody to answer it.
    auto second = std::async(std::launch::async, [&] { return SingleInstance::claim(folder(), mine); });

    auto taken = take(*primary);
    ASSERT_TRUE(taken) << taken.error().full_text();
    ASSERT_TRUE(*taken);
    EXPECT_EQ(**taken, mine);
    auto later = second.get();
    ASSERT_TRUE(later) << later.error().full_text();
    EXPECT_FALSE(later->is_primary());
}

TEST_F(SingleInstanceTest, NextLaunchRunsOnceTheFirstHasEnded) {
    {
        // The inner scope destroys the first instance, and that alone must free the folder for the
        // next claim.
        auto first = SingleInstance::claim(folder(), {});
        ASSERT_TRUE(first && first->is_primary());
    }
    auto next = SingleInstance::claim(folder(), {});
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->is_primary());
}

TEST_F(SingleInstanceTest, StaleSocketOfACrashedRunIsReplaced) {
    // The folder gets its proper private mode up front, leaving the old socket as the only unusual
    // thing the claim meets.
    std::filesystem::create_directories(folder());
    ::chmod(folder().c_str(), 0700);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto path = (folder() / "instance.sock").string();
    std::strcpy(addr.sun_path, path.c_str());
    // Closing a Unix socket does not unlink its path, so instance.sock stays behind and a plain
    // bind to it would fail with the address in use.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd); // bound but never listening: what a crash leaves behind

    auto primary = SingleInstance::claim(folder(), {});
    ASSERT_TRUE(primary) << primary.error().full_text();
    EXPECT_TRUE(primary->is_primary());
}

TEST_F(SingleInstanceTest, LooseFolderIsMadePrivate) {
    std::filesystem::create_directories(folder());
    ::chmod(folder().c_str(), 0755);
    // The claimed instance is a temporary and gone by the next line; the tightened mode has to
    // outlast it.
    ASSERT_TRUE(SingleInstance::claim(folder(), {}));
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceTest, UnreadableHandOverIsRefusedAndTheNextOneTaken) {
    auto primary = SingleInstance::claim(folder(), {});
    ASSERT_TRUE(primary);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (folder() / "instance.sock").c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Four bytes without a NUL, then the end of the stream, so the reader knows that nothing more
    // will come and can refuse at once.
    ASSERT_EQ(::write(fd, "junk", 4), 4);
    ::shutdown(fd, SHUT_WR);
    auto bad = take(*primary);
    ::close(fd);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "The hand-over is cut short");

    // The same primary then serves a proper launch, so one bad peer must not cost it the listening
    // socket.
    auto second = std::async(std::launch::async, [&] { return SingleInstance::claim(folder(), {{"x"}, "/"}); });
    auto good = take(*primary);
    ASSERT_TRUE(good && *good);
    EXPECT_EQ((*good)->args, std::vector<std::string>{"x"});
    EXPECT_TRUE(second.get());
}

// Returns a connected descriptor that the caller must close. The connection completes as soon as
// it enters the listener's queue, so no second thread is needed to accept it.
int connect_to(const std::filesystem::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

TEST_F(SingleInstanceTest, ASilentOrTricklingPeerIsReadWithoutWaitingUntilItsDeadline) {
    auto primary = SingleInstance::claim(folder(), {});
    ASSERT_TRUE(primary);
    const int fd = connect_to(folder() / "instance.sock");
    pollfd p{primary->listen_fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    auto accepted = primary->accept_peer();
    ASSERT_TRUE(accepted && *accepted) << "accepting reads nothing";
    PendingHandOver& peer = **accepted;
    // The deadline was set before this clock reading, so it cannot lie beyond now plus the full
    // allowance.
    EXPECT_LE(peer.deadline(), std::chrono::steady_clock::now() + HAND_OVER_DEADLINE);

    // Each read returns at once, whatever the peer has (not) sent; bounded so that a blocking read fails here.
    const std::string message = std::string("hoardline-hand-over/1") + '\0' + "/w" + '\0' + "prog" + '\0';
    // The message has 22 + 3 + 5 = 30 bytes, which gives 31 reads: the first sees nothing sent,
    // the last sees every byte but no end of stream. Even that last one must report an incomplete
    // message, since only the shutdown ends it.
    for (std::size_t sent = 0; sent <= message.size(); ++sent) {
        auto read = std::async(std::launch::async, [&] { return peer.read_available(); });
        ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "after " << sent;
        auto partial = read.get();
        ASSERT_TRUE(partial) << partial.error().full_text();
        EXPECT_FALSE(*partial) << "incomplete until the peer ends it";
        if (sent < message.size()) {
            ASSERT_EQ(::send(fd, message.data() + sent, 1, MSG_NOSIGNAL), 1);
        }
    }
    ::shutdown(fd, SHUT_WR);
    // The end of the stream also makes the descriptor readable, so this poll returns although no
    // further byte was sent.
    pollfd q{peer.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&q, 1, 10000), 1);
    auto whole = peer.read_available();
    ASSERT_TRUE(whole && *whole) << (whole ? "none" : whole.error().full_text());
    EXPECT_EQ(**whole, (HandOver{{"prog"}, "/w"}));
    // One byte longer than the three-byte answer and zeroed, so the text stays terminated for the
    // string comparison.
    char ack[4] = {};
    EXPECT_EQ(::recv(fd, ack, sizeof ack, 0), 3);
    EXPECT_STREQ(ack, "ok\n");
    ::close(fd);

    // A peer past its deadline is refused, never waited for.
    const int silent = connect_to(folder() / "instance.sock");
    // Built by hand with a deadline of now, which has been reached by the first read, so the test
    // need not sit out the real allowance.
    PendingHandOver late(::accept4(primary->listen_fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK),
                         std::chrono::steady_clock::now());
    auto refused = late.read_available();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "The hand-over did not arrive in time");
    ::close(silent);
}

class SingleInstanceOtherUser : public SingleInstanceTest {
protected:
    // A skip in SetUp keeps the test body from running, so the tests below may rely on being root.
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to act as another user";
        }
    }
};

TEST_F(SingleInstanceOtherUser, FolderOfAnotherUserIsRefused) {
    std::filesystem::create_directories(folder());
    // Root can still enter a folder owned by someone else, so the refusal must come from comparing
    // owners and not from a failed access.
    ASSERT_EQ(::chown(folder().c_str(), NOBODY, NOBODY), 0);
    auto claimed = SingleInstance::claim(folder(), {});
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().message(),
              fmt::format("The instance folder {} is not a folder of this user", folder().string()));
}

TEST_F(SingleInstanceOtherUser, PeerOfAnotherUserIsRefused) {
    auto primary = SingleInstance::claim(folder(), {});
    ASSERT_TRUE(primary);
    // Open the way on purpose, so only the peer check stands between the other user and the hand-over.
    ::chmod(temp.path().c_str(), 0755);
    ::chmod(folder().c_str(), 0711);
    ::chmod((folder() / "instance.sock").c_str(), 0666);
    // Forked after the claim, so the socket already listens. The child reports by exit code alone:
    // 3 if setuid failed, 4 if connect failed, 5 if it got an answer, 0 if it got none. Leaving
    // through _exit skips destructors, so the child does not remove the parent's temp folder.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(NOBODY) != 0) {
            ::_exit(3);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, (folder() / "instance.sock").c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::_exit(4);
        }
        // A well-formed message, which leaves the user id as the ground for refusal. The final NUL
        // written out here ends the argument; the one the compiler adds is left out by sizeof - 1.
        const char message[] = "hoardline-hand-over/1\0/\0x\0";
        (void)!::send(fd, message, sizeof message - 1, MSG_NOSIGNAL); // the instance may already have hung up
        ::shutdown(fd, SHUT_WR);
        char reply[4];
        ::_exit(::read(fd, reply, sizeof reply) <= 0 ? 0 : 5); // closed or reset: no answer
    }
    // Must come before waitpid, because the child sits in read until its connection is dealt with.
    // The result is checked only after the child has been reaped.
    auto taken = take(*primary);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message(), "Refused an instance of another user (uid 65534)");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer got no answer; status " << status;
}

struct DirCase {
    const char* name;
    // Null leaves the variable unset, here and in the two fields below.
    const char* runtime;
    const char* cache;
    const char* home;
    std::string expected; // empty: error
    friend void PrintTo(const DirCase& c, std::ostream* os) { *os << c.name; }
};

class RuntimeDir : public testing::TestWithParam<DirCase> {};

TEST_P(RuntimeDir, FollowsTheXdgFallbacks) {
    const auto set = [](const char* name, const char* value) { value ? ::setenv(name, value, 1) : ::unsetenv(name); };
    const char* saved_home = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer from getenv; afterwards saved_home only
    // tells whether HOME was set.
    const std::string home = saved_home ? saved_home : "";
    set("XDG_RUNTIME_DIR", GetParam().runtime);
    set("XDG_CACHE_HOME", GetParam().cache);
    set("HOME", GetParam().home);
    auto dir = instance_runtime_dir("com.hoardline.vault");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_CACHE_HOME");
    set("HOME", saved_home ? home.c_str() : nullptr);
    if (GetParam().expected.empty()) {
        EXPECT_FALSE(dir);
    } else {
        ASSERT_TRUE(dir);
        EXPECT_EQ(dir->string(), GetParam().expected);
    }
}

// The runtime folder wins over the cache folder, which wins over .cache under HOME. Relative
// values are passed over: "run" and "cache" with home "/h" give the same path as leaving both
// unset.
INSTANTIATE_TEST_SUITE_P(
    Env, RuntimeDir,
    testing::Values(DirCase{"Runtime", "/run/user/1000", "/c", "/h", "/run/user/1000/com.hoardline.vault"},
                    DirCase{"CacheWithoutRuntime", nullptr, "/c", "/h", "/c/com.hoardline.vault"},
                    DirCase{"HomeCache", nullptr, nullptr, "/h", "/h/.cache/com.hoardline.vault"},
                    DirCase{"RelativeIgnored", "run", "cache", "/h", "/h/.cache/com.hoardline.vault"},
                    DirCase{"Nothing", nullptr, nullptr, nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
