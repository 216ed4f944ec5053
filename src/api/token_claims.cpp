/*
 * Reads single claims out of a dot-separated bearer token without keeping decoded state. The
 * functions that take a token decode its payload with decode_token_claims, look a key up with
 * token_claim and narrow the JSON value with one of the integer helpers. An undecodable token and
 * a claim of the wrong kind end alike, as an empty result or as false for freshness, so callers
 * learn no reason. same_claim instead compares two claim sets that are already decoded.
 */
#include "api/token_claims.hpp"

#include "common/base64url.hpp"

#include <algorithm>
#include <limits>

namespace hoardline {
namespace {

// Accepts only a number held as unsigned, so a null pointer, "5", 5.0, -5 and 0 all give nothing.
std::optional<std::uint64_t> positive_integer(const JsonValue* value) {
    if (value == nullptr || !value->is_number_unsigned()) {
        return std::nullopt;
    }
    const auto number = value->get<std::uint64_t>();
    if (number == 0) {
        return std::nullopt;
    }
    return number;
}

std::optional<std::int64_t> signed_integer(const JsonValue* value) {
    if (value == nullptr || !value->is_number_integer()) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        // 9223372036854775807 is the largest value that fits; one more would turn negative in the
        // cast below, so it counts as no integer.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return value->get<std::int64_t>();
}

// Integers are compared in their own 64-bit type and never as double, where 9007199254740992 and
// 9007199254740993 would look equal.
bool same_number(const JsonValue& a, const JsonValue& b) {
    if (a.is_number_float() || b.is_number_float()) {
        return a.is_number_float() && b.is_number_float() && a.get<double>() == b.get<double>();
    }
    // Both integral: a negative one is never equal to an unsigned one.
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
        return false;
    }
    return a.is_number_unsigned() ? a.get<std::uint64_t>() == b.get<std::uint64_t>()
                                  : a.get<std::int64_t>() == b.get<std::int64_t>();
}

bool same_value(const JsonValue& a, const JsonValue& b) {
    if (a.is_number() && b.is_number()) {
        return same_number(a, b);
    }
    if (a.type() != b.type()) {
        return false;
    }
    if (a.is_array()) {
        // Arrays compare position by position, with same_value recursing into nested elements.
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_value);
    }
    if (a.is_object()) {
        if (a.size() != b.size()) {
            return false;
        }
        // With equal sizes, finding each key of one object in the other also proves that the other
        // has no extra key.
        for (const auto& [key, value] : a.items()) {
            const auto found = b.find(key);
            if (found == b.end() || !same_value(value, *found)) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

} // namespace

std::optional<JsonValue> decode_token_claims(std::string_view token) {
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view payload = token.substr(first + 1);
    // Without a second dot, find gives npos and the whole rest is kept: "a.b.c" and "a.b" both
    // yield "b".
    payload = payload.substr(0, payload.find('.'));
    Result<std::vector<std::uint8_t>> bytes = base64url_decode(payload);
    if (!bytes) {
        return std::nullopt;
    }
    Result<JsonValue> claims =
        parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!claims) {
        return std::nullopt;
    }
    return std::move(*claims);
}

// The pointer refers into the claims passed in, so it is valid only while they live unchanged.
const JsonValue* token_claim(const JsonValue& claims, std::string_view name) {
    if (!claims.is_object()) {
        return nullptr;
    }
    const auto found = claims.find(name);
    return found == claims.end() ? nullptr : &*found;
}

bool same_claim(const JsonValue& a, const JsonValue& b, std::string_view name) {
    const JsonValue* in_a = token_claim(a, name);
    const JsonValue* in_b = token_claim(b, name);
    // A claim that is present with the value null has a pointer, so it differs from an absent one.
    if (in_a == nullptr || in_b == nullptr) {
        return in_a == nullptr && in_b == nullptr;
    }
    return same_value(*in_a, *in_b);
}

bool token_fresh_at(std::string_view token, std::int64_t now) {
    const std::optional<JsonValue> claims = decode_token_claims(token);
    if (!claims) {
        return false;
    }
    const std::optional<std::int64_t> expiry = signed_integer(token_claim(*claims, "exp"));
    if (!expiry) {
        return false;
    }
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    // With now at 1000 the threshold is 1300, so an expiry of 1300 is stale and 1301 is fresh.
    // Near the maximum the sum would overflow; MAX stands in, and no expiry exceeds it.
    const std::int64_t threshold =
        now > MAX - TOKEN_FRESHNESS_MARGIN_SECONDS ? MAX : now + TOKEN_FRESHNESS_MARGIN_SECONDS;
    return *expiry > threshold;
}

std::optional<std::uint64_t> token_subject(std::string_view token) {
    const std::optional<JsonValue> claims = decode_token_claims(token);
    if (!claims) {
        return std::nullopt;
    }
    return positive_integer(token_claim(*claims, "sub"));
}

std::optional<std::string> token_service_scope(std::string_view token) {
    const std::optional<JsonValue> claims = decode_token_claims(token);
    if (!claims) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> service = positive_integer(token_claim(*claims, "serviceId"));
    if (!service) {
        return std::nullopt;
    }
    return "service:" + std::to_string(*service);
}

} // namespace hoardline
