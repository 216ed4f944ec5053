// What the service and the tools send, however long: the log redactor (one pass, and on short texts the same
// result as the matcher it replaced), the cap on outside texts, and the readers of the service's replies and of
// a release's signed comment.
#include "api/http_client.hpp"
#include "api/reply_errors.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "fuzz/fuzz_input.hpp"
#include "records/repo_session.hpp"
#include "records/session_records.hpp"
#include "updates/minisign.hpp"
#include "updates/release.hpp"

#include <cstdlib>
#include <regex>
#include <string>

namespace {

// The backtracking matcher the redactor replaced, with a quoted value cut off by the end of the text taken to
// the end. It recurses once per character, so it only judges short texts.
std::string regex_redacted(std::string line) {
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    static const std::regex pattern(
        R"re((["']?)([A-Za-z0-9_.-]*(?:password|passwd|pwd|secret|token|key|authorization)[A-Za-z0-9_.-]*)\1(\s*[:=]\s*))re"
        R"re(("(?:[^"\\]|\\.)*(?:"|\\?$)|'[^']*(?:'|$)|(?:bearer|basic)\s+[^\s,;&}"']+|[^\s,;&}"']+))re",
        std::regex::ECMAScript | std::regex::icase);
    std::string out;
    std::size_t copied = 0;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), pattern); it != std::sregex_iterator(); ++it) {
        const auto at = static_cast<std::size_t>(it->position(4));
        const std::string value = it->str(4);
        out.append(line, copied, at - copied);
        const char quote = value.front();
        if (quote == '"' || quote == '\'') {
            out.push_back(quote);
            out += "[redacted]";
            if (value.size() > 1 && value.back() == quote) {
                out.push_back(quote);
            }
        } else {
            out += "[redacted]";
        }
        copied = at + value.size();
    }
    out.append(line, copied);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = hoardline::fuzzing::input_text(data, size);
    const std::string redacted = hoardline::redact_secrets(text);
    if (size <= 512 && redacted != regex_redacted(std::string(text))) {
        std::abort();
    }
    const std::string bounded = hoardline::bounded_text(text, 64);
    if (size <= 64 ? bounded != text : (bounded.size() > 64 + 40 || !bounded.ends_with(" more bytes cut]"))) {
        std::abort();
    }
    const hoardline::HttpReply reply{.status = 503, .body = std::string(text)};
    const hoardline::Error refused = hoardline::service_reply_failure(reply, "Fuzz");
    if (refused.message().size() > hoardline::OUTSIDE_TEXT_LIMIT + 64) {
        std::abort();
    }
    (void)hoardline::deserialize_api_error(text);
    (void)hoardline::deserialize_repo_session(text);
    (void)hoardline::parse_release(text);
    (void)hoardline::parse_signed_file_comment(text);
    return 0;
}
