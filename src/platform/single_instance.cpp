/*
 * Decides through a lock file which launch is the running instance, and passes the command line of
 * a later launch to it over a Unix socket. claim either takes the lock and listens, or connects,
 * sends one message, ends its writing side and waits for the acknowledgement. On the listening
 * side accept_peer wraps a connection in a PendingHandOver, whose read_available collects bytes
 * until that end, decodes them and answers. The lock alone settles who is primary; the socket file
 * is created and removed while the lock is held.
 */
#include "platform/single_instance.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace hoardline {
namespace {

// Leads each message; decode refuses one whose first field is anything else.
constexpr std::string_view MAGIC = "hoardline-hand-over/1";
constexpr std::string_view ACK = "ok\n";
// 1,048,576 bytes. read_available compares after each append, so its buffer passes this by at most
// one 4096-byte read before the error.
constexpr std::size_t MAX_MESSAGE = 1 << 20;
// Long enough for a busy first instance to get from its lock to its socket; short enough that a wedged one
// does not keep a second launch waiting.
constexpr auto CLAIM_PATIENCE = std::chrono::seconds(3);
// Bounds each single send or receive of the later launch, not the exchange as a whole.
constexpr int IO_TIMEOUT_SECONDS = 3;

Status ensure_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    // The error is dropped here because a missing parent makes the mkdir below fail with its own
    // errno.
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return failf("Cannot create the instance folder {}: {}", folder.string(), std::strerror(errno));
    }
    // lstat does not follow a symbolic link, so a link standing in the folder's place fails the
    // directory test even when it points to a folder of this user.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        return failf("Cannot use the instance folder {}: {}", folder.string(), std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return failf("The instance folder {} is not a folder of this user", folder.string());
    }
    // Narrows a folder that existed with wider rights: 0755 & 077 is 055, so it is set to 0700,
    // while 0700 gives 0 and is left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return failf("Cannot make the instance folder {} private: {}", folder.string(), std::strerror(errno));
    }
    return {};
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating zero must fit too: with Linux's 108-byte sun_path a path of 107 bytes passes
    // and one of 108 is refused.
    if (text.size() >= sizeof(addr.sun_path)) {
        return failf("The instance socket path {} is too long", text);
    }
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

// A call that runs out of time fails with EAGAIN, which send_all and read_to_end report rather
// than retry, so a silent running instance ends the later launch with an error.
Status set_io_timeouts(int fd) {
    timeval tv{IO_TIMEOUT_SECONDS, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        return failf("Cannot set socket time-outs: {}", std::strerror(errno));
    }
    return {};
}

// Both sides call this. The kernel supplies the credentials, so they do not depend on anything the
// peer sends.
Status check_peer_is_this_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        return failf("Cannot identify the other instance: {}", std::strerror(errno));
    }
    if (cred.uid != ::geteuid()) {
        return failf("Refused an instance of another user (uid {})", cred.uid);
    }
    return {};
}

// MSG_NOSIGNAL turns a peer that has hung up into an EPIPE error; without it SIGPIPE would by
// default end the program. After a short send the loop goes on with the remaining bytes.
Status send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return failf("Cannot send the hand-over: {}", std::strerror(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Succeeds only once the peer ends its stream. Exactly `limit` bytes are still accepted: with a
// limit of 3, three bytes pass and a fourth is an error.
Result<std::string> read_to_end(int fd, std::size_t limit) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return failf("Cannot read the hand-over: {}", std::strerror(errno));
        }
        if (n == 0) {
            return out;
        }
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > limit) {
            return fail("The hand-over is too large");
        }
    }
}

// Ends every field with a zero byte, which neither a path nor a command-line argument can contain,
// so spaces and line breaks need no escaping. Arguments "prog" and "a" from /tmp become the magic,
// /tmp, prog and a, each followed by a zero; an empty argument is a lone zero.
std::string encode(const HandOver& h) {
    std::string out(MAGIC);
    out += '\0';
    out += h.working_directory;
    out += '\0';
    for (const auto& a : h.args) {
        out += a;
        out += '\0';
    }
    return out;
}

