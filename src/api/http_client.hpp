#pragma once

#include "common/error.hpp"
#include "runtime/cancel_token.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The HTTP transport on libcurl. One client is shared by every copy of the API client; it may be used from
// any number of threads at once (each request takes an easy handle of its own from a small pool).
namespace hoardline {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The largest reply body read by default, and the one for the catalogue of snapshots, which grows with them.
inline constexpr std::size_t MAX_REPLY_BYTES = std::size_t{4} << 20;
inline constexpr std::size_t MAX_CATALOGUE_REPLY_BYTES = std::size_t{64} << 20;
// Room reserved after a reply body whose length was declared, so that a reader working in 64-byte blocks
// (simdjson) can parse the body where it lies instead of copying it first.
inline constexpr std::size_t REPLY_BODY_SLACK = 64;
inline constexpr std::string_view REPLY_TOO_LARGE =
    "The service's reply is larger than the {} MiB this program accepts";

enum class HttpMethod { Get, Post, Put, Delete };

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    // Sent after the client's default headers (for example Authorization).
    HttpHeaders headers;
    // Sent with the content type application/json; none sends no body at all.
    std::optional<std::string> json_body;
    // Replaces the client's whole-request time-out for this request.
    std::optional<std::chrono::milliseconds> timeout;
    // Stops the request where it stands; it then fails like a transport failure.
    CancelToken cancel;
    // A longer body fails the request like a transport failure, with the REPLY_TOO_LARGE text.
    std::size_t max_reply_bytes = MAX_REPLY_BYTES;
};

struct HttpReply {
    long status = 0;
    std::string body; // the raw bytes
    std::string content_type;
    // Set when the status arrived but the body could not be read to its end; `body` is then empty.
    std::optional<Error> body_error;

    // The body decoded by the Content-Type's charset (UTF-8 by default); empty when it could not be read.
    std::string body_text() const;
};

struct HttpClientOptions {
    HttpHeaders default_headers;
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds request_timeout = std::chrono::seconds(600);
};

// A header value may hold a tab and bytes 32-126 and 128-255, nothing else, so that no value can end its
// line and start another header.
bool is_valid_header_value(std::string_view value);

class HttpClient {
public:
    static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends once. Fails when the request cannot be sent or no status arrives in time; any status is a reply.
    // `added_headers` go after the request's own, so a caller can add one without copying the request.
    Result<HttpReply> send(const HttpRequest& request, const HttpHeaders& added_headers = {}) const;

    const HttpClientOptions& options() const { return options_; }

private:
    explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
    void* take_handle() const;
    void give_back(void* handle) const;

    HttpClientOptions options_;
    mutable std::mutex idle_mutex_;
    mutable std::vector<void*> idle_handles_;
};

} // namespace hoardline
