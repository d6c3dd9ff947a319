/*
 * Checks what list_messages returns for conversations, single messages, unread filters, searches
 * and local drafts, and what mark_all_read changes. The setup stores one account with four inbox
 * messages, and the tests call the commands with JSON text and compare the JSON that comes back.
 * Expected totals and positions depend on those four rows, so a change to the setup shifts the
 * numbers in several tests. Marking as read is followed further, through the store and the emitted
 * events to the job handed to the recording worker.
 */
#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/folders.h"
#include "store/message_store.h"

namespace orvanta::commands::testing {
namespace {

namespace model = mail_core::model;
namespace store = mail_core::store;
namespace et = mail_core::engine::testing;
using mail_core::engine::EngineEvent;

class ListTest : public CommandsTest {
  protected:
    void SetUp() override {
        CommandsTest::SetUp();
        auto& st = *engine->store;
        et::ok(store::upsert_account(st, et::account("a1")));
        et::ok(store::upsert_folder(st, et::folder("a1", "INBOX", model::FolderRole::inbox)));
        et::ok(store::upsert_folder(st, et::folder("a1", "Drafts", model::FolderRole::drafts)));
        // One conversation of three: the newest read, an older one unread.
        for (std::uint32_t uid : {1u, 2u, 3u}) {
            auto m = et::message("a1:INBOX", "a1", uid);
            // A shared thread id makes messages 1 to 3 one conversation. Message 2 is the only
            // unread one in the setup.
            m.summary.thread_id = "a1|thread";
            m.summary.seen = uid != 2;
            et::ok(store::upsert_message(st, m));
        }
        // Keeps its own thread id, so it forms a conversation of one, and its early date puts it
        // last in the list.
        auto other = et::message("a1:INBOX", "a1", 4);
        other.summary.date = 500;  // oldest
        et::ok(store::upsert_message(st, other));
    }

    // The mailbox is raw JSON, not a quoted string. The extra text lands inside the query object
    // after the last field, so it has to begin with a comma.
    Json list(const std::string& mailbox, bool threaded, std::string extra = "") {
        return ok("list_messages", R"({"query": {"mailbox": )" + mailbox +
                                       R"(, "offset": 0, "limit": 50, "threaded": )" +
                                       (threaded ? "true" : "false") + extra + "}}");
    }

    // The subject and the recipient's name are what the draft searches below look at, and updated
    // decides the order in the view.
    void add_draft(const std::string& id, std::string subject, std::string to_name,
                   std::int64_t updated) {
        auto d = et::draft("a1", std::move(subject));
        d.to = {{std::move(to_name), "someone@example.org"}};
        et::ok(
            store::upsert_draft(*engine->store, id, "a1", d, std::nullopt, std::nullopt, updated));
    }
};

const std::string kInbox = R"({"kind": "role", "role": "inbox"})";
const std::string kDrafts = R"({"kind": "role", "role": "drafts", "accountId": "a1"})";

TEST_F(ListTest, ThreadedAndFlatPages) {
    // Four messages form two conversations, so the total is 2. A conversation shows its newest
    // message, 3, but counts as unread as soon as one of its messages is, here message 2.
    auto threaded = list(kInbox, true);
    EXPECT_EQ(threaded["total"], 2);
    ASSERT_EQ(threaded["items"].size(), 2u);
    EXPECT_EQ(threaded["items"][0]["id"], "a1:INBOX|3");
    EXPECT_EQ(threaded["items"][0]["seen"], false);
    EXPECT_EQ(threaded["items"][0]["threadCount"], 3);

    // Without threading each row has its own seen state, so message 3 is read and message 2 below
    // it is not. threadCount still gives the size of the whole conversation.
    auto flat = list(kInbox, false);
    EXPECT_EQ(flat["total"], 4);
    ASSERT_EQ(flat["items"].size(), 4u);
    EXPECT_EQ(flat["items"][0]["seen"], true);
    EXPECT_EQ(flat["items"][1]["seen"], false);
    EXPECT_EQ(flat["items"][1]["threadCount"], 3);
    EXPECT_EQ(flat["items"][3]["threadCount"], 1);
    EXPECT_EQ(flat["items"][0].begin().key(), "id");
    // A field without a value is left out of the row, not written as null.
    EXPECT_FALSE(flat["items"][0].contains("snoozeUntil"));

    // The filter applies before the grouping: message 2 is the only one left in its conversation,
    // so it becomes the row shown and the count drops from 3 to 1.
    auto unread = list(kInbox, true, R"(, "unreadOnly": true)");
    EXPECT_EQ(unread["total"], 1);
    EXPECT_EQ(unread["items"][0]["id"], "a1:INBOX|2");
    EXPECT_EQ(unread["items"][0]["threadCount"], 1);

    EXPECT_EQ(list(R"({"kind": "scheduled"})", true), Json::parse(R"({"items":[],"total":0})"));
    EXPECT_EQ(list(kInbox, false, R"(, "search": "Subject 2")")["total"], 1);
    // The array form: mailbox, search, unreadOnly, offset, limit, threaded.
    auto positional =
        ok("list_messages", R"({"query": [)" + kInbox + R"(, null, false, 0, 50, true]})");
    // Both argument forms must give the same page, so fields have to keep their place in the
    // array.
    EXPECT_EQ(positional, threaded);
}

TEST_F(ListTest, QueryArgumentErrors) {
    // unreadOnly may be left out, as other tests do, but an explicit null is an error.
    auto error = rejected("list_messages", R"({"query": {"mailbox": {"kind": "role", "role":
        "inbox"}, "offset": 0, "limit": 50, "threaded": true, "unreadOnly": null}})");
    EXPECT_TRUE(error.starts_with("invalid args `query` for command `list_messages`: ")) << error;
    error = rejected("list_messages", R"({"query": {"mailbox": {"kind": "role", "role":
        "inbox"}, "limit": 50, "threaded": true}})");
    EXPECT_NE(error.find("missing field `offset`"), std::string::npos) << error;
    // A mailbox kind that is not known fails while the argument is read, so the error names the
    // query argument.
    error = rejected("list_messages", R"({"query": {"mailbox": {"kind": "nowhere"},
        "offset": 0, "limit": 50, "threaded": true}})");
    EXPECT_TRUE(error.starts_with("invalid args `query`")) << error;
}

