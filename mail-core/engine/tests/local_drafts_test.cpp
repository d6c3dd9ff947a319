// Local drafts shown as messages, their deletion, and the small folder services.
#include "engine/drafts/local_drafts.h"

#include "engine/tests/engine_fixture.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "text/files.h"

namespace mail_core::engine::testing {
namespace {

// Checks how a local draft is turned into a message summary and a detail, how deleting one is
// announced, and how folder ids are read. SetUp opens the engine first and then stores two
// accounts, of which only a gets a drafts folder, so that the tests can set a stored folder
// against a missing one. Summary and detail are built from a draft passed in directly, while the
// deletion test first writes its drafts to the store and then reads the events gathered by the
// sink.
class LocalDraftTest : public EngineTest {
  protected:
    void SetUp() override {
        engine = open_or_die();
        ok(store::upsert_account(*engine->store, account("a")));
        ok(store::upsert_account(*engine->store, account("b")));
        ok(store::upsert_folder(*engine->store, folder("a", "Drafts", model::FolderRole::drafts)));
    }
    std::shared_ptr<Engine> engine;
};

TEST_F(LocalDraftTest, SummaryOfADraft) {
    auto d = draft("a", "Plan");
    d.html = "<p>From the <b>html</b></p>";
    d.attachments = {{"/tmp/x.pdf", "x.pdf", 10}};
    auto s = local_draft_summary(*engine, "d1", d, 42);
    ok(s);
    EXPECT_EQ(s->id, "local:d1");
    EXPECT_EQ(s->thread_id, "local:d1");
    EXPECT_EQ(s->folder_id, "a:Drafts");
    EXPECT_EQ(s->from, (model::Address{"User a", "a@example.com"}));
    EXPECT_EQ(s->date, 42);
    // With no text in the draft the preview is made from the HTML without its tags, and the b
    // element leaves no gap.
    EXPECT_EQ(s->snippet, "From the html");
    EXPECT_TRUE(s->seen);
    EXPECT_TRUE(s->has_attachments);
    EXPECT_EQ(s->thread_count, 1);

    d.text = "the text wins";
    EXPECT_EQ(local_draft_summary(*engine, "d1", d, 42)->snippet, "the text wins");
    // No drafts folder: the fallback id.
    EXPECT_EQ(local_draft_summary(*engine, "d2", draft("b"), 1)->folder_id, "b:Drafts");
    auto missing = local_draft_summary(*engine, "d3", draft("zz"), 1);
    // Stops the test on an unexpected success, because error() below needs a failed result.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "账号不存在");
}

TEST_F(LocalDraftTest, DetailCleansTheHtmlAndListsAttachments) {
    auto d = draft("a");
    d.html =
        "<p>Reply</p><blockquote>quoted <script>alert(1)</script>"
        "<img src=\"https://tracker.example/p.gif\"><a href=\"javascript:x()\">l</a></blockquote>";
    d.bcc = {{std::nullopt, "bcc@example.org"}};
    d.in_reply_to = "orig@example.org";
    d.references = {"orig@example.org"};
    d.attachments = {{"/tmp/a.png", "a.png", 1}, {"/tmp/b.pdf", "b.pdf", 2}};
    auto detail = local_draft_detail(*engine, "d1", d);
    ok(detail);
    ASSERT_TRUE(detail->html.has_value());
    EXPECT_EQ(detail->html->find("script"), std::string::npos) << *detail->html;
    EXPECT_EQ(detail->html->find("tracker.example"), std::string::npos) << *detail->html;
    EXPECT_EQ(detail->html->find("javascript"), std::string::npos) << *detail->html;
    EXPECT_NE(detail->html->find("Reply"), std::string::npos);
    // The flag must reflect the HTML as it was before cleaning, since the cleaned HTML no longer
    // holds the image's address.
    EXPECT_TRUE(detail->has_remote_images);
    // No date is passed in, unlike for the summary, so the engine's clock gives it.
    EXPECT_EQ(detail->summary.date, clock->now_millis());
    EXPECT_EQ(detail->message_id_header, "d1@orvanta.draft");
    EXPECT_EQ(detail->bcc, d.bcc);
    EXPECT_EQ(detail->in_reply_to, d.in_reply_to);
    EXPECT_TRUE(detail->reply_to.empty());
    ASSERT_EQ(detail->attachments.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        // The id is the position in the draft's list, counted from 0: b.pdf becomes local-att-1.
        // The type is the generic one whatever the file name's ending.
        EXPECT_EQ(detail->attachments[i].id, "local-att-" + std::to_string(i));
        EXPECT_EQ(detail->attachments[i].mime_type, "application/octet-stream");
        EXPECT_FALSE(detail->attachments[i].is_inline);
    }
    EXPECT_EQ(detail->attachments[1].filename, "b.pdf");
    EXPECT_EQ(detail->attachments[1].size, 2);
}

TEST_F(LocalDraftTest, DeletingADraftAnnouncesItsDraftsFolder) {
    auto& db = *engine->store;
    ok(store::upsert_draft(db, "da", "a", draft("a"), std::nullopt, std::nullopt, 1));
    ok(store::upsert_draft(db, "db", "b", draft("b"), std::nullopt, std::nullopt, 1));
    ok(delete_local_draft(*engine, "da"));
    ok(delete_local_draft(*engine, "db"));       // no drafts folder: no event
    ok(delete_local_draft(*engine, "missing"));  // no draft: no event
    // Comparing the whole list also proves that the other two deletions added nothing.
    EXPECT_EQ(sink->of<EngineEvent::Changed>(),
              (std::vector<EngineEvent::Changed>{{"a", {"a:Drafts"}}}));
    auto gone = store::load_draft(db, "db");
    // Loading an absent draft succeeds with an empty optional, so this rules out a store error
    // before the next line shows that the draft is gone.
    ok(gone);
    EXPECT_FALSE(gone->has_value());
}

TEST_F(LocalDraftTest, FolderServices) {
    EXPECT_EQ(model::folder_path_of_id("a", "a:INBOX"), "INBOX");
    EXPECT_EQ(model::folder_path_of_id("a", "a:Parent/Child:x"), "Parent/Child:x");
    // The account id counts as a prefix only together with its colon. An id of another account
    // comes back whole, not cut or empty.
    EXPECT_EQ(model::folder_path_of_id("a", "ab:INBOX"), "ab:INBOX");
    EXPECT_EQ(model::folder_path_of_id("a", "b:INBOX"), "b:INBOX");
    EXPECT_EQ(folder_role(*engine, "a:Drafts"), model::FolderRole::drafts);
    EXPECT_EQ(folder_role(*engine, "a:Nothing"), model::FolderRole::other);
    EXPECT_EQ(drafts_folder_id(*engine, "a"), "a:Drafts");
    // Empty here, although a draft's summary falls back to "b:Drafts" for the same account.
    EXPECT_EQ(drafts_folder_id(*engine, "b"), std::nullopt);
    const auto file = text::file_error(std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(file, "文件读写失败：Permission denied");
    EXPECT_EQ(file.kind, ErrorKind::file);
}

}  // namespace
}  // namespace mail_core::engine::testing
