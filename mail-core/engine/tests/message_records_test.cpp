#include "engine/message_records.h"

#include <gtest/gtest.h>

namespace mail_core::engine {
namespace {

imap::FetchedHeader fetched(std::string header, std::string text = "", std::int64_t date = 5000) {
    imap::FetchedHeader f;
    f.uid = 42;
    f.flags.seen = true;
    f.flags.answered = true;
    f.date = date;
    f.size = 1234;
    f.header = std::move(header);
    f.text = std::move(text);
    return f;
}

TEST(MessageRecordsTest, BuildsTheRecordFromHeadersFlagsAndPreview) {
    auto m = build_stored_message(
        fetched("From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nCc: c@example.org\r\n"
                "Reply-To: r@example.org\r\nSubject: Hello\r\nMessage-ID: <m1@example.org>\r\n"
                "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\nContent-Type: text/plain\r\n",
                "Hi *there*\r\n"),
        "acc", "acc:INBOX");
    EXPECT_EQ(m.summary.id, "acc:INBOX|42");
    EXPECT_EQ(m.summary.account_id, "acc");
    EXPECT_EQ(m.summary.folder_id, "acc:INBOX");
    EXPECT_EQ(m.summary.thread_id, "acc|mid:m1@example.org");
    EXPECT_EQ(m.summary.subject, "Hello");
    EXPECT_EQ(m.summary.from, (store::Address{"Ann", "ann@example.org"}));
    ASSERT_EQ(m.summary.to.size(), 1u);
    ASSERT_EQ(m.summary.cc.size(), 1u);
    EXPECT_EQ(m.summary.date, 1'700'000'000'000);
    EXPECT_FALSE(m.summary.snippet.empty());
    EXPECT_NE(m.summary.snippet.find("Hi"), std::string::npos);
    EXPECT_TRUE(m.summary.seen);
    EXPECT_TRUE(m.summary.answered);
    EXPECT_FALSE(m.summary.flagged);
    EXPECT_FALSE(m.summary.has_attachments);
    EXPECT_EQ(m.summary.thread_count, 0);
    EXPECT_EQ(m.extra.reply_to.size(), 1u);
    EXPECT_EQ(m.extra.message_id_header, "m1@example.org");
    EXPECT_FALSE(m.extra.text);
    EXPECT_FALSE(m.body_raw);
    EXPECT_EQ(m.uid, 42u);
}

TEST(MessageRecordsTest, EdgeCasesOfDateSenderSnippetAndAttachmentFlag) {
    // No Date, or one before the epoch: the internal date.
    EXPECT_EQ(build_stored_message(fetched("Subject: x\r\n"), "a", "f").summary.date, 5000);
    EXPECT_EQ(build_stored_message(fetched("Date: Mon, 1 Jan 1960 00:00:00 +0000\r\n"), "a", "f")
                  .summary.date,
              5000);
    // No From: empty address, no name.
    auto none = build_stored_message(fetched("Subject: x\r\n"), "a", "f");
    EXPECT_EQ(none.summary.from, (store::Address{std::nullopt, ""}));
    // An empty plain-text part wins over the HTML part.
    auto alt = build_stored_message(
        fetched("Content-Type: multipart/alternative; boundary=b\r\n",
                "--b\r\nContent-Type: text/plain\r\n\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n"
                "<p>html words</p>\r\n--b--\r\n"),
        "a", "f");
    EXPECT_EQ(alt.summary.snippet, "");
    // HTML only: the preview is the HTML's text.
    auto html = build_stored_message(
        fetched("Content-Type: text/html\r\n", "<p>only <b>html</b></p>"), "a", "f");
    EXPECT_NE(html.summary.snippet.find("only html"), std::string::npos) << html.summary.snippet;
    // The mixed multipart in capitals counts; a nested one under alternative does not.
    EXPECT_TRUE(
        build_stored_message(fetched("Content-Type: MULTIPART/MIXED; boundary=x\r\n"), "a", "f")
            .summary.has_attachments);
    EXPECT_FALSE(
        build_stored_message(fetched("Content-Type: multipart/alternative; boundary=x\r\n",
                                     "--x\r\nContent-Type: multipart/mixed; boundary=y\r\n\r\n"),
                             "a", "f")
            .summary.has_attachments);
}

TEST(MessageRecordsTest, MergeKeepsLocalStateAndTakesServerState) {
    auto stored = build_stored_message(fetched("Subject: old\r\n"), "a", "f");
    stored.summary.pinned = true;
    stored.summary.snooze_until = 99;
    stored.summary.snippet = "kept snippet";
    stored.summary.has_attachments = true;
    stored.summary.thread_count = 3;
    stored.extra.text = "body text";
    stored.extra.partial = true;
    stored.extra.attachments = {{"0", "a.pdf", "application/pdf", 10, false, std::nullopt}};
    stored.body_raw = "<p>body</p>";

    auto f = fetched("From: new@example.org\r\nSubject: new\r\n");
    f.flags = {false, true, false, false};
    auto fresh = build_stored_message(f, "a", "f");
    auto merged = merge_fetched_record(stored, fresh);

    EXPECT_EQ(merged.summary.subject, "new");
    EXPECT_EQ(merged.summary.from.email, "new@example.org");
    EXPECT_EQ(merged.extra.from_all, fresh.extra.from_all);
    EXPECT_EQ(merged.summary.thread_id, fresh.summary.thread_id);
    EXPECT_FALSE(merged.summary.seen);
    EXPECT_TRUE(merged.summary.flagged);
    EXPECT_TRUE(merged.summary.pinned);
    EXPECT_EQ(merged.summary.snooze_until, 99);
    EXPECT_EQ(merged.summary.snippet, "kept snippet");
    EXPECT_TRUE(merged.summary.has_attachments);
    EXPECT_EQ(merged.summary.thread_count, 3);
    EXPECT_EQ(merged.extra.text, "body text");
    EXPECT_TRUE(merged.extra.partial);
    EXPECT_EQ(merged.extra.attachments, stored.extra.attachments);
    EXPECT_EQ(merged.body_raw, "<p>body</p>");
}

}  // namespace
}  // namespace mail_core::engine