TEST_F(ListTest, DraftsViewListsLocalDraftsWithPlainSubstringSearch) {
    add_draft("d1", "Weekly report", "Bob", 3000);
    add_draft("d2", "Lunch", "Jane Reporter", 2000);
    add_draft("d3", "Other", "Carol", 1000);

    auto all = list(kDrafts, true);
    EXPECT_EQ(all["total"], 3);
    ASSERT_EQ(all["items"].size(), 3u);
    EXPECT_EQ(all["items"][0]["id"], "local:d1");  // newest save first
    EXPECT_EQ(all["items"][0]["folderId"], "a1:Drafts");

    // The search text is trimmed and letter case is ignored. "report" is found in the subject
    // "Weekly report" and inside the recipient name "Jane Reporter", which gives two hits.
    auto found = list(kDrafts, true, R"(, "search": "  Report ")");
    EXPECT_EQ(found["total"], 2);
    EXPECT_EQ(found["items"][1]["id"], "local:d2");
    // Drafts know no search operators: "from:bob" is looked for as plain text, and no draft
    // contains it.
    EXPECT_EQ(list(kDrafts, true, R"(, "search": "from:bob")")["total"], 0);
    // Drafts never count as unread, so the filter leaves nothing.
    EXPECT_EQ(list(kDrafts, true, R"(, "unreadOnly": true)")["total"], 0);
    // A folder with the drafts role is the same view.
    EXPECT_EQ(list(R"({"kind": "folder", "folderId": "a1:Drafts"})", false)["total"], 3);

    // An offset past the end gives no items, but the total still reports all three drafts.
    auto page = ok("list_messages", R"({"query": {"mailbox": )" + kDrafts +
                                        R"(, "offset": 60, "limit": 50, "threaded": true}})");
    EXPECT_EQ(page, Json::parse(R"({"items":[],"total":3})"));
    page = ok("list_messages", R"({"query": {"mailbox": )" + kDrafts +
                                   R"(, "offset": 1, "limit": 1, "threaded": true}})");
    ASSERT_EQ(page["items"].size(), 1u);
    EXPECT_EQ(page["items"][0]["id"], "local:d2");
    // The two views treat a limit of -1 differently. Drafts return no rows, while the inbox query
    // further down returns everything after the offset: four messages less one gives three.
    page = ok("list_messages", R"({"query": {"mailbox": )" + kDrafts +
                                   R"(, "offset": 0, "limit": -1, "threaded": true}})");
    EXPECT_EQ(page["items"].size(), 0u);
    page = ok("list_messages", R"({"query": {"mailbox": )" + kInbox +
                                   R"(, "offset": 1, "limit": -1, "threaded": false}})");
    EXPECT_EQ(page["items"].size(), 3u);
}

TEST_F(ListTest, MarkAllReadMarksTheViewAndQueuesTheFlagChange) {
    // A second unread message whose subject does not match the search, to show that the command
    // marks only what the view contains.
    auto other = et::message("a1:INBOX", "a1", 5);
    other.summary.seen = false;
    other.summary.subject = "Unrelated";
    et::ok(store::upsert_message(*engine->store, other));

    // The answer is the number of messages that changed. Of the two unread ones, 2 and 5, only
    // message 2 matches the search.
    EXPECT_EQ(ok("mark_all_read", R"({"mailbox": )" + kInbox + R"(, "search": "Subject 2"})"), 1);
    auto m2 = store::load_message(*engine->store, "a1:INBOX|2");
    ASSERT_TRUE(m2 && *m2);
    EXPECT_TRUE((*m2)->summary.seen);
    auto m5 = store::load_message(*engine->store, "a1:INBOX|5");
    EXPECT_FALSE((*m5)->summary.seen);
    EXPECT_EQ(sink->of<EngineEvent::Changed>(),
              (std::vector<EngineEvent::Changed>{{"a1", {"a1:INBOX"}}}));
    ASSERT_TRUE(hooks->wait_until([&] { return hooks->jobs.size() == 1; }));
    {
        // The lock is held for as long as the reference into the job list is used, since the list
        // could otherwise change underneath it.
        std::lock_guard lock(hooks->mutex);
        const auto& job = hooks->jobs[0];
        ASSERT_EQ(job.messages.size(), 1u);
        EXPECT_EQ(job.messages[0].uid, 2u);
        EXPECT_EQ(std::get<mail_core::engine::RemoteOp::Flag>(job.op.value),
                  (mail_core::engine::RemoteOp::Flag{true, "\\Seen"}));
        EXPECT_FALSE(job.job_id.has_value());
    }

    // Everything left is read after the next call; a view with nothing unread answers 0
    // and emits nothing.
    EXPECT_EQ(ok("mark_all_read", R"({"mailbox": )" + kInbox + "}"), 1);
    // Taken after the second call, so that any event from the third one would raise the count. A
    // null search there means the same as no search.
    const auto events = sink->events().size();
    EXPECT_EQ(ok("mark_all_read", R"({"mailbox": )" + kInbox + R"(, "search": null})"), 0);
    EXPECT_EQ(sink->events().size(), events);
}

}  // namespace
}  // namespace orvanta::commands::testing
