/*
 * Sends HTTP requests through libcurl, one blocking transfer per call. The send method builds the
 * header list, takes a handle from a small idle pool, points the callbacks at a Transfer on its
 * own stack and gives the handle back reset. The callbacks note the body, the end of the final
 * headers and a size overrun, from which send chooses between a failure, a reply whose body broke
 * off and a complete reply. The mutex guards the idle list alone, so transfers do not wait for one
 * another.
 */
#include "api/http_client.hpp"

#include "api/reply_text.hpp"
#include "common/large_buffers.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

namespace hoardline {
namespace {

constexpr std::size_t MAX_IDLE_HANDLES = 8;

// The static is initialised once even when threads race for it, and its code is kept, so a failed
// start is reported again on each later call.
Status init_curl_once() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
        return fail(Error(curl_easy_strerror(code)).context("failed to initialise libcurl"));
    }
    return {};
}

// Owns the list for the length of a send. libcurl does not copy it, so it must outlive the
// transfer.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        // On failure the old list is still valid and still owned here; assigning the null straight
        // to the member would leak it.
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) {
            return false;
        }
        list = grown;
        return true;
    }
};

// What the callbacks of one transfer collect.
struct Transfer {
    CURL* handle = nullptr;
    std::string body;
    // True once the headers of a final (non-1xx) response have ended: a status has arrived.
    bool final_headers_done = false;
    // Set anew by each status line, so the blank line after a 100 Continue block is not taken for
    // the end of the real headers.
    bool in_informational = false;
    const CancelToken* cancel = nullptr;
    std::size_t max_body = MAX_REPLY_BYTES;
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // Since this test comes before each append, the body never exceeds the limit and the
    // subtraction cannot wrap, while a sum might. With a limit of 10 and 8 bytes held, a chunk of
    // 3 is more than the 2 left and stops the transfer.
    if (length > transfer->max_body - transfer->body.size()) {
        // A short count makes libcurl stop the transfer.
        transfer->too_large = true;
        return 0;
    }
    if (transfer->body.empty()) {
        // Sized once from the declared length: a long body is then neither regrown nor copied on its way in.
        curl_off_t declared = -1;
        // The declared length is only a hint for the reservation. When it is unknown, libcurl
        // gives -1 and the body grows as it arrives.
        if (curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
            declared > 0 && static_cast<std::uint64_t>(declared) <= transfer->max_body) {
            transfer->body.reserve(static_cast<std::size_t>(declared) + REPLY_BODY_SLACK);
            prefer_huge_pages_for(transfer->body);
        }
    }
    transfer->body.append(data, length);
    return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        const std::size_t blank = line.find(' ');
        // In "HTTP/1.1 100 Continue" the text after the blank starts with 1 and is informational;
        // in "HTTP/2 200" it starts with 2 and is final.
        transfer->in_informational = blank != std::string_view::npos && line.substr(blank + 1).starts_with('1');
    } else if (line == "\r\n" || line == "\n") {
        if (!transfer->in_informational) {
            transfer->final_headers_done = true;
        }
    }
    // A different count would make libcurl end the transfer with an error.
    return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<const Transfer*>(user);
    // A non-zero result makes libcurl stop with CURLE_ABORTED_BY_CALLBACK.
    return transfer->cancel->cancelled() ? 1 : 0;
}

std::string transfer_error(CURLcode code, const char* detail) {
    // libcurl may leave the buffer untouched, and send fills it with zeros first, so an empty text
    // means there is no detail to add.
    if (detail[0] == '\0') {
        return curl_easy_strerror(code);
    }
    return fmt::format("{}: {}", curl_easy_strerror(code), detail);
}

} // namespace

// Refusing control characters, CR and LF among them, keeps a value from starting a header line of
// its own. The unsigned cast matters: where char is signed, bytes from 128 up would be negative
// and fail the test against 32.
bool is_valid_header_value(std::string_view value) {
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 32 || c == 127)) {
            return false;
        }
    }
    return true;
}

std::string HttpReply::body_text() const {
    if (body_error) {
        return {};
    }
    return decode_body_text(body, content_type);
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
    if (Status ready = init_curl_once(); !ready) {
        return fail(ready.error());
    }
    // Checked once here because send adds the default headers without testing them again.
    for (const auto& [name, value] : options.default_headers) {
        if (!is_valid_header_value(name) || !is_valid_header_value(value)) {
            return fail("A default header is not a valid header value");
        }
    }
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(options)));
}

// Frees idle handles only. One taken by a running send is not in the list, so the client must
// outlive its sends.
HttpClient::~HttpClient() {
    for (void* handle : idle_handles_) {
        curl_easy_cleanup(handle);
    }
}

