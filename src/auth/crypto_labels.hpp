#pragma once

#include <string_view>

namespace hoardline::crypto_labels {

// FROZEN. These four texts decide every account's key identifier, envelope verifier, offline slot
// wrapping key and slot associated data. Every client that reads or writes an envelope must use the same
// bytes; changing one locks every existing vault. A new scheme gets new texts with a new version suffix.
inline constexpr std::string_view KEY_ID = "hoardline-vault-key-id-v1";
inline constexpr std::string_view VERIFIER = "hoardline-vault-envelope-verifier-v1";
inline constexpr std::string_view OFFLINE_SLOT = "hoardline-vault-offline-recovery-slot-v1";
inline constexpr std::string_view SLOT = "hoardline-vault-slot-v1";

} // namespace hoardline::crypto_labels
