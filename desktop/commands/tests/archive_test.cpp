// Archiving selected mail and mail of a date range into the account's archive
// folder on Dovecot, counting a range first, and undoing within the window.
#include <gtest/gtest.h>

#include "mail_fixture.h"

namespace orvanta::commands::testing {
namespace {

namespace model = mail_core::model;
namespace store = mail_core::store;

class ArchiveTest : public MailCommandsTest {
  protected:
    ArchiveTest() { real_worker = true; }
    void SetUp() override {
        MailCommandsTest::SetUp();
        // The account's archive folder, on the server and as a sync stores it.
        try {
            server().doveadm({"mailbox", "create", "-u", alice().login, "Archive"});
        } catch (const std::runtime_error&) {
            // Made by an earlier test.
        }
        et::ok(store::upsert_folder(*engine->store,
                                    et::folder("a1", "Archive", model::FolderRole::archive)));
    }

    // A stored-only message of the INBOX (or `folder`) dated `date`.
    std::string put(std::uint32_t uid, std::int64_t date, const std::string& folder = "a1:INBOX") {
        auto m = et::message(folder, "a1", uid);
        m.summary.date = date;
        et::ok(store::upsert_message(*engine->store, m));
        return m.summary.id;
    }
    static std::string range(const std::string& bounds, bool skip_pinned = false) {
        return R"({"mailbox": {"kind": "everything"}, )" + bounds + R"(, "skipPinned": )" +
               (skip_pinned ? "true" : "false") + "}";
    }
};

TEST_F(ArchiveTest, DateRangesAreCheckedAndCounted) {
    for (const char* command : {"count_by_date", "archive_by_date"}) {
        EXPECT_EQ(rejected(command, range(R"("before": null)")), "请选择日期范围");
        EXPECT_EQ(rejected(command, range(R"("after": 50, "before": 50)")),
                  "日期范围不对：开始日期要早于结束日期");
    }
    // Ten messages dated 100 … 109, three of them pinned.
    for (std::uint32_t i = 0; i < 10; ++i) {
        auto m = et::message("a1:INBOX", "a1", i + 1);
        m.summary.date = 100 + i;
        m.summary.pinned = i < 3;
        et::ok(store::upsert_message(*engine->store, m));
    }
    // Never counted: snoozed, already archived, a local placeholder.
    auto snoozed = et::message("a1:INBOX", "a1", 50);
    snoozed.summary.date = 105;
    snoozed.summary.snooze_until = 1;
    et::ok(store::upsert_message(*engine->store, snoozed));
    put(51, 105, "a1:Archive");
    put(2147483648u, 105);

    auto count = [&](const std::string& bounds, bool skip) {
        auto r = ok("count_by_date", range(bounds, skip));
        return std::pair<std::int64_t, std::int64_t>{r["count"], r["skippedPinned"]};
    };
    EXPECT_EQ(count(R"("after": 100, "before": 110)", true),
              (std::pair<std::int64_t, std::int64_t>{7, 3}));
    EXPECT_EQ(count(R"("after": 100, "before": 110)", false),
              (std::pair<std::int64_t, std::int64_t>{10, 0}));
    // after is inclusive, before exclusive; one bound leaves the other side open.
    EXPECT_EQ(count(R"("after": 109)", false).first, 1);
    EXPECT_EQ(count(R"("before": 100)", false).first, 0);
    EXPECT_EQ(count(R"("after": 100, "before": 101)", false).first, 1);
}

TEST_F(ArchiveTest, ArchiveAndUndoWithinAndAfterTheWindow) {
    deliver("arc1");
    deliver("arc2");
    deliver("arc3");
    EXPECT_EQ(rejected("archive", R"({"messageIds": ["nope"]})"), "没有选中邮件");

    auto r = ok("archive", R"({"messageIds": ["m-arc1", "m-arc2"]})");
    EXPECT_EQ(r["moved"], 2);
    ASSERT_TRUE(r["undoToken"].is_string()) << r.dump();
    const std::string token = r["undoToken"];
    EXPECT_EQ(token.size(), 36u);
    EXPECT_EQ(server_uid("INBOX", "arc1"), 0u);
    EXPECT_GT(server_uid("Archive", "arc1"), 0u);

    clock->advance(30'000);
    EXPECT_TRUE(ok("undo_move", R"({"undoToken": ")" + token + "\"}").is_null());
    EXPECT_GT(server_uid("INBOX", "arc1"), 0u);
    EXPECT_GT(server_uid("INBOX", "arc2"), 0u);
    EXPECT_EQ(rejected("undo_move", R"({"undoToken": ")" + token + "\"}"),
              "撤销时间已过，请到「归档」里手动移回");
    EXPECT_EQ(rejected("undo_move", R"({"undoToken": "made-up"})"),
              "撤销时间已过，请到「归档」里手动移回");

