#pragma once

#include "api/background_runner.hpp"
#include "organization/organization_credential.hpp"
#include "runtime/sleeper.hpp"

#include <memory>
#include <stop_token>

namespace hoardline {

// What one engine keeps for its organization installation (`Engine::organization`): the credential item and its
// lock, where backup-health deliveries run, what their retry waits sleep on, and the stop of those waits and
// requests. A delivery holds the credentials and the sleeper, never the parts, so letting the parts go (or stop())
// ends every delivery at its next wait.
struct OrganizationParts {
    OrganizationParts(std::shared_ptr<SecretStore> keyring, std::shared_ptr<BackgroundRunner> deliveries,
                      std::shared_ptr<Sleeper> sleeper)
        : credentials(std::make_shared<OrganizationCredentials>(std::move(keyring))), deliveries(std::move(deliveries)),
          sleeper(std::move(sleeper)) {}
    OrganizationParts(const OrganizationParts&) = delete;
    OrganizationParts& operator=(const OrganizationParts&) = delete;
    ~OrganizationParts() { stop(); }

    void stop() { stopping.request_stop(); }

    const std::shared_ptr<OrganizationCredentials> credentials;
    const std::shared_ptr<BackgroundRunner> deliveries;
    const std::shared_ptr<Sleeper> sleeper;
    std::stop_source stopping;
};

} // namespace hoardline
