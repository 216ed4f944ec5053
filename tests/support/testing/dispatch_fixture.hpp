#pragma once

#include "commands/dispatcher.hpp"
#include "db/open_database.hpp"
#include "main/backend.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/signed_out_state.hpp"
#include "support/testing/temp_folder.hpp"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hoardline::test_support {

// Keeps every event it is given.
class RecordingSink final : public EventSink {
public:
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), std::move(payload_json));
    }
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

// Where one invocation's answer lands, with the thread it arrived on and how often it came.
class AnswerSlot {
public:
    CommandReply reply() {
        return [this](CommandAnswer answer) {
            std::lock_guard lock(mutex_);
            answer_ = std::move(answer);
            thread_ = std::this_thread::get_id();
            ++count_;
            cv_.notify_all();
        };
    }
    bool answered() const {
        std::lock_guard lock(mutex_);
        return count_ > 0;
    }
    // Waits for the answer; the bound only keeps a broken dispatcher from hanging the suite.
    CommandAnswer wait() {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(30), [this] { return count_ > 0; })) {
            ADD_FAILURE() << "the command was never answered";
            return {};
        }
        return *answer_;
    }
    std::thread::id thread() const {
        std::lock_guard lock(mutex_);
        return thread_;
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<CommandAnswer> answer_;
    std::thread::id thread_;
    int count_ = 0;
};

// A real store in a temporary folder, an engine of its own, real pools, a recording sink, and a registry
// the test fills before it builds the dispatcher.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto db = open_database(temp_.path() / "Hoardline");
        ASSERT_TRUE(db) << db.error().full_text();
        app_.engine = build_engine();
        app_.state = std::make_shared<AppStateWrapper>(test_support::signed_out_state(std::move(*db)));
        app_.events = sink_;
        app_.commands = std::make_shared<TaskPool>(4);
        app_.long_operations = std::make_shared<TaskPool>(4);
        app_.blocking = std::make_shared<BlockingPool>();
    }
    void TearDown() override {
        // A set-up that failed part-way made no pools; its own failure is the one to report.
        for (const auto& pool : {app_.commands, app_.long_operations}) {
            if (pool) {
                pool->shutdown();
            }
        }
        // Work the test left running, job reports among it, holds the engine; it ends before the next test sets
        // the environment it reads (setenv beside a getenv on another thread is undefined).
        std::weak_ptr<Engine> engine = app_.engine;
        app_ = AppHandle{};
        test_support::eventually([&] { return engine.expired(); });
    }

    void add(std::string_view name, CommandHandler handler, RecordArgReader record_reader = {}) {
        auto added = registry_->add(name, std::move(handler), std::move(record_reader));
        ASSERT_TRUE(added) << added.error().message();
    }

    Dispatcher dispatcher() const { return Dispatcher(registry_, app_); }

    CommandAnswer call(std::string_view name, std::string args_json) {
        AnswerSlot slot;
        dispatcher().invoke(name, std::move(args_json), slot.reply());
        CommandAnswer answer = slot.wait();
        EXPECT_EQ(slot.count(), 1);
        return answer;
    }

    TempFolder temp_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    AppHandle app_;
    std::shared_ptr<CommandRegistry> registry_ = std::make_shared<CommandRegistry>();
};

} // namespace hoardline::test_support
