/*
 * Tests how a fetched header block and text preview become a stored message, and how a later fetch
 * is merged into a stored one. fetched() gives a message with fixed uid, flags and size, and the
 * tests vary its header and text. Two tests check chosen fields directly, while the table test
 * expands each short Expected into a whole record and compares that with what build_stored_message
 * returns. The merge test builds both sides the same way, adds local state to the stored one and
 * checks which side each field comes from. expected_record repeats the fixed values of fetched(),
 * so the two must change together.
 */
#include "engine/sync/message_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace mail_core::engine {
namespace {

using namespace std::string_literals;

// The default date stands for the server's internal date. It is far from what the Date headers in
// these tests give, so a result of 5000 shows that the header's date was not used.
imap::FetchedHeader fetched(std::string header, std::string text = "", std::int64_t date = 5000) {
    imap::FetchedHeader f;
    // Becomes the end of the message id, so the expected "acc:INBOX|42" depends on it.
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
    // Folder id, a bar and the uid: the same uid in another folder gives another message id.
    EXPECT_EQ(m.summary.id, "acc:INBOX|42");
    EXPECT_EQ(m.summary.account_id, "acc");
    EXPECT_EQ(m.summary.folder_id, "acc:INBOX");
    // Without References the message's own Message-ID, stripped of its angle brackets, names the
    // thread. The account id in front keeps the threads of two accounts apart.
    EXPECT_EQ(m.summary.thread_id, "acc|mid:m1@example.org");
    EXPECT_EQ(m.summary.subject, "Hello");
    EXPECT_EQ(m.summary.from, (model::Address{"Ann", "ann@example.org"}));
    ASSERT_EQ(m.summary.to.size(), 1u);
    ASSERT_EQ(m.summary.cc.size(), 1u);
    // The header's time is 1,700,000,000 seconds after the epoch, and the record counts in
    // milliseconds.
    EXPECT_EQ(m.summary.date, 1'700'000'000'000);
    EXPECT_FALSE(m.summary.snippet.empty());
    // Only one word is checked here; the first case of the table expects the exact preview "Hi
    // *there*" for the same text.
    EXPECT_NE(m.summary.snippet.find("Hi"), std::string::npos);
    EXPECT_TRUE(m.summary.seen);
    EXPECT_TRUE(m.summary.answered);
    EXPECT_FALSE(m.summary.flagged);
    EXPECT_FALSE(m.summary.has_attachments);
    // A record built from a fetch carries no count of its own, and the merge test below shows that
    // a stored count survives it.
    EXPECT_EQ(m.summary.thread_count, 0);
    EXPECT_EQ(m.extra.reply_to.size(), 1u);
    EXPECT_EQ(m.extra.message_id_header, "m1@example.org");
    // The preview feeds the snippet alone. Text and raw body stay unset, which differs from being
    // set to an empty string.
    EXPECT_FALSE(m.extra.text);
    EXPECT_FALSE(m.body_raw);
    EXPECT_EQ(m.uid, 42u);
}

TEST(MessageRecordsTest, EdgeCasesOfDateSenderSnippetAndAttachmentFlag) {
    // No Date, or one before the epoch: the internal date.
    EXPECT_EQ(build_stored_message(fetched("Subject: x\r\n"), "a", "f").summary.date, 5000);
    // This date lies ten years before the epoch, so its time in milliseconds would be negative.
    EXPECT_EQ(build_stored_message(fetched("Date: Mon, 1 Jan 1960 00:00:00 +0000\r\n"), "a", "f")
                  .summary.date,
              5000);
    // No From: empty address, no name.
    auto none = build_stored_message(fetched("Subject: x\r\n"), "a", "f");
    // The sender is a plain value, not an optional one: callers find a missing sender by its empty
    // email.
    EXPECT_EQ(none.summary.from, (model::Address{std::nullopt, ""}));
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

// The fields of a record that vary between the fetched messages below; what
// they all share comes from fetched() (see expected_record). Every member has
// an initializer, so that a case names only the fields it sets.
struct Expected {
    std::string thread_key{};  // the thread id after "acc|"
    // Unfolding drops the line end but keeps the white space after it, so a line folded with a tab
    // gives "a long\tsubject folded". A continuation line of one space leaves "s ", while the
    // thread key uses the trimmed "s". The subject ends at a NUL byte: "a", NUL, "b" gives "a".
    std::string subject{};
    model::Address from{};
    // Groups are flattened to their members, the empty address "<>" is dropped, and an empty
    // quoted name becomes no name. The group case thus turns its To field into the three addresses
    // a, b and c.
    std::vector<model::Address> to{};
    // A display name in an unknown charset is dropped but its address is kept. A group without
    // members, such as "undisclosed-recipients:;", gives an empty list.
    std::vector<model::Address> cc{};
    // A missing or unreadable Date leaves it so. Zones are converted: 08:00:00 +0100 on 15
    // November is 07:00:00 UTC, 31,600 seconds after the 1,700,000,000 of the common header, hence
    // 1'700'031'600'000. Fractions of a second are cut, so 22:23:35.882 ends in 615'000.
    std::int64_t date = 5000;  // the internal date of fetched()
    // Long previews stop at 120 characters: "plain words " has 12, so ten repeats are expected,
    // with the last space kept. Line ends inside the text become single spaces. Markdown marks
    // such as "# ", "> " and "**" go, while the single asterisks of "Hi *there*" stay.
    std::string snippet{};
    // Follows the type of the whole message, not its parts: multipart/mixed gives true even where
    // the boundary never occurs, and multipart/related stays false although it holds an image.
    bool has_attachments = false;
    std::vector<model::Address> reply_to{};
    // Holds the one address of the From field in use. Without a sender it is an empty list,
    // whereas `from` is then an empty address.
    std::vector<model::Address> from_all{};
    // No case sets this, bcc, reply_to or in_reply_to, so the table checks that they stay empty
    // when the header lacks those fields.
    std::vector<model::Address> sender{};
    std::vector<model::Address> bcc{};
    // Stored without angle brackets, and unset rather than empty when the header has no
    // Message-ID.
    std::optional<std::string> message_id_header{};
    std::optional<std::string> in_reply_to{};
    // Ids without brackets in header order. The long References case expects all 300 back, so the
    // list must not be shortened.
    std::vector<std::string> references{};
};

// The fields that the header lines of `common` (below) give.
Expected with_common(Expected e) {
    const model::Address ann{"Ann", "ann@example.org"};
    // The common header has a Message-ID but no References, so its own id is the thread key. The
    // assignments here replace what the case passed in, so a case can only set the other fields
    // through this function.
    e.thread_key = "mid:m1@example.org";
    e.from = ann;
    e.to = {{std::nullopt, "bob@example.org"}};
    e.date = 1'700'000'000'000;
    e.from_all = {ann};
    e.message_id_header = "m1@example.org";
    return e;
}

// The whole record build_stored_message gives for fetched() in "acc:INBOX".
model::StoredMessage expected_record(const Expected& e) {
    // Fields not assigned below, such as flagged, pinned, the raw body and the body text, keep
    // their defaults and stand for "not set by a fetch".
    model::StoredMessage m;
    auto& s = m.summary;
    s.id = "acc:INBOX|42";
    s.account_id = "acc";
    s.folder_id = "acc:INBOX";
    s.thread_id = "acc|" + e.thread_key;
    s.subject = e.subject;
    s.from = e.from;
    s.to = e.to;
    s.cc = e.cc;
    s.date = e.date;
    s.snippet = e.snippet;
    // This and answered repeat the two flags that fetched() sets.
    s.seen = true;
    s.answered = true;
    s.has_attachments = e.has_attachments;
    // Written out because the record must start at 0, whatever count a summary has by default.
    s.thread_count = 0;
    auto& x = m.extra;
    x.reply_to = e.reply_to;
    x.from_all = e.from_all;
    x.sender = e.sender;
    x.bcc = e.bcc;
    x.message_id_header = e.message_id_header;
    x.in_reply_to = e.in_reply_to;
    x.references = e.references;
    m.uid = 42;
    return m;
}

// A fetched message and the record build_stored_message must give for it. The
// records are those of the retired path that parsed twice (the header block
// alone for the fields, the header and text joined for the preview), against
// which the one parse of mime::parse_fetched was checked until it was removed.
struct FetchedCase {
    // Shown in failure messages to tell the cases apart. A string literal fits, since it outlives
    // the table.
    const char* name;
    // Header and text are strings with a length, because some cases hold NUL bytes. Such a case
    // must pass the length or use the s suffix, as a plain literal would end at its first NUL.
    std::string header;
    std::string text;
    Expected expected;
};

// A count of zero or less gives an empty string.
std::string repeat(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

// The same seed gives the same bytes on every run and platform, because the C++ standard fixes the
// output of mt19937. The expected previews of the garbage cases rely on this.
std::string seeded_bytes(unsigned seed, std::size_t size) {
    std::mt19937 rng(seed);
    std::string out;
    // Taking the remainder keeps the bytes reproducible; a standard distribution may give other
    // values in another library. Changing this line, a seed or a size changes the garbage previews
    // in the table.
    for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>(rng() % 256));
    return out;
}

// "id.0@example.org" … "id.{count - 1}@example.org".
std::vector<std::string> numbered_ids(int count) {
    std::vector<std::string> out;
    // Serves both the header of the long References case and its expected list, so the two cannot
    // drift apart.
    for (int i = 0; i < count; ++i) out.push_back("id." + std::to_string(i) + "@example.org");
    return out;
}

std::vector<FetchedCase> fetched_cases() {
    // A case that uses these lines must wrap its expectation in with_common, which holds their
    // results. The last line is complete, so a case can append further fields directly.
    const std::string common =
        "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\n"
        "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\nMessage-ID: <m1@example.org>\r\n";
    // The plain part fits whole into 2048 bytes: 48 for its boundary and header, 150 times 12 for
    // the words, then 37 up to and including the "<p>" of the HTML part. A cut at 2048 therefore
    // leaves 163 bytes of HTML words and no closing boundary, and the preview must still come from
    // the plain part.
    const std::string alternative = "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
                                    repeat("plain words ", 150) +
                                    "\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>" +
                                    repeat("html words ", 150) + "</p>\r\n--b--\r\n";
    // The reverse order: 52 bytes up to the first paragraph and 26 for each one put the cut at
    // 2048 inside the 77th of 120. The plain part is lost with the rest, so the preview has to
    // come from unfinished HTML, with "&amp;" decoded to "&".
    std::string html_first =
        "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<div>" +
        repeat("<p>cut html &amp; more</p>", 120) +
        "</div>\r\n--b\r\nContent-Type: text/plain\r\n\r\nlate plain\r\n--b--\r\n";
    std::string references = "References:";
    // The space before each id makes the next line a continuation of the same field. Without it
    // every line after the first would be read as a field of its own. The last line end closes the
    // field, so that the case can append its Subject.
    for (const auto& id : numbered_ids(300)) references += " <" + id + ">\r\n";
    return {
        {"typical plain", common + "Subject: Hello\r\nContent-Type: text/plain\r\n",
         "Hi *there*\r\n", with_common({.subject = "Hello", .snippet = "Hi *there*"})},
        {"encoded words",
         "Subject: =?UTF-8?B?5rWL6K+V?= =?gb2312?B?u+HS6c2o1qo=?=\r\n"
         "From: =?big5?B?t3zEsw==?= <a@example.org>\r\n"
         "To: =?iso-8859-1?Q?Caf=E9?= <c@example.org>, =?utf-8?q?broken <d@example.org>\r\n"
         "Cc: =?unknown-charset?B?AAAA?= <e@example.org>\r\n",
         "body",
         {.thread_key = "subj:测试会议通知|a@example.org,c@example.org,d@example.org",
          .subject = "测试会议通知",
          .from = {"會議", "a@example.org"},
          .to = {{"Café", "c@example.org"}, {"=?utf-8?q?broken", "d@example.org"}},
          .cc = {{std::nullopt, "e@example.org"}},
          .snippet = "body",
          .from_all = {{"會議", "a@example.org"}}}},
        {"folded headers",
         "Subject: a long\r\n\tsubject folded\r\n over three lines\r\n"
         "To: one@example.org,\r\n  \"Two, Person\" <two@example.org>\r\n"
         "References: <r1@example.org>\r\n\t<r2@example.org>\r\nMessage-ID:\r\n "
         "<own@example.org>\r\n"
         "Date: Wed, 15 Nov 2023\r\n 08:00:00 +0100\r\n",
         "text",
         {.thread_key = "mid:r1@example.org",
          .subject = "a long\tsubject folded over three lines",
          .to = {{std::nullopt, "one@example.org"}, {"Two, Person", "two@example.org"}},
          .date = 1'700'031'600'000,
          .snippet = "text",
          .message_id_header = "own@example.org",
          .references = {"r1@example.org", "r2@example.org"}}},
        {"several From",
         "From: first@example.org\r\nSubject: x\r\nFrom: Second <second@example.org>\r\n",
         "hello",
         {.thread_key = "subj:x|second@example.org",
          .subject = "x",
          .from = {"Second", "second@example.org"},
          .snippet = "hello",
          .from_all = {{"Second", "second@example.org"}}}},
        {"group and empty addresses",
         "To: Team: a@example.org, b@example.org;, <>, \"\" <c@example.org>\r\nCc: "
         "undisclosed-recipients:;\r\n",
         "x",
         {.thread_key = "subj:|,a@example.org,b@example.org,c@example.org",
          .to = {{std::nullopt, "a@example.org"},
                 {std::nullopt, "b@example.org"},
                 {std::nullopt, "c@example.org"}},
          .snippet = "x"}},
        {"no Date",
         "From: a@example.org\r\nSubject: undated\r\n",
         "text",
         {.thread_key = "subj:undated|a@example.org",
          .subject = "undated",
          .from = {std::nullopt, "a@example.org"},
          .snippet = "text",
          .from_all = {{std::nullopt, "a@example.org"}}}},
        {"unreadable Date",
         "Date: not a date at all\r\nSubject: x\r\n",
         "text",
         {.thread_key = "subj:x|", .subject = "x", .snippet = "text"}},
        {"odd Date forms",
         "Date: Tue, 14 Nov 2023 22:23:35.882+0000\r\nSubject: x\r\n",
         "text",
         {.thread_key = "subj:x|", .subject = "x", .date = 1'700'000'615'000, .snippet = "text"}},
        {"alternative with HTML only",
         common + "Content-Type: multipart/alternative; boundary=\"b\"\r\n",
         "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>only <b>html</b> "
         "here</p>\r\n--b--\r\n",
         with_common({.snippet = "only html here"})},
        {"alternative, plain and HTML",
         common + "Content-Type: multipart/alternative; boundary=b\r\n",
         alternative.substr(0, 2048),
         with_common({.snippet = "plain words plain words plain words plain words plain words "
                                 "plain words plain words plain words plain words plain words "})},
        {"quoted-printable gb2312",
         common + "Content-Type: text/plain; charset=gb2312\r\nContent-Transfer-Encoding: "
                  "quoted-printable\r\n",
         "=C4=E3=BA=C3=A3=AC=CA=C0=BD=E7=A1=A3=D5=E2=CA=C7=D2=BB=B7=E2=B2=E2=CA=D4=D3=\r\n"
         "=CA=BC=FE\r\n",
         with_common({.snippet = "你好，世界。这是一封测试邮件"})},
        {"base64 big5",
         common + "Content-Type: text/plain; charset=big5\r\nContent-Transfer-Encoding: base64\r\n",
         "p0GmbqFBs2+sT8FjxemkpKTlqrq0+rjV\r\n",
         with_common({.snippet = "你好，這是繁體中文的測試"})},
        {"iso-8859-1 8bit", common + "Content-Type: text/plain; charset=iso-8859-1\r\n",
         "Gr\374\337e aus K\366ln, caf\351\r\n", with_common({.snippet = "Grüße aus Köln, café"})},
        {"undeclared GBK body",
         "Content-Type: text/plain\r\n",
         "\xc4\xe3\xba\xc3 raw",
         {.thread_key = "subj:|", .snippet = "你好 raw"}},
        {"broken base64",
         "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n",
         "!!!not base64@@@\r\naGVsbG8=\r\n",
         {.thread_key = "subj:|", .snippet = "瀷[j呛帷暠奔"}},
        {"empty body", common + "Content-Type: text/plain\r\n", "", with_common({})},
        {"empty HTML body", common + "Content-Type: text/html\r\n", "", with_common({})},
        {"empty plain beside HTML",
         "Content-Type: multipart/alternative; boundary=b\r\n",
         "--b\r\nContent-Type: text/plain\r\n\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n"
         "<p>html words</p>\r\n--b--\r\n",
         {.thread_key = "subj:|"}},
        {"multipart cut at 2048 bytes",
         common + "Content-Type: multipart/alternative; boundary=b\r\n",
         alternative.substr(0, 2048),
         with_common({.snippet = "plain words plain words plain words plain words plain words "
                                 "plain words plain words plain words plain words plain words "})},
        {"multipart cut inside the HTML",
         common + "Content-Type: multipart/alternative; boundary=\"b\"\r\n",
         html_first.substr(0, 2048),
         with_common({.snippet = "cut html & more cut html & more cut html & more cut html & more "
                                 "cut html & more cut html & more cut html & more cut html"})},
        {"mixed with an attachment", common + "Content-Type: multipart/mixed; boundary=m\r\n",
         "--m\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
         "--m\r\nContent-Type: application/pdf; name=a.pdf\r\n"
         "Content-Disposition: attachment; filename=a.pdf\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--m--\r\n",
         with_common({.snippet = "see attached", .has_attachments = true})},
        {"attachment first, then HTML",
         "Content-Type: multipart/mixed; boundary=m\r\n",
         "--m\r\nContent-Type: text/plain\r\n"
         "Content-Disposition: attachment; filename=n.txt\r\n\r\nnotes\r\n--m\r\nContent-Type: "
         "text/html\r\n\r\n<p>the body</p>\r\n--m--\r\n",
         {.thread_key = "subj:|", .snippet = "the body", .has_attachments = true}},
        {"embedded message",
         "Content-Type: multipart/mixed; boundary=m\r\n",
         "--m\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\ninner text\r\n--m\r\n"
         "Content-Type: text/plain\r\n\r\nouter text\r\n--m--\r\n",
         {.thread_key = "subj:|", .snippet = "outer text", .has_attachments = true}},
        {"boundary never occurs",
         "Content-Type: multipart/mixed; boundary=nowhere\r\n",
         "the prologue is all\r\nthere is\r\n",
         {.thread_key = "subj:|",
          .snippet = "the prologue is all there is",
          .has_attachments = true}},
        {"related with a start",
         "Content-Type: multipart/related; boundary=r; start=\"<root>\"\r\n",
         "--r\r\nContent-Type: image/png\r\nContent-ID: <img>\r\n\r\nPNG\r\n--r\r\nContent-Type: "
         "text/html\r\nContent-ID: <root>\r\n\r\n<p>root html</p>\r\n--r--\r\n",
         {.thread_key = "subj:|", .snippet = "root html"}},
        {"nested alternative, HTML first",
         "Content-Type: multipart/mixed; boundary=m\r\n",
         "--m\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: "
         "text/html\r\n\r\n<p>nested html</p>\r\n--a\r\nContent-Type: text/plain\r\n\r\nnested "
         "plain\r\n--a--\r\n--m--\r\n",
         {.thread_key = "subj:|", .snippet = "nested plain", .has_attachments = true}},
        {"bare text type",
         "Content-Type: text; charset=iso-8859-1\r\n",
         "caf\xe9",
         {.thread_key = "subj:|", .snippet = "café"}},
        {"two Content-Type fields",
         "Content-Type: text/html\r\nContent-Type: text/plain\r\n",
         "<b>x</b>",
         {.thread_key = "subj:|", .snippet = "<b>x</b>"}},
        {"HTML in big5",
         "Content-Type: text/html; charset=big5\r\n",
         "<p>\xa7\x41\xa6\x6e &lt;tag&gt; &nbsp;x</p>",
         {.thread_key = "subj:|", .snippet = "你好 <tag> x"}},
        {"markdown-like text",
         "Content-Type: text/plain\r\n",
         "> quoted line\r\n# Heading\r\n- [x] done item\r\n```\r\n---\r\n[link](http://x) "
         "**bold**\r\n",
         {.thread_key = "subj:|", .snippet = "quoted line Heading done item link bold"}},
        {"no trailing line end",
         "Subject: last line has no end\r\nFrom: a@example.org",
         "text",
         {.thread_key = "subj:last line has no end|a@example.org",
          .subject = "last line has no end",
          .from = {std::nullopt, "a@example.org"},
          .snippet = "text",
          .from_all = {{std::nullopt, "a@example.org"}}}},
        {"no trailing line end, bare CR",
         "Subject: cr end\r\nFrom: a@example.org\r",
         "text",
         {.thread_key = "subj:cr end|a@example.org",
          .subject = "cr end",
          .from = {std::nullopt, "a@example.org"},
          .snippet = "text",
          .from_all = {{std::nullopt, "a@example.org"}}}},
        {"IMAP block with its empty line", common + "Subject: s\r\n\r\n", "text",
         with_common({.subject = "s", .snippet = "text"})},
        {"empty line inside the block",
         "Subject: before\r\n\r\nFrom: after@example.org\r\n",
         "text",
         {.thread_key = "subj:before|",
          .subject = "before",
          .snippet = "From: after@example.org text"}},
        {"LF empty line inside the block",
         "Subject: before\n\nFrom: after@example.org\n",
         "text",
         {.thread_key = "subj:before|",
          .subject = "before",
          .snippet = "From: after@example.org text"}},
        {"LF line ends",
         "Subject: lf\nFrom: a@example.org\nContent-Type: text/html\n",
         "<p>lf</p>",
         {.thread_key = "subj:lf|a@example.org",
          .subject = "lf",
          .from = {std::nullopt, "a@example.org"},
          .snippet = "lf",
          .from_all = {{std::nullopt, "a@example.org"}}}},
        {"block ends in a lone CR",
         "Subject: lone\r\n\r",
         "text",
         {.thread_key = "subj:lone|", .subject = "lone", .snippet = "text"}},
        {"block ends in LF CR",
         "Subject: lone\nFrom: a@example.org\n\r",
         "text",
         {.thread_key = "subj:lone|a@example.org",
          .subject = "lone",
          .from = {std::nullopt, "a@example.org"},
          .snippet = "text",
          .from_all = {{std::nullopt, "a@example.org"}}}},
        {"block starts with an empty line",
         "\r\nSubject: hidden\r\n",
         "text",
         {.thread_key = "subj:|"}},
        {"empty block",
         "",
         "only text",
         {.thread_key = "subj:|"}},  // no header field: not a message, no text
        {"white space line and a line without colon",
         "Subject: s\r\n \r\nnot a header line\r\nFrom: a@example.org\r\n",
         "text",
         {.thread_key = "subj:s|a@example.org",
          .subject = "s ",
          .from = {std::nullopt, "a@example.org"},
          .snippet = "text",
          .from_all = {{std::nullopt, "a@example.org"}}}},
        {"NUL bytes",
         std::string("Subject: a\0b\r\nFrom: x\0@example.org\r\n", 37),
         std::string("te\0xt", 5),
         {.thread_key = "subj:a|x",
          .subject = "a",
          .from = {std::nullopt, "x"},
          .snippet = "te\x00xt"s,
          .from_all = {{std::nullopt, "x"}}}},
        {"long References",
         references + "Subject: long\r\n",
         "text",
         {.thread_key = "mid:id.0@example.org",
          .subject = "long",
          .snippet = "text",
          .references = numbered_ids(300)}},
        {"garbage header", seeded_bytes(1, 600), seeded_bytes(2, 2048), {.thread_key = "subj:|"}},
        {"garbage text", common + "Content-Type: text/plain; charset=utf-8\r\n",
         seeded_bytes(3, 2048),
         with_common(
             {.snippet =
                  "j�����\x00\x15���k����w����]���\x1aQ\xda\x96"
                  "B\x02�<��ZEhna�j��>\x07��!{O�%\x14^1�\x7f��\x1cw6\x00��\x12t����\xc7\xa5��!q\x01Uuw��|�c\xdb\x90�P���\x12K�\xdf\x8d��0�!4���\x02�$Z謰;\xca\xb6��[�\x15q8h'"s})},
        {"garbage multipart",
         "Content-Type: multipart/alternative; boundary=b\r\n",
         "--b\r\n" + seeded_bytes(4, 1000) + "\r\n--b\r\nContent-Type: text/html\r\n\r\n" +
             seeded_bytes(5, 900),
         {.thread_key = "subj:|",
          .snippet =
              "t$��:�����\x02���\"�10T���'�_\x10"
              "2\x1cS�\x10\x00[�[WXR\xcc\x98S�]$�[i\x18\xce\x90��h\x14!U+\x15#Oq�L=���\x01s%a�\x17�^\\��e �X<�.\x1d\x10�s��\x00mU\x1c�II�if\x15�d)��W{d��'W�\xd0\x9c-<*���"s}},
    };
}

// Turns a record into text for failure messages. If encoding fails, the error's text takes the
// place of that half, so a broken record still prints. The uid and raw body lie outside the two
// encoded parts: two equal lines in the output can mean that one of those differs.
std::string describe(const model::StoredMessage& m) {
    auto summary = model::encode_message_summary(m.summary);
    auto extra = model::encode_detail_extra(m.extra);
    return (summary ? *summary : summary.error().text) + " " +
           (extra ? *extra : extra.error().text);
}

TEST(MessageRecordsTest, FetchedMessagesGiveTheRecordsOfTheTable) {
    // The loop keeps the returned table alive until it ends, so the references to its cases stay
    // valid.
    for (const FetchedCase& c : fetched_cases()) {
        // The assertion below is one line shared by the whole table, so without the case's name a
        // failure could not be traced to its input.
        SCOPED_TRACE(c.name);
        const model::StoredMessage built =
            build_stored_message(fetched(c.header, c.text), "acc", "acc:INBOX");
        const model::StoredMessage expected = expected_record(c.expected);
        // A failed check does not end the loop, so one run reports every case that differs.
        // Comparing inside EXPECT_TRUE leaves the printing to describe().
        EXPECT_TRUE(built == expected)
            << "built:    " << describe(built) << "\nexpected: " << describe(expected);
    }
}

TEST(MessageRecordsTest, MergeKeepsLocalStateAndTakesServerState) {
    // Starts out seen and answered, as set by fetched(), and in the thread of the subject "old".
    auto stored = build_stored_message(fetched("Subject: old\r\n"), "a", "f");
    stored.summary.pinned = true;
    stored.summary.snooze_until = 99;
    stored.summary.snippet = "kept snippet";
    stored.summary.has_attachments = true;
    // Differs from the 0 of a fresh record, so the check below can tell which side was used.
    stored.summary.thread_count = 3;
    stored.extra.text = "body text";
    stored.extra.partial = true;
    stored.extra.attachments = {{"0", "a.pdf", "application/pdf", 10, false, std::nullopt}};
    stored.body_raw = "<p>body</p>";

    // Has the same uid, account and folder as the stored record, hence the same message id, but no
    // text and no Content-Type. Its own snippet is therefore empty and its attachment flag false.
    auto f = fetched("From: new@example.org\r\nSubject: new\r\n");
    // Replaces the flags of fetched(). The only true one is flagged, so seen goes from true to
    // false and flagged from false to true, and each change is visible after the merge.
    f.flags = {false, true, false, false};
    auto fresh = build_stored_message(f, "a", "f");
    auto merged = merge_fetched_record(stored, fresh);

    EXPECT_EQ(merged.summary.subject, "new");
    EXPECT_EQ(merged.summary.from.email, "new@example.org");
    EXPECT_EQ(merged.extra.from_all, fresh.extra.from_all);
    EXPECT_EQ(merged.summary.thread_id, fresh.summary.thread_id);
    // The server's flags win in both directions: a message read earlier becomes unread again.
    EXPECT_FALSE(merged.summary.seen);
    EXPECT_TRUE(merged.summary.flagged);
    // From here on the stored side must win, since a fetch knows nothing of pins and snoozes.
    EXPECT_TRUE(merged.summary.pinned);
    EXPECT_EQ(merged.summary.snooze_until, 99);
    // Shows that the empty snippet of a fetch without text does not wipe the stored one.
    EXPECT_EQ(merged.summary.snippet, "kept snippet");
    // The stored true outlasts the fresh false, which agrees with the attachment list kept below.
    EXPECT_TRUE(merged.summary.has_attachments);
    EXPECT_EQ(merged.summary.thread_count, 3);
    // Body text, partial mark, attachments and raw body stay together. If the merge took the fresh
    // side for them, an already loaded body would be lost on each new fetch of the header.
    EXPECT_EQ(merged.extra.text, "body text");
    EXPECT_TRUE(merged.extra.partial);
    EXPECT_EQ(merged.extra.attachments, stored.extra.attachments);
    EXPECT_EQ(merged.body_raw, "<p>body</p>");
}

}  // namespace
}  // namespace mail_core::engine
