/*
 * Exercises the stored outbox at three levels: the JSON text of one item, the state changes of one
 * row, and the operations that list or fail several rows at once. The store tests put rows in
 * through upsert_outbox_item or raw SQL, call one operation, and then read the table with row_of
 * or a count instead of relying on the returned value alone. A row holds status and send_at both
 * as columns and inside its JSON data, and several checks compare the two copies. Store tests open
 * their own temporary directory, so no rows carry over from one test to the next.
 */
#include "store/outbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/tests/test_util.h"

namespace mail_core::store {
namespace {

using testing::TempDir;

model::Draft sample_draft(std::string account = "acc") {
    model::Draft d;
    d.account_id = std::move(account);
    d.to = {model::Address{"Bo", "bo@example.com"}};
    d.subject = "Hello";
    d.html = "<p>Hi</p>";
    return d;
}

// The error text is set for failed items only, so a retry has something to clear. The default
// send_at of 1000 differs from the retry time of 5000 used below, which makes a changed time
// visible.
model::OutboxItem sample_item(std::string id, model::OutboxStatus status,
                              std::int64_t send_at = 1000) {
    model::OutboxItem item;
    item.id = std::move(id);
    item.draft = sample_draft();
    item.send_at = send_at;
    item.status = status;
    if (status == model::OutboxStatus::failed) item.error = "SMTP 错误";
    return item;
}

// Keeps the two columns next to the item decoded from the data column, so a test can catch an
// update that changed one copy and not the other.
struct Row {
    std::string status;
    std::int64_t send_at;
    model::OutboxItem item;
};

// Queries the table directly instead of going through load_outbox_item, because the columns have
// to be seen separately from the JSON. No matching row gives nullopt, which the tests read as
// deleted or never stored.
std::optional<Row> row_of(Store& store, const std::string& id) {
    return store.with_connection([&](sql::Connection& c) -> std::optional<Row> {
        // The column order matters: the reader below takes status from 0, send_at from 1 and the
        // JSON from 2.
        auto stmt = sql::prepare(c, "SELECT status, send_at, data FROM outbox WHERE id = ?1", id);
        auto row = sql::first_row(*stmt, [](sql::Statement& s) -> Result<Row> {
            auto item = model::decode_outbox_item(*s.column_text(2));
            if (!item) return fail(item.error());
            return Row{*s.column_text(0), *s.column_int64(1), *item};
        });
        EXPECT_TRUE(row) << row.error();
        return *row;
    });
}

TEST(OutboxJsonTest, ExactTextAndReading) {
    auto item = sample_item("o1", model::OutboxStatus::pending, 42);
    item.draft.id = "d1";
    // Compares the whole text, so key order counts as well. Unset draft fields such as text and
    // inReplyTo are written as null, while an item without an error has no error key.
    EXPECT_EQ(*model::encode_outbox_item(item),
              R"({"id":"o1","draft":{"id":"d1","accountId":"acc","to":[{"name":"Bo","email":)"
              R"("bo@example.com"}],"cc":[],"bcc":[],"subject":"Hello","html":"<p>Hi</p>",)"
              R"("text":null,"attachments":[],"inReplyTo":null,"references":[],)"
              R"("replyToMessageId":null,"forwardAttachmentsFrom":null},"sendAt":42,)"
              R"("status":"pending"})");
    item.status = model::OutboxStatus::failed;
    item.error = "x";
    EXPECT_TRUE(model::encode_outbox_item(item)->ends_with(R"("status":"failed","error":"x"})"));

    const std::string draft = R"({"accountId":"a"})";
    // The keys come in reverse order and error is null: order must not matter on reading, and null
    // must read as no error. Encoding the result again then drops the key.
    auto with_null_error = model::decode_outbox_item(
        R"({"error":null,"status":"sending","sendAt":5,"draft":)" + draft + R"(,"id":"o"})");
    ASSERT_TRUE(with_null_error) << with_null_error.error();
    EXPECT_EQ(with_null_error->error, std::nullopt);
    EXPECT_EQ(with_null_error->status, model::OutboxStatus::sending);
    EXPECT_FALSE(model::encode_outbox_item(*with_null_error)->contains("error"));

    // error_part is a piece of text the error must contain. The empty string of the last case is
    // contained in any text, so that case checks only that decoding fails.
    struct Case {
        std::string text;
        std::string error_part;
    };
    // Status names are case-sensitive, sendAt must be a whole number, a repeated key is refused
    // instead of one value winning, and text after the closing brace is an error.
    const Case failures[] = {
        {R"({"id":"o","draft":)" + draft + R"(,"sendAt":5,"status":"Pending"})", "Pending"},
        {R"({"id":"o","draft":)" + draft + R"(,"sendAt":5,"status":"queued"})", "queued"},
        {R"({"id":"o","draft":)" + draft + R"(,"sendAt":5})", "status"},
        {R"({"id":"o","draft":)" + draft + R"(,"sendAt":5.5,"status":"sent"})", "sendAt"},
        {R"({"id":"o","id":"p","draft":)" + draft + R"(,"sendAt":5,"status":"sent"})", "id"},
        {R"({"id":"o","draft":)" + draft + R"(,"sendAt":5,"status":"sent"} x)", ""},
    };
    for (const auto& c : failures) {
        auto r = model::decode_outbox_item(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_TRUE(r.error().text.contains(c.error_part)) << r.error();
    }
}

// The trace message prints the operation as a number: 0 is claim, 1 is retry, 2 is cancel.
enum class Op { claim, retry, cancel };

// Every transition of the outbox: the stored state (none = no row), the
// operation, its result, and the row afterwards (none = deleted).
TEST(OutboxStateTest, TransitionTable) {
    constexpr std::int64_t kNow = 5000;
    struct Case {
        std::optional<model::OutboxStatus> stored;
        Op op;
        bool result;
        std::optional<std::string> row_status;  // none: no row afterwards
    };
    // Twelve cases: pending, sending, failed and no row, each against the three operations. Only
    // four succeed: claim from pending, retry from failed, and cancel from pending or failed. A
    // sending row refuses all three.
    const Case cases[] = {
        {model::OutboxStatus::pending, Op::claim, true, "sending"},
        {model::OutboxStatus::pending, Op::retry, false, "pending"},
        {model::OutboxStatus::pending, Op::cancel, true, std::nullopt},
        {model::OutboxStatus::sending, Op::claim, false, "sending"},
        {model::OutboxStatus::sending, Op::retry, false, "sending"},
        {model::OutboxStatus::sending, Op::cancel, false, "sending"},
        {model::OutboxStatus::failed, Op::claim, false, "failed"},
        {model::OutboxStatus::failed, Op::retry, true, "pending"},
        {model::OutboxStatus::failed, Op::cancel, true, std::nullopt},
        {std::nullopt, Op::claim, false, std::nullopt},
        {std::nullopt, Op::retry, false, std::nullopt},
        {std::nullopt, Op::cancel, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "stored " << (c.stored ? model::json::enum_text(*c.stored) : "none")
                     << ", op " << static_cast<int>(c.op));
        TempDir dir;
        auto store = testing::open_or_die(dir.path());
        // With no stored state the item is still built, as pending, but not written. Claim and
        // retry then receive an item whose id is not in the table and have to report false.
        auto item = sample_item("o1", c.stored.value_or(model::OutboxStatus::pending));
        if (c.stored) {
            ASSERT_TRUE(upsert_outbox_item(*store, "acc", item));
        }
        // Taken before the operation so that a refused one can be shown to leave the item as it
        // was.
        auto before = row_of(*store, "o1");

        Result<bool> r = false;
        switch (c.op) {
            case Op::claim:
                r = claim_outbox_item(*store, item);
                break;
            case Op::retry:
                r = retry_outbox_item(*store, item, kNow);
                break;
            case Op::cancel:
                r = cancel_outbox_item(*store, "o1");
                break;
        }
        // A refused transition is a successful Result holding false. An error here would mean that
        // the operation itself failed, so the two are checked separately.
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.result);

        auto after = row_of(*store, "o1");
        // Must stop the test on a mismatch, because the lines below dereference both values once a
        // row is known to exist.
        ASSERT_EQ(after.has_value(), c.row_status.has_value());
        if (!after) continue;
        EXPECT_EQ(after->status, *c.row_status);
        EXPECT_EQ(model::json::enum_text(after->item.status), *c.row_status);
        // The columns and the JSON have to change together. After a retry both copies of send_at
        // must read 5000; if only the column moved, the JSON would still say 1000.
        EXPECT_EQ(after->send_at, after->item.send_at);
        if (!c.result) {
            EXPECT_EQ(after->item, before->item);  // unchanged
        } else if (c.op == Op::retry) {
            // A retry moves the failed item from send_at 1000 to the given time 5000 and clears
            // its error, but leaves the draft as it was.
            EXPECT_EQ(after->send_at, kNow);
            EXPECT_EQ(after->item.error, std::nullopt);
            EXPECT_EQ(after->item.draft, item.draft);
        }
    }
}

TEST(OutboxStateTest, SecondClaimLoses) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    auto item = sample_item("o1", model::OutboxStatus::pending);
    ASSERT_TRUE(upsert_outbox_item(*store, "acc", item));
    EXPECT_TRUE(*claim_outbox_item(*store, item));
    // The same item, built as pending, is passed again. The refusal therefore has to come from the
    // stored row, which is already sending.
    EXPECT_FALSE(*claim_outbox_item(*store, item));
    // A failed send is stored back over the claimed row.
    item.status = model::OutboxStatus::failed;
    item.error = "boom";
    ASSERT_TRUE(upsert_outbox_item(*store, "acc", item));
    EXPECT_EQ(row_of(*store, "o1")->status, "failed");
    ASSERT_TRUE(delete_outbox_item(*store, "o1"));
    // Loading an id that no longer exists is a success holding nullopt, not an error; value()
    // would throw on an error.
    EXPECT_EQ(load_outbox_item(*store, "o1").value(), std::nullopt);
}

// Two connections, as the worker of two programs would have them, claim the
// same items at the same moment: each item is claimed exactly once.
TEST(OutboxStateTest, TwoConnectionsRaceToClaim) {
    TempDir dir;
    // Both stores are opened on the same directory, so a claim made through one must be seen by
    // the other.
    auto first = testing::open_or_die(dir.path());
    auto second = open_store(dir.path(), StoreTimings{std::chrono::milliseconds(5000)});
    ASSERT_TRUE(second) << second.error();
    constexpr int kItems = 20;
    for (int i = 0; i < kItems; ++i) {
        ASSERT_TRUE(upsert_outbox_item(
            *first, "acc", sample_item("o" + std::to_string(i), model::OutboxStatus::pending)));
    }
    // Atomic because both threads may add to a counter in the same round.
    std::atomic<int> wins{0};
    std::atomic<int> errors{0};
    for (int i = 0; i < kItems; ++i) {
        auto item = sample_item("o" + std::to_string(i), model::OutboxStatus::pending);
        // Holds both threads until the second one exists, so the claims start as close together as
        // possible. The flag and the item are captured by reference, so both threads must be
        // joined before the round ends.
        std::atomic<bool> go{false};
        auto claim = [&](Store& s) {
            while (!go.load()) std::this_thread::yield();
            auto r = claim_outbox_item(s, item);
            if (!r)
                ++errors;
            else if (*r)
                ++wins;
        };
        // std::thread copies its arguments, so std::ref is needed to hand over the store itself.
        std::thread a(claim, std::ref(*first));
        std::thread b(claim, std::ref(**second));
        go = true;
        a.join();
        b.join();
    }
    // Losing the race must show up as false, not as an error. Twenty items give forty calls, of
    // which exactly twenty may win, and the table must then hold twenty sending rows.
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(wins.load(), kItems);
    EXPECT_EQ(testing::store_count(*first, "SELECT COUNT(*) FROM outbox WHERE status = 'sending'"),
              kItems);
}

TEST(OutboxTest, UnsentListAndInterruptedSends) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    // A store with nothing to fail returns an empty list, not an error.
    EXPECT_TRUE(fail_interrupted_sends(*store)->empty());
    ASSERT_TRUE(
        upsert_outbox_item(*store, "acc", sample_item("late", model::OutboxStatus::pending, 300)));
    ASSERT_TRUE(
        upsert_outbox_item(*store, "acc", sample_item("s1", model::OutboxStatus::sending, 100)));
    ASSERT_TRUE(
        upsert_outbox_item(*store, "acc", sample_item("f", model::OutboxStatus::failed, 200)));
    ASSERT_TRUE(
        upsert_outbox_item(*store, "acc", sample_item("s2", model::OutboxStatus::sending, 400)));