// Reverses encode. A last field without its zero byte is refused as cut short. At least two fields
// must be there, the magic and the working folder; whatever follows becomes the arguments,
// possibly none. Empty input has no fields and fails the second test.
Result<HandOver> decode(std::string_view data) {
    std::vector<std::string> parts;
    while (!data.empty()) {
        const auto end = data.find('\0');
        if (end == std::string_view::npos) {
            return fail("The hand-over is cut short");
        }
        parts.emplace_back(data.substr(0, end));
        data.remove_prefix(end + 1);
    }
    if (parts.size() < 2 || parts[0] != MAGIC) {
        return fail("The hand-over is not from this program");
    }
    HandOver h;
    h.working_directory = std::move(parts[1]);
    h.args.assign(std::make_move_iterator(parts.begin() + 2), std::make_move_iterator(parts.end()));
    return h;
}

// Connects to the running instance; none while it is not listening yet (or has just gone away).
Result<std::optional<UniqueFd>> try_connect(const sockaddr_un& addr) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        return failf("Cannot create a socket: {}", std::strerror(errno));
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        return std::optional<UniqueFd>(std::move(fd));
    }
    // ENOENT means there is no socket file, ECONNREFUSED that nobody listens on it. Both occur
    // between another launch's flock and its listen, so claim retries after them and gives up on
    // other errors.
    if (errno == ENOENT || errno == ECONNREFUSED) {
        return std::optional<UniqueFd>();
    }
    return failf("Cannot reach the running instance: {}", std::strerror(errno));
}

// The user check comes before the first byte, so the command line is not sent to another user's
// process. Ending the writing side after the message is what read_available takes as its end;
// without it both sides would wait for each other until a time-out.
Status hand_over_on(int fd, const HandOver& mine) {
    if (auto s = check_peer_is_this_user(fd); !s) {
        return s;
    }
    if (auto s = set_io_timeouts(fd); !s) {
        return s;
    }
    if (auto s = send_all(fd, encode(mine)); !s) {
        return s;
    }
    ::shutdown(fd, SHUT_WR);
    // Returns when the running instance closes the connection, not when the acknowledgement
    // arrives, so the PendingHandOver must be destroyed promptly after answering. A close without
    // an answer gives an empty reply, which counts as not taken.
    auto reply = read_to_end(fd, ACK.size());
    if (!reply) {
        return fail(reply.error());
    }
    if (*reply != ACK) {
        return fail("The running instance did not take the hand-over");
    }
    return {};
}

Result<UniqueFd> listen_on(const std::filesystem::path& path, const sockaddr_un& addr) {
    // Only the lock holder gets here, so a socket file left behind is stale.
    ::unlink(path.c_str());
    // Connections are refused until listen, so setting mode 0600 between bind and listen means
    // nobody connects under wider rights. The non-blocking flag lets accept_peer return at once
    // when nobody waits.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        return failf("Cannot create a socket: {}", std::strerror(errno));
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 8) != 0) {
        return failf("Cannot listen on {}: {}", path.string(), std::strerror(errno));
    }
    return fd;
}

} // namespace

// A variable that is not an absolute path counts as unset: with XDG_RUNTIME_DIR=run and
// XDG_CACHE_HOME=/c, app id x gives /c/x.
Result<std::filesystem::path> instance_runtime_dir(std::string_view app_id) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        return std::filesystem::path(runtime) / std::string(app_id);
    }
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') {
        return std::filesystem::path(cache) / std::string(app_id);
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".cache" / std::string(app_id);
    }
    return fail("Neither XDG_RUNTIME_DIR nor HOME is set");
}

