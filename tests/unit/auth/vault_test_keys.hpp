#pragma once

#include "auth/vault_crypto_secrets.hpp"
#include "common/error.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <string>

namespace hoardline::test_support {

// A key whose bytes are start, start + 1, ... so that tests can tell keys apart at a glance.
inline VaultKey counting_key(std::uint8_t start) {
    std::array<std::uint8_t, VaultKey::SIZE> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(start + i);
    }
    return VaultKey(bytes);
}

// The password the golden records of these tests were written under.
inline constexpr const char* GOLDEN_PASSWORD = "correct horse battery staple";

// The error text of a result, or "(success)", so that a table can compare both in one expectation.
template <typename T> std::string error_of(const Result<T>& result) {
    return result ? std::string("(success)") : result.error().message();
}

inline std::string ascii_upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

} // namespace hoardline::test_support
