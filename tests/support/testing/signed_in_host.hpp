#pragma once

#include "common/error.hpp"
#include "fake_service/fake_service.hpp"
#include "support/testhost/host_client.hpp"
#include "support/testhost/standin_host.hpp"
#include "support/testhost/test_host_process.hpp"
#include "support/testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace hoardline::test_support {

// The test host against a fake service in this process, every file of the run under one folder, signed in as one
// seeded account. A suite that shares one host holds it itself; a fixture with a host per test derives from
// SignedInHostTest. The helpers fail fatally; call them under ASSERT_NO_FATAL_FAILURE where more follows.
class SignedInHost {
public:
    SignedInHost(std::string email, std::string password) : email_(std::move(email)), password_(std::move(password)) {}

    // The service's options for the Kopia stand-in: its buckets under the folder.
    fake::FakeServiceOptions standin_buckets() const { return {.s3_root = standin_s3_root(folder_.path())}; }

    // Starts the fake service and seeds the account.
    void start_service(fake::FakeServiceOptions options) {
        fake_.emplace(std::move(options));
        auto started = fake_->start();
        ASSERT_TRUE(started.has_value()) << started.error();
        account_ = fake_->seed_account(email_, password_);
    }

    // Starts the host of `setup`, with the folder as its root and the fake service as its service.
    void start_host(StandinHostSetup setup) {
        ASSERT_TRUE(fake_) << "the service runs before the host";
        setup.root = folder_.path();
        setup.base_url = fake_->base_url();
        auto host = TestHostProcess::start(standin_host_options(setup));
        ASSERT_TRUE(host) << host.error().full_text();
        host_.emplace(std::move(*host));
    }

    // Signs the host in; its answers are kept in signed_in_.
    void sign_in() {
        ASSERT_TRUE(host_) << "the host runs";
        auto signed_in = test_support::sign_in(*host_, email_, password_);
        ASSERT_TRUE(signed_in) << signed_in.error().full_text();
        signed_in_ = std::move(*signed_in);
    }

    void start_signed_in(StandinHostSetup setup = {}) {
        ASSERT_NO_FATAL_FAILURE(start_host(std::move(setup)));
        sign_in();
    }

    void stop_host() {
        if (host_) {
            EXPECT_TRUE(host_->terminate()) << "the host stops cleanly";
            host_.reset();
        }
    }

    Result<HostJson> invoke_ok(std::string_view command, const HostJson& args = HostJson::object()) const {
        return test_support::invoke_ok(*host_, command, args);
    }

    Result<CommandOutcome> invoke(std::string_view command, const HostJson& args) const {
        return invoke_command(*host_, command, args);
    }

    std::unique_ptr<HostEventStream> open_events() const {
        auto stream = HostEventStream::open(*host_);
        EXPECT_TRUE(stream) << stream.error().full_text();
        return stream ? std::move(*stream) : nullptr;
    }

    TempFolder folder_;
    std::optional<fake::FakeService> fake_;
    fake::SeededAccount account_;
    std::optional<TestHostProcess> host_;
    // The last sign-in's answers.
    SignedIn signed_in_;

private:
    std::string email_;
    std::string password_;
};

// A signed-in host per test, stopped after it.
class SignedInHostTest : public ::testing::Test, protected SignedInHost {
protected:
    SignedInHostTest(std::string email, std::string password) : SignedInHost(std::move(email), std::move(password)) {}

    void TearDown() override { stop_host(); }
};

} // namespace hoardline::test_support