    auto late = ok("archive", R"({"messageIds": ["m-arc3"]})");
    EXPECT_EQ(late["moved"], 1);
    clock->advance(61'000);
    EXPECT_EQ(
        rejected("undo_move", R"({"undoToken": ")" + late["undoToken"].get<std::string>() + "\"}"),
        "撤销时间已过，请到「归档」里手动移回");
    EXPECT_GT(server_uid("Archive", "arc3"), 0u);
}

TEST_F(ArchiveTest, ArchiveOfWhatIsArchivedAlreadyMovesNothing) {
    deliver("arc4");
    ok("archive", R"({"messageIds": ["m-arc4"]})");
    // The synchronisation of the archive folder brings the message back there.
    auto m = et::message("a1:Archive", "a1", server_uid("Archive", "arc4"));
    m.summary.id = "m-arc4-archived";
    et::ok(store::upsert_message(*engine->store, m));
    auto r = ok("archive", R"({"messageIds": ["m-arc4-archived"]})");
    EXPECT_TRUE(r["undoToken"].is_null());
    EXPECT_EQ(r["moved"], 0);
}

TEST_F(ArchiveTest, ArchiveByDateMovesTheRange) {
    auto old_mail = deliver("byd1");
    auto new_mail = deliver("byd2");
    auto r = ok("archive_by_date", range(R"("before": )" + std::to_string(new_mail.summary.date)));
    EXPECT_EQ(r["moved"], 1);
    EXPECT_GT(server_uid("Archive", "byd1"), 0u);
    EXPECT_GT(server_uid("INBOX", "byd2"), 0u);
    EXPECT_FALSE(*store::load_message(*engine->store, old_mail.summary.id));
    // Nothing left in the range.
    auto none =
        ok("archive_by_date", range(R"("before": )" + std::to_string(new_mail.summary.date)));
    EXPECT_TRUE(none["undoToken"].is_null());
    EXPECT_EQ(none["moved"], 0);
}

TEST_F(ArchiveTest, ArchiveByDateGoesOnPastAnAccountItCannotReach) {
    // a2's server refuses connections.
    auto a2 = et::account("a2");
    a2.imap = {"127.0.0.1", 1, model::Security::tls};
    et::ok(store::upsert_account(*engine->store, a2));
    et::ok(secrets->set_password("a2", "pw"));
    et::ok(
        store::upsert_folder(*engine->store, et::folder("a2", "INBOX", model::FolderRole::inbox)));
    auto unreachable = et::message("a2:INBOX", "a2", 1);
    unreachable.summary.date = 10;
    et::ok(store::upsert_message(*engine->store, unreachable));

    // Only a2 in the range: its failure is the answer.
    const auto failure = rejected("archive_by_date", range(R"("before": 11)"));
    EXPECT_FALSE(failure.empty());
    EXPECT_EQ(sink->of<mail_core::engine::EngineEvent::OpFailed>().size(), 1u);

    // With a1's mail too, a1 is archived and a2's failure is only reported.
    auto mine = deliver("byd3");
    auto r = ok("archive_by_date", range(R"("before": )" + std::to_string(mine.summary.date + 1)));
    EXPECT_EQ(r["moved"], 1);
    EXPECT_GT(server_uid("Archive", "byd3"), 0u);
    // Each report keeps the kind of its failure: the server could not be reached.
    const mail_core::engine::EngineEvent::OpFailed reported{failure,
                                                            mail_core::ErrorKind::unreachable};
    EXPECT_EQ(sink->of<mail_core::engine::EngineEvent::OpFailed>(),
              (std::vector<mail_core::engine::EngineEvent::OpFailed>{reported, reported}));
    EXPECT_TRUE(*store::load_message(*engine->store, unreachable.summary.id));
}

}  // namespace
}  // namespace orvanta::commands::testing
