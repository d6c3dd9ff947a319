// The command tests' fixture: an engine over a real mail.db, the recording
// platform, the registered AppState, and helpers that dispatch one invocation and
// wait (bounded) for its one answer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "commands/dispatcher.h"
#include "commands/file_choice.h"
#include "commands/service_options.h"
#include "engine/tests/engine_fixture.h"
#include "platform/testing/recording_platform.h"

namespace orvanta::commands::testing {

using namespace std::chrono_literals;

struct Answer {
    bool ok = false;
    Json value;
    // How many times the reply delivered (must be exactly one).
    int deliveries = 0;
};

// One invocation's answer slot.
struct Pending {
    std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
    std::shared_ptr<std::atomic<int>> deliveries = std::make_shared<std::atomic<int>>(0);
    std::future<Answer> future = promise->get_future();
};

class CommandsTest : public mail_core::engine::testing::EngineTest {
  protected:
    // File choices reported by the platform reach the registered engine, as the
    // shell's start-up wires them.
    CommandsTest() { connect_file_choices(platform, app_state); }

    void SetUp() override {
        engine = open_or_die();
        app_state.manage(AppState{engine});
    }

    Invocation invocation(std::string name, std::string args, Pending& pending,
                          std::optional<std::string> window = std::string("main")) {
        Invocation inv;
        inv.name = std::move(name);
        inv.body = JsonBody{std::move(args)};
        inv.window_label = std::move(window);
        inv.webview_label = "main";
        inv.reply =
            Reply([promise = pending.promise, count = pending.deliveries](bool ok, Json value) {
                if (count->fetch_add(1) == 0) promise->set_value(Answer{ok, std::move(value), 1});
            });
        return inv;
    }

    // Dispatches and waits for the answer; fails the test when none comes.
    Answer call(std::string name, std::string args = "{}") {
        Pending pending;
        auto inv = invocation(std::move(name), std::move(args), pending);
        EXPECT_TRUE(dispatch_command(inv, env));
        return wait(pending);
    }

    static Answer wait(Pending& pending) {
        if (pending.future.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        auto answer = pending.future.get();
        answer.deliveries = pending.deliveries->load();
        return answer;
    }

    // The answer's value, failing the test on a rejection.
    Json ok(std::string name, std::string args = "{}") {
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.ok) << name << ": " << answer.value.dump();
        return answer.value;
    }
    std::string rejected(std::string name, std::string args = "{}") {
        auto answer = call(name, std::move(args));
        EXPECT_FALSE(answer.ok) << name << " resolved with " << answer.value.dump();
        return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
    }

    std::shared_ptr<mail_core::engine::Engine> engine;
    AppStateSlot app_state;
    platform::testing::RecordingPlatform platform;
    CommandEnv env{app_state, platform, runtime.get_executor(), offline_services()};
};

}  // namespace orvanta::commands::testing
