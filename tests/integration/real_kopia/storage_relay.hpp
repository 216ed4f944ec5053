#pragma once

// A TCP relay on loopback in front of the S3 server: what Kopia sends goes through unchanged, unless the test holds
// the relay, and then Kopia waits on the network in the middle of its work, as it would on a slow link. It can also
// set the storage's clock off: the times of the server's answers ("Date", "Last-Modified") are shifted on the way, and
// limit how fast uploads go, as a slow uplink does.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hoardline::real_kopia {

class StorageRelay {
public:
    // Listens on an ephemeral port of 127.0.0.1 and relays every connection to 127.0.0.1:`target_port`.
    static std::unique_ptr<StorageRelay> start(int target_port) {
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0) {
            return nullptr;
        }
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof(address);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 64) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(listener);
            return nullptr;
        }
        return std::unique_ptr<StorageRelay>(new StorageRelay(listener, ntohs(address.sin_port), target_port));
    }

    StorageRelay(const StorageRelay&) = delete;
    StorageRelay& operator=(const StorageRelay&) = delete;

    ~StorageRelay() {
        stopping_ = true;
        release();
        accepting_.join();
        {
            std::lock_guard lock(mutex_);
            for (int socket : sockets_) {
                ::shutdown(socket, SHUT_RDWR);
            }
        }
        for (std::thread& pump : pumps_) {
            pump.join();
        }
        ::close(listener_);
    }

    int port() const { return port_; }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Stops relaying: what either side sends stays unread until release().
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
            hold_at_sent_.reset();
            hold_at_received_.reset();
        }
        released_.notify_all();
    }
    // Holds by itself once this many more bytes went towards the S3 server (an upload under way), or came from it
    // (a download under way): no byte more passes before the test sees it hold.
    void hold_once_sent(std::uint64_t more) {
        std::lock_guard lock(mutex_);
        hold_at_sent_ = sent_ + more;
    }
    void hold_once_received(std::uint64_t more) {
        std::lock_guard lock(mutex_);
        hold_at_received_ = received_ + more;
    }
    // Each connection passes at most this many bytes a second from now on, as over a slow link (0: no limit).
    void limit_rate(std::uint64_t bytes_per_second) { connection_rate_ = bytes_per_second; }
    // From now on at most this many bytes a second go towards the S3 server, over all connections together; 0 lifts
    // the limit.
    void limit_upload_rate(std::uint64_t bytes_per_second) {
        {
            std::lock_guard lock(mutex_);
            rate_ = bytes_per_second;
            rate_since_ = std::chrono::steady_clock::now();
            rate_sent_ = 0;
        }
        released_.notify_all();
    }
    // The storage's clock this far ahead of the machine's from now on, as the times in its answers tell it.
    void skew_storage_clock(std::chrono::seconds ahead) { skew_seconds_ = ahead.count(); }
    bool holding() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    // Bytes relayed towards the S3 server so far.
    std::uint64_t sent() const { return sent_; }
    // Bytes relayed from the S3 server so far.
    std::uint64_t received() const { return received_; }
    std::size_t connections() const { return connections_; }