Result<SingleInstance> SingleInstance::claim(const std::filesystem::path& folder, const HandOver& mine) {
    if (auto s = ensure_private_folder(folder); !s) {
        return fail(s.error());
    }
    const auto socket_path = folder / "instance.sock";
    auto addr = socket_address(socket_path);
    if (!addr) {
        return fail(addr.error());
    }
    const auto lock_path = folder / "instance.lock";
    // The flock belongs to this open file and ends when its last descriptor closes. O_CLOEXEC
    // keeps programs started later from inheriting the descriptor and holding the lock past this
    // process's life.
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) {
        return failf("Cannot open {}: {}", lock_path.string(), std::strerror(errno));
    }

    const auto deadline = std::chrono::steady_clock::now() + CLAIM_PATIENCE;
    // Each round tries the lock before the socket, so a launch whose predecessor ends meanwhile
    // takes its place instead of failing. The deadline is looked at only after a failed
    // connection; with 20 ms pauses, three seconds allow about 150 rounds.
    for (;;) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto listener = listen_on(socket_path, *addr);
            if (!listener) {
                return fail(listener.error());
            }
            SingleInstance primary;
            primary.folder_ = folder;
            primary.lock_fd_ = std::move(lock);
            primary.listen_fd_ = std::move(*listener);
            return primary;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return failf("Cannot lock {}: {}", lock_path.string(), std::strerror(errno));
        }
        auto peer = try_connect(*addr);
        if (!peer) {
            return fail(peer.error());
        }
        if (*peer) {
            if (auto s = hand_over_on((*peer)->get(), mine); !s) {
                return fail(s.error());
            }
            // Carries neither lock nor listening socket, so is_primary() is false and its release
            // leaves the running instance's socket file alone.
            SingleInstance secondary;
            secondary.folder_ = folder;
            return secondary;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail("The running instance does not answer");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The move has to leave other.listen_fd_ empty, or other's destructor would delete the socket file
// this object now answers for.
SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : folder_(std::move(other.folder_)), lock_fd_(std::move(other.lock_fd_)), listen_fd_(std::move(other.listen_fd_)) {}

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept {
    if (this != &other) {
        // Must come before folder_ is replaced, since release builds the path of the old socket
        // file from it.
        release();
        folder_ = std::move(other.folder_);
        lock_fd_ = std::move(other.lock_fd_);
        listen_fd_ = std::move(other.listen_fd_);
    }
    return *this;
}

SingleInstance::~SingleInstance() {
    release();
}

void SingleInstance::release() noexcept {
    if (listen_fd_) {
        // Removed while the lock is still held, so a successor's socket is never the one deleted.
        listen_fd_.reset();
        ::unlink((folder_ / "instance.sock").c_str());
    }
    lock_fd_.reset();
}

Result<std::optional<PendingHandOver>> SingleInstance::accept_peer() {
    // Linux does not pass the listener's flags on to accepted sockets, so they are given again
    // here.
    UniqueFd peer(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (peer.get() < 0) {
        // ECONNABORTED is a launch that gave up before it was accepted; like an interruption, it
        // counts as nobody waiting.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
            return std::optional<PendingHandOver>();
        }
        return failf("Cannot accept a hand-over: {}", std::strerror(errno));
    }
    if (auto s = check_peer_is_this_user(peer.get()); !s) {
        return fail(s.error());
    }
    return std::optional<PendingHandOver>(std::in_place, peer.release(),
                                          std::chrono::steady_clock::now() + HAND_OVER_DEADLINE);
}

Result<std::optional<HandOver>> SingleInstance::accept_hand_over() {
    auto peer = accept_peer();
    if (!peer) {
        return fail(std::move(peer.error()));
    }
    if (!*peer) {
        return std::optional<HandOver>();
    }
    for (;;) {
        auto taken = (*peer)->read_available();
        if (!taken || *taken) {
            return taken;
        }
        // Rounding up turns 0.4 ms into 1; rounding down to 0 would make the loop spin until the
        // deadline. A negative wait would make poll block without end, hence the floor of 0, after
        // which read_available reports the lateness.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>((*peer)->deadline() - std::chrono::steady_clock::now());
        pollfd p{(*peer)->fd(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    }
}

// Drains the socket until it would block, keeping partial data in data_ for the next call. The
// deadline is tested only when nothing is left to read, so a message already complete in the
// buffer is still taken after it. Callers stop at the first hand-over or error: data_ is not
// cleared, so another call could decode and acknowledge the same message again.
Result<std::optional<HandOver>> PendingHandOver::read_available() {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (std::chrono::steady_clock::now() >= deadline_) {
                return fail("The hand-over did not arrive in time");
            }
            return std::optional<HandOver>();
        }
        if (n < 0) {
            return failf("Cannot read the hand-over: {}", std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        data_.append(buf, static_cast<std::size_t>(n));
        if (data_.size() > MAX_MESSAGE) {
            return fail("The hand-over is too large");
        }
    }
    auto hand_over = decode(data_);
    if (!hand_over) {
        return fail(hand_over.error());
    }
    // A fresh socket's buffer always has room for the three bytes, so this never waits.
    if (auto s = send_all(fd_.get(), ACK); !s) {
        return fail(s.error());
    }
    return std::optional<HandOver>(std::move(*hand_over));
}

} // namespace hoardline
