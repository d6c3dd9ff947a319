/*
 * Fixes the stored JSON of message summaries and of the extra message details. One sample summary
 * and its exact text serve as the reference: the tests encode the one, decode the other, and
 * derive faulty texts by editing the string. The detail tests also cover texts that lack some of
 * the keys, which must still decode, and check that errors name the field at fault.
 */
#include "model/message.h"

#include <gtest/gtest.h>

namespace mail_core::model {
namespace {

// Must be kept in step with kSummaryJson below, which is the exact encoding of this value. Fields
// not set here appear there with their defaults, such as threadCount 1.
MessageSummary sample_summary() {
    MessageSummary s;
    s.id = "m1";
    s.account_id = "a1";
    s.folder_id = "a1:INBOX";
    s.thread_id = "a1|t";
    s.subject = "你好";
    s.from = Address{"Ann", "ann@example.com"};
    // A recipient without a name, so that the expected text shows the name key being left out.
    s.to = {Address{std::nullopt, "bob@example.com"}};
    s.date = 1700000000000;
    s.snippet = "hi";
    s.seen = true;
    return s;
}

// cc is written as an empty list, but snoozeUntil is absent because the sample has no snooze time.
constexpr std::string_view kSummaryJson =
    R"({"id":"m1","accountId":"a1","folderId":"a1:INBOX","threadId":"a1|t","subject":"你好",)"
    R"("from":{"name":"Ann","email":"ann@example.com"},"to":[{"email":"bob@example.com"}],"cc":[],)"
    R"("date":1700000000000,"snippet":"hi","seen":true,"flagged":false,"pinned":false,)"
    R"("answered":false,"hasAttachments":false,"threadCount":1})";

TEST(MessageJsonTest, SummaryExactOutput) {
    auto s = sample_summary();
    EXPECT_EQ(*encode_message_summary(s), kSummaryJson);
    s.snooze_until = 5;
    auto text = *encode_message_summary(s);
    // The snooze time appears between hasAttachments and threadCount, so its place in the field
    // order is checked as well as its value.
    EXPECT_NE(text.find(R"("hasAttachments":false,"snoozeUntil":5,"threadCount":1})"),
              std::string::npos)
        << text;
    EXPECT_EQ(*decode_message_summary(text), s);
    EXPECT_EQ(*decode_message_summary(kSummaryJson), sample_summary());
}

TEST(MessageJsonTest, SummaryReading) {
    std::string base(kSummaryJson);
    // Drops the closing brace so that further members can be appended; the added text brings its
    // own brace.
    base.pop_back();
    // An unknown key is read and gone from the next write; a null snooze time is absent.
    auto extra = decode_message_summary(base + R"(,"future":{"x":[1,2]},"snoozeUntil":null})");
    ASSERT_TRUE(extra) << extra.error();
    EXPECT_EQ(extra->snooze_until, std::nullopt);
    // Equality with the reference text shows that neither the unknown key nor the null leaves a
    // trace.
    EXPECT_EQ(*encode_message_summary(*extra), kSummaryJson);

    struct Case {
        std::string text;
        std::string error_part;
    };
    std::string text(kSummaryJson);
    // Gives a copy of the reference text with the first occurrence of from replaced. from must
    // occur in it: otherwise find returns npos and std::string::replace throws std::out_of_range.
    auto replace = [&](std::string_view from, std::string_view to) {
        std::string t = text;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // Each row breaks one thing only. The null threadCount is refused although a null snoozeUntil
    // was accepted above, and the path $.to[0] shows that errors reach into list elements.
    const Case cases[] = {
        {replace(R"("date":1700000000000)", R"("date":1700000000000.5)"), "$.date"},
        {replace(R"("subject":"你好",)", ""), "missing field `subject`"},
        {replace(R"("seen":true)", R"("seen":true,"seen":false)"), "duplicate field `seen`"},
        {replace(R"({"email":"bob@example.com"})", R"({"name":"B"})"),
         "missing field `email` at $.to[0]"},
        {replace(R"("threadCount":1)", R"("threadCount":null)"), "$.threadCount"},
    };
    for (const auto& c : cases) {
        auto r = decode_message_summary(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().text.find(c.error_part), std::string::npos) << r.error();
    }
}

// Two ways of writing an absent value meet here: messageIdHeader, inReplyTo and text are written
// as null, while the contentId of the first attachment is left out altogether.
TEST(MessageJsonTest, DetailExtraOutputAndDefaults) {
    DetailExtra e;
    e.references = {"<a@b>"};
    e.attachments = {Attachment{"0", "a.pdf", "application/pdf", 12, false, std::nullopt},
                     Attachment{"1", "i.png", "image/png", 3, true, "cid1"}};
    EXPECT_EQ(*encode_detail_extra(e),
              R"({"replyTo":[],"fromAll":[],"sender":[],"bcc":[],"messageIdHeader":null,)"
              R"("inReplyTo":null,"references":["<a@b>"],"text":null,"hasRemoteImages":false,)"
              R"("attachments":[{"id":"0","filename":"a.pdf","mimeType":"application/pdf",)"
              R"("size":12,"inline":false},{"id":"1","filename":"i.png","mimeType":"image/png",)"
              R"("size":3,"inline":true,"contentId":"cid1"}],"partial":false})");
    EXPECT_EQ(*decode_detail_extra(*encode_detail_extra(e)), e);

    // Lacks fromAll, sender, partial and the nullable texts. They must decode to empty lists,
    // false and nullopt, so that details stored without these keys stay readable.
    auto old = decode_detail_extra(
        R"({"replyTo":[],"bcc":[],"references":[],"hasRemoteImages":true,"attachments":[]})");
    ASSERT_TRUE(old) << old.error();
    EXPECT_TRUE(old->from_all.empty());
    EXPECT_TRUE(old->sender.empty());
    EXPECT_FALSE(old->partial);
    EXPECT_EQ(old->text, std::nullopt);
    EXPECT_EQ(old->message_id_header, std::nullopt);

    struct Case {
        const char* text;
        const char* error_part;
    };
    // The first row lacks references, which has no default. The next two give null for keys that
    // may be missing but not null, and the last one puts a fractional size inside an attachment to
    // check the indexed path.
    const Case cases[] = {
        {R"({"replyTo":[],"bcc":[],"hasRemoteImages":true,"attachments":[]})",
         "missing field `references`"},
        {R"({"replyTo":[],"fromAll":null,"bcc":[],"references":[],"hasRemoteImages":true,"attachments":[]})",
         "$.fromAll"},
        {R"({"replyTo":[],"bcc":[],"references":[],"hasRemoteImages":true,"partial":null,"attachments":[]})",
         "$.partial"},
        {R"({"replyTo":[],"bcc":[],"references":[],"hasRemoteImages":true,"attachments":[{"id":"0","filename":"f","mimeType":"t","size":1.5,"inline":false}]})",
         "$.attachments[0].size"},
    };
    for (const auto& c : cases) {
        auto r = decode_detail_extra(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().text.find(c.error_part), std::string::npos) << r.error();
    }
}

}  // namespace
}  // namespace mail_core::model