private:
    StorageRelay(int listener, int port, int target_port)
        : listener_(listener), port_(port), target_port_(target_port), accepting_([this] { accept_loop(); }) {}

    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void accept_loop() {
        while (!stopping_) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) {
                continue;
            }
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in target = loopback(target_port_);
            if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
                ::close(client);
                if (server >= 0) {
                    ::close(server);
                }
                continue;
            }
            ++connections_;
            std::lock_guard lock(mutex_);
            sockets_.push_back(client);
            sockets_.push_back(server);
            pumps_.emplace_back([this, client, server] { pump(client, server); });
        }
    }

    // HTTP dates ("Mon, 02 Jan 2006 15:04:05 GMT") keep their width, so the answer's length stays as it is. Go's
    // server writes each answer's headers at once, so a header is never split between two reads on loopback.
    static void shift_dates(char* bytes, std::size_t size, long seconds) {
        constexpr std::size_t WIDTH = 29;
        const std::string_view text(bytes, size);
        for (std::string_view header : {std::string_view("\r\nDate: "), std::string_view("\r\nLast-Modified: ")}) {
            for (auto at = text.find(header); at != std::string_view::npos; at = text.find(header, at + 1)) {
                const std::size_t start = at + header.size();
                if (start + WIDTH > size) {
                    break;
                }
                std::tm parts{};
                const std::string date(bytes + start, WIDTH);
                if (::strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts) == nullptr) {
                    continue;
                }
                const std::time_t shifted = ::timegm(&parts) + seconds;
                std::tm out{};
                ::gmtime_r(&shifted, &out);
                char written[WIDTH + 1] = {};
                if (std::strftime(written, sizeof written, "%a, %d %b %Y %H:%M:%S GMT", &out) == WIDTH) {
                    std::copy(written, written + WIDTH, bytes + start);
                }
            }
        }
    }

    void hold_when_reached() {
        std::lock_guard lock(mutex_);
        if ((hold_at_sent_ && sent_ >= *hold_at_sent_) || (hold_at_received_ && received_ >= *hold_at_received_)) {
            held_ = true;
            hold_at_sent_.reset();
            hold_at_received_.reset();
        }
    }

    void wait_while_held() {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return !held_ || stopping_; });
    }

    // Under a rate limit: waits until `bytes` more fit in it (woken early by a lifted limit or the relay's end).
    void wait_for_rate(std::size_t bytes) {
        std::unique_lock lock(mutex_);
        if (rate_ == 0) {
            return;
        }
        rate_sent_ += bytes;
        const auto due = rate_since_ + std::chrono::microseconds(rate_sent_ * 1'000'000 / rate_);
        released_.wait_until(lock, due, [this] { return rate_ == 0 || stopping_; });
    }

    void pump(int client, int server) {
        std::vector<char> buffer(std::size_t{16} * 1024);
        bool open = true;
        while (open && !stopping_) {
            pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(ends, 2, 50) <= 0) {
                continue;
            }
            wait_while_held();
            for (int side = 0; side < 2 && open; ++side) {
                if ((ends[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                ssize_t got = ::read(ends[side].fd, buffer.data(), buffer.size());
                if (got <= 0) {
                    open = false;
                    break;
                }
                if (side == 0) {
                    wait_for_rate(static_cast<std::size_t>(got));
                }
                if (side == 1 && skew_seconds_ != 0) {
                    shift_dates(buffer.data(), static_cast<std::size_t>(got), skew_seconds_);
                }
                int to = side == 0 ? server : client;
                for (ssize_t written = 0; written < got;) {
                    ssize_t put =
                        ::send(to, buffer.data() + written, static_cast<std::size_t>(got - written), MSG_NOSIGNAL);
                    if (put <= 0) {
                        open = false;
                        break;
                    }
                    written += put;
                }
                (side == 0 ? sent_ : received_) += static_cast<std::uint64_t>(got);
                hold_when_reached();
                // The link's pace: nothing to wait for but time.
                if (const std::uint64_t rate = connection_rate_; rate > 0) {
                    std::this_thread::sleep_for(
                        std::chrono::microseconds(static_cast<std::uint64_t>(got) * 1000000 / rate));
                }
            }
        }
        std::lock_guard lock(mutex_);
        std::erase(sockets_, client);
        std::erase(sockets_, server);
        ::close(client);
        ::close(server);
    }

    int listener_;
    int port_;
    int target_port_;
    std::atomic<bool> stopping_ = false;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::optional<std::uint64_t> hold_at_sent_;
    std::optional<std::uint64_t> hold_at_received_;
    std::uint64_t rate_ = 0; // bytes a second towards the server; 0: no limit
    std::chrono::steady_clock::time_point rate_since_;
    std::uint64_t rate_sent_ = 0;
    std::vector<int> sockets_;
    std::vector<std::thread> pumps_;
    std::atomic<std::uint64_t> sent_ = 0;
    std::atomic<std::uint64_t> received_ = 0;
    std::atomic<std::size_t> connections_ = 0;
    std::atomic<long> skew_seconds_ = 0;
    std::atomic<std::uint64_t> connection_rate_ = 0;
    std::thread accepting_;
};

} // namespace hoardline::real_kopia
