/*
 * Checks the way from a command name and a body to exactly one answer. A test builds an invocation
 * tied to a Pending, passes it to dispatch_command and reads the answer from the Pending's future.
 * A false return leaves the reply with the caller, who must answer it; a true return means the
 * reply has been taken over, and errors in the arguments or the state then arrive through it as
 * well. The fixture's ok, rejected and call are used where just the outcome matters.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "commands/command_table.h"
#include "commands_fixture.h"

namespace orvanta::commands::testing {
namespace {

// Looks each table entry up by its own name and expects the address of that same entry, so the
// loop has to bind by reference. If two entries shared a name, the set would come out smaller than
// kCommandCount.
TEST(CommandTable, EveryBuiltHandlerIsATableNameAndLookupIsExact) {
    std::set<std::string_view> names;
    for (const auto& info : kCommands) {
        EXPECT_EQ(find_command(info.name), &info);
        names.insert(info.name);
    }
    EXPECT_EQ(names.size(), kCommandCount);
    // Near misses in case, a trailing space, the empty string and a bare prefix must all find
    // nothing.
    for (const char* name : {"Frontend_log", "frontend_log ", "FRONTEND_LOG", "", "frontend"})
        EXPECT_EQ(find_command(name), nullptr) << name;
}

using DispatcherTest = CommandsTest;

TEST_F(DispatcherTest, NameNotInTheTableIsLeftUnansweredForTheFrameworkToReject) {
    for (std::string name : {"Get_settings", "get_settings ", "no_such_command"}) {
        Pending pending;
        auto inv = invocation(name, "{}", pending);
        EXPECT_FALSE(dispatch_command(inv, env));
        // Untouched: the caller still holds the reply and answers it.
        ASSERT_TRUE(inv.reply.pending());
        // The name must not have been moved out by the failed dispatch, because the caller builds
        // the "not found" text from it.
        EXPECT_EQ(inv.name, name);
        inv.reply.reject(not_found_text(inv.name));
        auto answer = wait(pending);
        EXPECT_EQ(answer.value, "Command " + name + " not found");
    }
}

// The texts are compared whole, since the page receives them as they are. Each names the argument,
// the command and, for a type error, the JSON path with the kind of value found.
TEST_F(DispatcherTest, ArgumentErrorsCarryTheExactTexts) {
    struct Case {
        std::string name, args, error;
    };
    // Keys are matched exactly, so "messageid" counts as a missing messageId. A number such as 1.5
    // is refused for an integer, not rounded.
    const std::vector<Case> cases = {
        {"frontend_log", "{}",
         "invalid args `message` for command `frontend_log`: command frontend_log missing "
         "required key message"},
        {"frontend_log", "{\"message\": 5}",
         "invalid args `message` for command `frontend_log`: invalid type at $.message: expected "
         "a string, found the integer 5"},
        {"set_menu_state", "{\"hasMessage\": null}",
         "invalid args `hasMessage` for command `set_menu_state`: invalid type at $.hasMessage: "
         "expected a boolean, found null"},
        {"set_dock_badge", "{\"count\": 1.5}",
         "invalid args `count` for command `set_dock_badge`: invalid type at $.count: expected "
         "an integer, found the number 1.5"},
        {"set_dock_badge", "{\"count\": \"3\"}",
         "invalid args `count` for command `set_dock_badge`: invalid type at $.count: expected "
         "an integer, found a string"},
        {"get_message", "{\"messageid\": \"x\"}",
         "invalid args `messageId` for command `get_message`: command get_message missing "
         "required key messageId"},
        {"export_message", "{\"messageId\": \"x\", \"format\": \"eml\"}",
         "invalid args `destPath` for command `export_message`: command export_message missing "
         "required key destPath"},
        // A secret's refusal names the key only, never the value sent.
        {"submit_auth_code", "{\"code\": 123456}",
         "invalid args `code` for command `submit_auth_code`: expected a string"},
        {"preview_block", "{\"messageIds\": [], \"scope\": {\"sender\": 1}}",
         "invalid args `scope` for command `preview_block`: unknown variant, expected `address` "
         "or `domain`"},
        // The keys are read in the record's order: the first unreadable one is named.
        {"archive_by_date", "{\"mailbox\": {\"kind\": \"flagged\"}, \"before\": \"x\"}",
         "invalid args `before` for command `archive_by_date`: invalid type at $.before: "
         "expected an integer, found a string"},
    };
    for (const auto& c : cases) {
        auto error = rejected(c.name, c.args);
        EXPECT_EQ(error, c.error) << c.name << " " << c.args;
    }
}

TEST_F(DispatcherTest, ExtraKeysAreIgnoredAndOptionalKeysMayBeAbsentOrNull) {
    ok("frontend_log", R"({"message": "hello", "unused": [1, 2]})");
    // The count may be absent or null with the same result, unlike the required hasMessage above,
    // where null is a type error.
    ok("set_dock_badge", "{}");
    ok("set_dock_badge", R"({"count": null, "other": true})");
    EXPECT_EQ(ok("get_settings", R"({"anything": 1})")["theme"], "system");
}

TEST_F(DispatcherTest, RawBodyWhereJsonWasExpectedFailsEveryKeyedArgument) {
    for (std::string name : {"frontend_log", "get_message"}) {
        Pending pending;
        auto inv = invocation(name, "", pending);
        // Replaces the JSON body with raw bytes after the invocation is built. The command is
        // known, so dispatch still returns true and the complaint comes as the answer.
        inv.body = RawBody{"\x89PNG bytes"};
        ASSERT_TRUE(dispatch_command(inv, env));
        auto answer = wait(pending);
        EXPECT_FALSE(answer.ok);
        // The first required key of each command, which is the one the error has to name.
        const std::string key = name == "frontend_log" ? "message" : "messageId";
        EXPECT_EQ(answer.value, "invalid args `" + key + "` for command `" + name + "`: command " +
                                    name + " expected a value for key " + key +
                                    " but the IPC call used a bytes payload");
    }
}

TEST_F(DispatcherTest, MissingStateRejectsBeforeAnyArgumentIsRead) {
    AppStateSlot empty;
    // Differs from the usual environment in the state slot alone, so the rejection can be traced
    // to the empty slot.
    CommandEnv bare{empty, platform, runtime.get_executor()};
    Pending pending;
    // The body also lacks messageId. Had the arguments been read first, the answer would be the
    // missing key error, so the text received shows which check comes first.
    auto inv = invocation("get_message", "{}", pending);
    ASSERT_TRUE(dispatch_command(inv, bare));
    auto answer = wait(pending);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, missing_state_text("get_message"));
}

TEST_F(DispatcherTest, SyncCommandsAnswerInsideTheCall) {
    for (std::string name : {"frontend_log", "set_menu_state", "clipboard_file_paths"}) {
        Pending pending;
        // One body serves all three commands, because keys a command does not know are ignored.
        auto inv = invocation(name, R"({"message": "m", "hasMessage": true})", pending);
        ASSERT_TRUE(dispatch_command(inv, env));
        // A wait of zero does not give the command time to finish, so the answer has to be there
        // when dispatch returns.
        EXPECT_EQ(pending.future.wait_for(0s), std::future_status::ready) << name;
    }
    EXPECT_EQ(platform.log().menu_states, std::vector<bool>{true});
}

// The commands that read the store never wait for its lock inside the call: the
// call is on the main thread, which must stay free while another task holds it.
TEST_F(DispatcherTest, StoreReadsReturnAtOnceWhileTheStoreIsBusy) {
    // held tells the test that the other thread is inside the store, and release lets that thread
    // leave.
    std::promise<void> held;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::thread holder([&] {
        engine->store->with_connection([&](auto&) {
            held.set_value();
            // Bounded, so that a call that does wait in place ends the test
            // with a failure instead of hanging it.
            released.wait_for(5s);
        });
    });
    // Without this wait the commands could reach the store before the holder does, and the checks
    // below would prove nothing.
    held.get_future().wait();

    const std::vector<std::pair<std::string, std::string>> calls{
        {"get_draft", R"({"draftId": "missing"})"},
        {"count_by_date",
         R"({"mailbox": {"kind": "everything"}, "before": 10, "skipPinned": false})"},
    };
    // Sized in advance, so the Pendings do not move while answers are outstanding.
    std::vector<Pending> pendings(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        auto inv = invocation(calls[i].first, calls[i].second, pendings[i]);
        ASSERT_TRUE(dispatch_command(inv, env));
        // A timeout here means dispatch returned with the answer still open. Had the call waited
        // in place, it would come back after the holder's five seconds with the answer ready.
        EXPECT_EQ(pendings[i].future.wait_for(0s), std::future_status::timeout) << calls[i].first;
    }
    release.set_value();
    // Joined before the checks, since the thread uses promises that live on this stack.
    holder.join();

    auto draft = wait(pendings[0]);
    EXPECT_TRUE(draft.ok) << draft.value.dump();
    EXPECT_TRUE(draft.value.is_null());
    auto count = wait(pendings[1]);
    EXPECT_TRUE(count.ok) << count.value.dump();
    EXPECT_EQ(count.value, (Json{{"count", 0}, {"skippedPinned", 0}}));
}

TEST_F(DispatcherTest, AsyncCommandsDoNotWaitForEachOther) {
    platform.hold_permission = true;
    Pending held;
    auto inv = invocation("request_notification_permission", "{}", held);
    ASSERT_TRUE(dispatch_command(inv, env));
    // While the permission request waits, other asynchronous commands answer,
    // more of them than the runtime has threads.
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(call("get_settings").ok);
    // Shows that the six answers came while the permission request was still open, not after it.
    EXPECT_EQ(held.future.wait_for(0s), std::future_status::timeout);
    platform.release_permission();
    auto answer = wait(held);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, true);
}

TEST_F(DispatcherTest, EveryTableCommandIsAnsweredExactlyOnce) {
    std::vector<std::pair<std::string, Pending>> pendings;
    for (const auto& info : kCommands) {
        // Growing the vector can move earlier Pendings while their commands still run; the
        // delivery count is behind a pointer and survives that.
        pendings.emplace_back(std::string(info.name), Pending{});
        // With an empty object some commands succeed and others reject for a missing key. Either
        // is an answer, so success is not checked here.
        auto inv = invocation(std::string(info.name), "{}", pendings.back().second);
        ASSERT_TRUE(dispatch_command(inv, env)) << info.name;
        // Dispatch must have taken the reply out of the invocation; otherwise the caller could
        // answer a second time.
        EXPECT_FALSE(inv.reply.pending());
    }
    for (auto& [name, pending] : pendings) {
        auto answer = wait(pending);
        EXPECT_EQ(answer.deliveries, 1) << name;
    }
    // A late second answer of any of them would have been counted.
    std::this_thread::sleep_for(50ms);
    for (auto& [name, pending] : pendings) EXPECT_EQ(pending.deliveries->load(), 1) << name;
}

TEST(ReplyTest, AnswersOnceAndRejectsWhenDroppedUnanswered) {
    std::vector<std::pair<bool, Json>> got;
    {
        // The first answer wins and the late reject is dropped. Leaving the scope adds nothing
        // either, because the reply is already answered.
        Reply reply([&](bool ok, Json v) { got.emplace_back(ok, std::move(v)); });
        reply.resolve(1);
        reply.reject("late");
    }
    {
        // Destroying a reply that was not answered rejects it, so a caller is not left waiting.
        Reply dropped([&](bool ok, Json v) { got.emplace_back(ok, std::move(v)); });
    }
    // Exactly two entries: the resolve and the rejection on drop. A third would mean that the late
    // reject or the first destructor got through.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::make_pair(true, Json(1)));
    EXPECT_FALSE(got[1].first);
}

}  // namespace
}  // namespace orvanta::commands::testing