void* HttpClient::take_handle() const {
    {
        std::lock_guard lock(idle_mutex_);
        if (!idle_handles_.empty()) {
            void* handle = idle_handles_.back();
            idle_handles_.pop_back();
            return handle;
        }
    }
    return curl_easy_init();
}

void HttpClient::give_back(void* handle) const {
    // A reset handle keeps its live connections, so the next request may reuse them.
    curl_easy_reset(handle);
    {
        std::lock_guard lock(idle_mutex_);
        if (idle_handles_.size() < MAX_IDLE_HANDLES) {
            idle_handles_.push_back(handle);
            return;
        }
    }
    curl_easy_cleanup(handle);
}

Result<HttpReply> HttpClient::send(const HttpRequest& request, const HttpHeaders& added_headers) const {
    HeaderList headers;
    bool headers_ok = true;
    for (const auto& [name, value] : options_.default_headers) {
        // After one failed add the rest are skipped, so a single test at the end covers them all.
        headers_ok = headers_ok && headers.add(fmt::format("{}: {}", name, value));
    }
    for (const HttpHeaders* list : {&request.headers, &added_headers}) {
        for (const auto& [name, value] : *list) {
            if (!is_valid_header_value(name) || !is_valid_header_value(value)) {
                return fail(Error("header value holds a control character").context("request not sent"));
            }
            headers_ok = headers_ok && headers.add(fmt::format("{}: {}", name, value));
        }
    }
    // A body is only ever JSON; a request without one must not claim a form type either.
    headers_ok = headers_ok && headers.add(request.json_body ? "Content-Type: application/json" : "Content-Type:");
    // A name with no value removes the header libcurl might add itself, so a longer body does not
    // wait for a 100 Continue.
    headers_ok = headers_ok && headers.add("Expect:");
    if (!headers_ok) {
        return fail("out of memory while building the request headers");
    }

    CURL* handle = take_handle();
    if (handle == nullptr) {
        return fail("could not create a libcurl handle");
    }
    Transfer transfer;
    transfer.handle = handle;
    transfer.cancel = &request.cancel;
    transfer.max_body = request.max_reply_bytes;
    char detail[CURL_ERROR_SIZE] = {};
    // The request's own limit replaces the client's and covers the whole transfer, connecting
    // included. A renewal thus gets 30 s by default and not 600.
    const auto timeout = request.timeout.value_or(options_.request_timeout);

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for time-outs, which do not suit a program with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    // A declared length over the limit is refused before the body is read.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_reply_bytes));
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    // A token that can never be stopped needs no polling, so the callback stays off.
    if (request.cancel.stop_token().stop_possible()) {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    }
    switch (request.method) {
    case HttpMethod::Get:
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        break;
    case HttpMethod::Post:
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        break;
    case HttpMethod::Put:
        // The POST option makes libcurl send the body set below; the custom request then changes
        // only the method word.
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
        break;
    case HttpMethod::Delete:
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    }
    if (request.method == HttpMethod::Post || request.method == HttpMethod::Put) {
        // Not copied: a body may hold a password, and libcurl would free its copy unwiped. The request (or the
        // empty literal) outlives the transfer.
        const char* body = request.json_body ? request.json_body->c_str() : "";
        const std::size_t length = request.json_body ? request.json_body->size() : 0;
        // The length is explicit so that libcurl does not look for a terminating zero. The empty
        // literal matters too: with a null pointer libcurl would ask a read callback for the body.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body);
    }

    // A request cancelled before it starts never reaches the network and gets the same code as one
    // stopped midway.
    const CURLcode code = request.cancel.cancelled() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(handle);
    HttpReply reply;
    // Status and content type are read before give_back; the content type pointer belongs to the
    // handle, so its text is copied.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    const char* content_type = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr) {
        reply.content_type = content_type;
    }
    const std::string error_text = code == CURLE_OK ? std::string() : transfer_error(code, detail);
    give_back(handle);

    // Tested before the general failure because a short count from on_body shows up as a write
    // error, which would hide the reason. The shift turns bytes into MiB: 67108864 becomes 64.
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return fail(fmt::format(fmt::runtime(REPLY_TOO_LARGE), request.max_reply_bytes >> 20));
    }
    if (code != CURLE_OK) {
        // Without final headers there is no status to report. Once they are in, a 503 whose body
        // breaks off still returns as a 503, with body_error set and the partial body dropped; a
        // cancel during the body ends the same way.
        if (!transfer.final_headers_done || reply.status == 0) {
            return fail(error_text);
        }
        reply.body_error = Error(error_text).context("reply body could not be read");
        return reply;
    }
    reply.body = std::move(transfer.body);
    return reply;
}

} // namespace hoardline