    // Items of all three states are listed by send_at: 100, 200, 300, 400. They were inserted as
    // 300, 100, 200, 400, so neither insertion order nor id order would pass.
    auto unsent = load_unsent_outbox(*store);
    ASSERT_TRUE(unsent) << unsent.error();
    std::vector<std::string> ids;
    for (const auto& i : *unsent) ids.push_back(i.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"s1", "f", "late", "s2"}));

    // Only s1 and s2 are sending, so two items come back. Each returned item must equal its stored
    // JSON, with the new status and error in both.
    auto failed = fail_interrupted_sends(*store);
    ASSERT_TRUE(failed) << failed.error();
    ASSERT_EQ(failed->size(), 2u);
    for (const auto& item : *failed) {
        EXPECT_EQ(item.status, model::OutboxStatus::failed);
        EXPECT_EQ(item.error, std::string(kInterruptedSendError));
        auto row = row_of(*store, item.id);
        EXPECT_EQ(row->status, "failed");
        EXPECT_EQ(row->item, item);
    }
    // Failing an interrupted send keeps its original time. The three failed rows counted next are
    // s1, s2 and f, which had failed before; late stays pending.
    EXPECT_EQ(row_of(*store, "s1")->send_at, 100);
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM outbox WHERE status = 'failed'"),
              3);
}

TEST(OutboxTest, UndecodableRowFailsTheWholeList) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    ASSERT_TRUE(upsert_outbox_item(*store, "acc", sample_item("ok", model::OutboxStatus::pending)));
    // Raw SQL gets past the encoder and stores JSON with an id but no draft. The status column
    // says sending, so fail_interrupted_sends has to read this row too.
    testing::store_exec(*store,
                        R"(INSERT INTO outbox VALUES('bad', 'acc', 1, 'sending', '{"id":"bad"}'))");
    auto list = load_unsent_outbox(*store);
    // One unreadable row fails the list instead of being left out, even though the other row is
    // good. The error carries the database prefix and names the missing field.
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().text.starts_with("本地数据库错误：")) << list.error();
    EXPECT_TRUE(list.error().text.contains("draft")) << list.error();
    auto interrupted = fail_interrupted_sends(*store);
    ASSERT_FALSE(interrupted);
    EXPECT_TRUE(interrupted.error().text.starts_with("本地数据库错误：")) << interrupted.error();
    // Loading by id decodes just the requested row, so the good item can still be reached.
    EXPECT_TRUE(load_outbox_item(*store, "ok").value().has_value());
}

}  // namespace
}  // namespace mail_core::store
