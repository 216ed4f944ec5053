#pragma once

#include "auth/auth_parts.hpp"
#include "auth/vault_crypto_envelope.hpp"
#include "auth/vault_crypto_slots.hpp"
#include "db/open_database.hpp"
#include "fake_service/fake_service.hpp"
#include "main/backend.hpp"
#include "operations/backup_operation_registry.hpp"
#include "platform/keyring_memory.hpp"
#include "records/master_key_envelope.hpp"
#include "state/app_state.hpp"
#include "support/testing/signed_out_state.hpp"
#include "support/testing/temp_folder.hpp"
#include "unit/auth/vault_test_keys.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

// The signed-out application state against a running fake service and an engine of the test's own, with the
// remembered session in a keyring held in memory and nothing pending.
namespace hoardline::signin_test {

inline constexpr const char* EMAIL = "ann@example.com";
inline constexpr const char* PASSWORD = "correct horse";

class SignInTest : public testing::Test {
protected:
    void SetUp() override {
        auto started = fake.start();
        ASSERT_TRUE(started.has_value()) << started.error();
        engine = build_engine(BackendSecrets{.keyring = keyring, .data_dir = folder.path()});
        start_again();
    }

    // A new start over the same store and keyring, as the program's next launch sees them.
    void start_again() {
        auto store = open_database(folder.path());
        ASSERT_TRUE(store) << store.error().full_text();
        state = std::make_unique<AppStateWrapper>(test_support::signed_out_state(std::move(*store), fake.base_url()));
    }

    AuthParts& auth() const { return *engine->auth; }

    // An account whose vault was made under `vault_password`; the account password may since differ.
    CreatedVaultEnvelope seed_envelope_account(const VaultKey& key, const std::string& vault_password,
                                               const std::string& account_password = PASSWORD) {
        auto created = create_vault_envelope(key, vault_password);
        EXPECT_TRUE(created) << created.error().full_text();
        fake.seed_account(fake::AccountSeed{.email = EMAIL,
                                            .password = account_password,
                                            .envelope = master_key_envelope_to_json(created->envelope),
                                            .verifier = vault_envelope_verifier(key)});
        return std::move(*created);
    }

    std::optional<RememberedSession> remembered() { return load_remembered_session(auth().remembered); }

    void write_legacy_file() { std::ofstream(folder.path() / LEGACY_CREDENTIALS_FILE) << "{}"; }
    bool legacy_file_exists() const { return std::filesystem::exists(folder.path() / LEGACY_CREDENTIALS_FILE); }

    test_support::TempFolder folder;
    std::shared_ptr<MemorySecretStore> keyring = std::make_shared<MemorySecretStore>();
    fake::FakeService fake;
    std::shared_ptr<Engine> engine;
    std::unique_ptr<AppStateWrapper> state;
};

} // namespace hoardline::signin_test
