/*
 * Checks how drafts turn into JSON and back, then how they are kept in the store. The JSON tests
 * pin the exact text, because the store tests rely on that form being read back from a row. The
 * store tests each open a store in a directory of their own, save drafts through upsert_draft and
 * compare what the load calls return. Rows that upsert_draft would not write are put in with raw
 * SQL, to show what a read does with them.
 */
#include "store/drafts.h"

#include <gtest/gtest.h>

#include "store/tests/test_util.h"

namespace mail_core::store {
namespace {

using testing::TempDir;

model::Draft make_draft(std::optional<std::string> id, std::string account,
                        std::string subject = "") {
    model::Draft d;
    d.id = std::move(id);
    d.account_id = std::move(account);
    d.subject = std::move(subject);
    return d;
}

TEST(DraftJsonTest, MinimalDraftAndExactText) {
    auto d = model::decode_draft(R"({"accountId":"a1"})");
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, make_draft(std::nullopt, "a1"));
    // An absent id drops its key altogether, while the other absent values are written as null and
    // empty lists as []. The comparison is on the whole text, so a change in key order fails here
    // too.
    EXPECT_EQ(*model::encode_draft(*d),
              R"({"accountId":"a1","to":[],"cc":[],"bcc":[],"subject":"","html":"","text":null,)"
              R"("attachments":[],"inReplyTo":null,"references":[],"replyToMessageId":null,)"
              R"("forwardAttachmentsFrom":null})");

    model::Draft full;
    full.id = "d1";
    full.account_id = "a1";
    full.to = {model::Address{std::nullopt, "x@example.com"}};
    full.bcc = {model::Address{"名", "y@example.com"}};
    full.text = "plain";
    full.attachments = {model::DraftAttachment{"/tmp/f.pdf", "f.pdf", 12}};
    full.in_reply_to = "m@host";
    full.references = {"r1", "r2"};
    full.reply_to_message_id = "msg1";
    full.forward_attachments_from = "msg2";
    auto text = *model::encode_draft(full);
    // An address without a name is written with its email alone, not with a null name, unlike the
    // absent text and inReplyTo of a draft.
    EXPECT_TRUE(text.starts_with(R"({"id":"d1","accountId":"a1","to":[{"email":"x@example.com"}])"))
        << text;
    EXPECT_TRUE(
        text.contains(R"("attachments":[{"path":"/tmp/f.pdf","filename":"f.pdf","size":12}])"))
        << text;
    EXPECT_EQ(*model::decode_draft(text), full);
}

TEST(DraftJsonTest, ReadingFailures) {
    struct Case {
        const char* text;
        const char* error_part;
    };
    const Case cases[] = {
        {R"({"to":[]})", "accountId"},
        {R"({"accountId":"a","attachments":[{"path":"p","filename":"f"}]})", "size"},
        {R"({"accountId":"a","subject":null})", "subject"},
        {R"({"accountId":"a","references":null})", "references"},
        {R"({"accountId":"a","accountId":"b"})", "accountId"},
        {R"({"accountId":"a"}])", ""},
    };
    for (const auto& c : cases) {
        auto r = model::decode_draft(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_TRUE(r.error().text.contains(c.error_part)) << r.error();
    }
    // Unknown keys are skipped along with anything nested in them. A null is accepted for text,
    // which may be absent, though the cases above refuse it for subject and references.
    auto extra = model::decode_draft(R"({"accountId":"a","unknown":{"x":[1]},"text":null})");
    ASSERT_TRUE(extra) << extra.error();
    EXPECT_EQ(extra->text, std::nullopt);
}

TEST(DraftStoreTest, SaveLoadListDelete) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    model::Draft d = make_draft("d1", "a1", "first");
    ASSERT_TRUE(upsert_draft(*store, "d1", "a1", d, std::nullopt, std::nullopt, 100));
    model::Draft other = make_draft("d2", "a2", "other");
    ASSERT_TRUE(upsert_draft(*store, "d2", "a2", other, "Drafts", 7u, 200));

    auto loaded = load_draft(*store, "d2");
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, (LoadedDraft{other, "Drafts", 7u}));
    EXPECT_EQ(load_draft(*store, "missing").value(), std::nullopt);

    // A later save with another account keeps the row's account_id.
    d.account_id = "a2";
    d.subject = "second";
    ASSERT_TRUE(upsert_draft(*store, "d1", "a2", d, std::nullopt, std::nullopt, 300));
    EXPECT_EQ(load_draft(*store, "d1").value()->draft.subject, "second");

    auto all = load_drafts(*store, std::nullopt);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 2u);
    // The second save replaced both the draft and its time: d1 was first stamped 100 and now reads
    // 300. The draft inside carries account "a2", since the JSON is stored as given.
    EXPECT_EQ((*all)[0], (StoredDraft{"d1", d, std::nullopt, std::nullopt, 300}));
    EXPECT_EQ((*all)[1].id, "d2");
    // The filter goes by the row's account, not by the one in the JSON. If it read the JSON, d1
    // would show up here as well and a2 would have two drafts.
    auto of_a2 = load_drafts(*store, "a2");
    ASSERT_EQ(of_a2->size(), 1u);
    EXPECT_EQ((*of_a2)[0].id, "d2");
    EXPECT_EQ(load_drafts(*store, "a1")->size(), 1u);

    ASSERT_TRUE(delete_draft_row(*store, "d1"));
    // Deleting a row that is already gone succeeds, so a caller may repeat a delete.
    ASSERT_TRUE(delete_draft_row(*store, "d1"));
    EXPECT_EQ(load_drafts(*store, std::nullopt)->size(), 1u);
}

TEST(DraftStoreTest, BadRowsFailReads) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    ASSERT_TRUE(upsert_draft(*store, "ok", "a1", make_draft(std::nullopt, "a1"), std::nullopt,
                             std::nullopt, 1));
    // The server UID is read as 64 bits and narrowed to its low 32.
    testing::store_exec(*store,
                        R"(INSERT INTO drafts VALUES('wide', 'a2', '{"accountId":"a2"}', 'F', )"
                        R"(4294967301, 2))");
    // 4294967301 is 4294967296 + 5, so the low 32 bits leave 5.
    EXPECT_EQ(load_draft(*store, "wide").value()->server_uid, 5u);

    testing::store_exec(*store,
                        R"(INSERT INTO drafts VALUES('bad', 'a1', '{"to":[]}', NULL, NULL, 3))");
    auto one = load_draft(*store, "bad");
    ASSERT_FALSE(one);
    EXPECT_TRUE(one.error().text.starts_with("本地数据库错误：")) << one.error();
    EXPECT_TRUE(one.error().text.contains("accountId")) << one.error();
    // One undecodable row fails the whole list instead of being left out of it. The bad row
    // belongs to a1, so the unfiltered list and a1's list both fail, while a2, which holds only
    // the "wide" row, still loads.
    EXPECT_FALSE(load_drafts(*store, std::nullopt));
    EXPECT_FALSE(load_drafts(*store, "a1"));
    EXPECT_TRUE(load_drafts(*store, "a2"));
}

}  // namespace
}  // namespace mail_core::store
