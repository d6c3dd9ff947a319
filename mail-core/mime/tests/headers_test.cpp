/*
 * Checks header parsing, thread keys, snippets and parse_fetched, mostly through tables of input
 * and expected result. For parse_fetched the expectation is computed: two_parses gets the same
 * result by parsing the header block alone and then the joined message, and both must agree on a
 * table of awkward header endings and on 3000 generated messages. The generator runs from a fixed
 * seed, and its closing counts make sure that the comparison was not mostly between empty results.
 */
#include "mime/headers.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <random>

#include "mime/html_text.h"
#include "mime/parse.h"
#include "test_util.h"

namespace mail_core::mime {
namespace {

using mime_test::crlf;
using model::Address;

TEST(ParseHeaderFields, EmptyBlockGivesEmptyRecordAndKey) {
    // Nothing at all, only the empty line, and only a field that is not recorded must all look the
    // same. Without ids the key falls back to subject and people, both empty here, which leaves
    // "subj:|".
    for (std::string raw : {std::string(), std::string("\r\n"), crlf("X-Other: 1\n\n")}) {
        ParsedHeaders h = parse_header_fields(raw);
        EXPECT_EQ(h.subject, "");
        EXPECT_TRUE(h.from.empty() && h.to.empty() && h.references.empty());
        EXPECT_FALSE(h.message_id);
        EXPECT_EQ(h.date, 0);
        EXPECT_EQ(thread_key_for(h), "subj:|");
    }
}

// One block holds several rules: the later Subject replaces the first, encoded words are decoded,
// a quoted name of blanks counts as no name, folded References are joined, and whatever follows
// the empty line is ignored.
TEST(ParseHeaderFields, FieldsOfATypicalBlock) {
    ParsedHeaders h =
        parse_header_fields(crlf("Subject: first\n"
                                 "From: \"Zhang San\" <Zhang@Example.com>\n"
                                 "To: =?UTF-8?B?5p2O5Zub?= <li@example.com>, \"  \" "
                                 "<blank@example.com>, Team: x@example.com, y@example.com;\n"
                                 "Cc: <cc@example.com>\n"
                                 "Bcc: hidden@example.com\n"
                                 "Reply-To: replies@example.com\n"
                                 "Sender: bot@example.com\n"
                                 "Date: Tue, 1 Jul 2025 10:00:00 +0800\n"
                                 "Message-ID: <own.1@example.com>\n"
                                 "In-Reply-To: <parent@example.com> <other@example.com>\n"
                                 "References: <root.1>\n <reply.2>\n"
                                 "Subject: =?UTF-8?B?5rWL6K+V?= last wins\n"
                                 "\n"
                                 "Body: not a header\n"));
    EXPECT_EQ(h.subject, "测试 last wins");
    ASSERT_EQ(h.from.size(), 1u);
    EXPECT_EQ(h.from[0], (Address{"Zhang San", "Zhang@Example.com"}));
    ASSERT_EQ(h.to.size(), 4u);
    EXPECT_EQ(h.to[0], (Address{"李四", "li@example.com"}));
    EXPECT_EQ(h.to[1], (Address{std::nullopt, "blank@example.com"}));
    EXPECT_EQ(h.to[2].email, "x@example.com");  // group members are flattened
    EXPECT_EQ(h.to[3].email, "y@example.com");
    EXPECT_EQ(h.cc, (std::vector<Address>{{std::nullopt, "cc@example.com"}}));
    EXPECT_EQ(h.bcc.size(), 1u);
    EXPECT_EQ(h.reply_to.size(), 1u);
    EXPECT_EQ(h.sender.size(), 1u);
    EXPECT_EQ(h.date, 1751335200000);  // 2025-07-01 02:00 UTC
    EXPECT_EQ(h.message_id, "own.1@example.com");
    // Of several ids in In-Reply-To the first is kept, while for Message-ID it is the last (see
    // DatesAndIdsEdgeCases).
    EXPECT_EQ(h.in_reply_to, "parent@example.com");
    EXPECT_EQ(h.references, (std::vector<std::string>{"root.1", "reply.2"}));
}

TEST(ParseHeaderFields, UndeclaredEightBitHeaders) {
    EXPECT_EQ(parse_header_fields(crlf("Subject: 你好 raw\n")).subject, "你好 raw");
    // These bytes are not valid UTF-8, since C4 must be followed by a continuation byte and E3 is
    // none, so they are read as GBK. The line above is valid UTF-8 and stays as it is.
    EXPECT_EQ(parse_header_fields(crlf("Subject: \xc4\xe3\xba\xc3\n")).subject,
              "你好");  // GBK bytes
    ParsedHeaders h = parse_header_fields(crlf("From: \xd5\xc5\xc8\xfd <z@example.com>\n"));
    ASSERT_EQ(h.from.size(), 1u);
    EXPECT_EQ(h.from[0].name, "张三");
}

TEST(ParseHeaderFields, DatesAsSendersWriteThem) {
    // Fractions of a second are dropped, a zone without a sign is accepted, and missing seconds
    // count as zero. The offset is subtracted: 00:01:30 at -0200 is 02:01:30 UTC, 7200000 ms later
    // than the +0000 case. A date without a time means midnight UTC; the remainder in the last
    // case is 0, as the value is already a whole number of days.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"Tue, 17 Jul 2012 22:23:35.882 0000", 1342563815000},
        {"Tue, 17 Jul 2012 00:01:30+0000", 1342483290000},
        {"Tue, 17 Jul 2012 00:01:30-0200", 1342490490000},
        {"Tue, 17 Jul 2012 08:01:30 +0800", 1342483290000},
        {"17 Jul 2012 00:01 GMT", 1342483260000},
        {"Tue Jul 17 00:01:30 2012", 1342483290000},
        {"Tue, 17 Jul 2012 25:61:00 +0000", 0},  // a time that is no time: unknown
        {"Tue, 17 Jul 2012", 1342483200000 - 1342483200000 % 86400000},
    };
    for (const auto& [date, ms] : cases) {
        SCOPED_TRACE(date);
        EXPECT_EQ(parse_header_fields(crlf(std::string("Date: ") + date + "\n")).date, ms);
    }
}

TEST(ParseHeaderFields, HeaderTextsAreValidUtf8) {
    ParsedHeaders h = parse_header_fields(
        "Message-ID: <\xff\xfe@x>\r\nSubject: a\xff\r\nFrom: \"N\xff\" <u\xfe@x.y>\r\n"
        "References: <r\xff@x>\r\n");
    ASSERT_TRUE(h.message_id);
    // With a length of -1, g_utf8_validate reads up to the first NUL, which is enough for these
    // inputs.
    for (const std::string* text : {&*h.message_id, &h.subject, &h.references.at(0)})
        EXPECT_TRUE(g_utf8_validate(text->c_str(), -1, nullptr)) << *text;
    for (const Address& a : h.from) {
        EXPECT_TRUE(g_utf8_validate(a.email.c_str(), -1, nullptr));
        EXPECT_TRUE(g_utf8_validate(a.name.value_or("").c_str(), -1, nullptr));
    }
    // Each stray byte is replaced by its own U+FFFD, so two bad bytes give two.
    EXPECT_EQ(*h.message_id, "\uFFFD\uFFFD@x");
}

TEST(ParseHeaderFields, DatesAndIdsEdgeCases) {
    EXPECT_EQ(parse_header_fields(crlf("Date: not a date\n")).date, 0);
    // 20:00 at -0500 is 01:00 UTC on the next day, so the conversion has to carry over into July.
    EXPECT_EQ(parse_header_fields(crlf("Date: Mon, 30 Jun 2025 20:00:00 -0500\n")).date,
              1751331600000);
    // An empty id is present, not absent. The key is therefore "mid:" and does not fall back to
    // subject and people.
    ParsedHeaders empty_id = parse_header_fields(crlf("Message-ID: <>\n"));
    ASSERT_TRUE(empty_id.message_id);
    EXPECT_EQ(*empty_id.message_id, "");
    EXPECT_EQ(thread_key_for(empty_id), "mid:");
    // A mailbox with a name but no address is left out altogether.
    EXPECT_EQ(parse_header_fields(crlf("From: Nobody <>\nTo: a@example.com\n")).from.size(), 0u);
    ParsedHeaders ids = parse_header_fields(
        crlf("References: <<a>> b@c <d e>\nIn-Reply-To: bare-id\nMessage-ID: <x> <y>\n"));
    // As soon as there are bracketed ids, the bare b@c between them is skipped. In-Reply-To below
    // has no brackets at all, and there the bare word is taken as the id.
    EXPECT_EQ(ids.references, (std::vector<std::string>{"a", "d e"}));
    EXPECT_EQ(ids.in_reply_to, "bare-id");
    EXPECT_EQ(ids.message_id, "y");
}

TEST(ThreadKey, IdsTakePrecedence) {
    ParsedHeaders h;
    h.message_id = "own";
    EXPECT_EQ(thread_key_for(h), "mid:own");
    h.in_reply_to = "reply.2";
    EXPECT_EQ(thread_key_for(h), "mid:reply.2");
    h.references = {"root.1", "reply.2"};
    // The first reference is the root of the conversation. The root message, which has no reply
    // ids, gets "mid:" plus its own id, so it and its replies share one key.
    EXPECT_EQ(thread_key_for(h), "mid:root.1");
}

TEST(ThreadKey, SubjectAndPeople) {
    struct Case {
        std::string subject;
        std::vector<Address> from;
        std::vector<Address> to;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"RE: Fwd：回复： Hello",
         {{std::nullopt, "Alice@Example.COM"}},
         {{std::nullopt, "bob@example.com"}, {std::nullopt, "BOB@example.com"}},
         "subj:hello|alice@example.com,bob@example.com"},
        {"Re:", {}, {}, "subj:|"},
        {"Re", {}, {}, "subj:re|"},
        {"Reply: x", {}, {}, "subj:reply: x|"},
        {"Hi", {}, {{std::nullopt, "Z@Example.com"}}, "subj:hi|,z@example.com"},
        {"  FW: 转发:Übersicht  ",
         {{std::nullopt, "b@x.org"}},
         {{std::nullopt, "a@x.org"}},
         "subj:übersicht|a@x.org,b@x.org"},
        {"fwd：Re: re: Ünïcode ÄÖ", {}, {}, "subj:ünïcode äö|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        ParsedHeaders h;
        h.subject = c.subject;
        h.from = c.from;
        h.to = c.to;
        // Set in every case to show that copying someone in does not change the key.
        h.cc = {{std::nullopt, "cc-never-counts@example.com"}};
        EXPECT_EQ(thread_key_for(h), c.key);
    }
}

TEST(ThreadKey, LowerCasingIgnoresTheProcessLocale) {
    // Turkish rules would map 'I' to dotless 'ı'; the root locale gives 'i'.
    setlocale(LC_ALL, "tr_TR.UTF-8");
    ParsedHeaders h;
    h.subject = "TITLE";
    EXPECT_EQ(thread_key_for(h), "subj:title|");
    // The locale belongs to the whole process, so it is put back for the tests that run later.
    setlocale(LC_ALL, "C");
}

TEST(MakeSnippet, Table) {
    // The fence lines and the |---|---| row disappear, while the code between the fences stays.
    // Quote, heading, list, checkbox and table marks are removed, and the link keeps only its
    // text.
    const std::string example =
        "```js\nconst a = 1;\n```\n> **Hi** there\n# Title\n- [x] done\n| a | b |\n|---|---|\nSee "
        "[docs](guide.html) now";
    std::string long_cjk;
    // Each of these characters takes three bytes in UTF-8, so the expected 120 * 3 bytes show that
    // the limit counts characters, not bytes.
    for (int i = 0; i < 130; ++i) long_cjk += "中";
    // Many cases are near misses that must stay as text: a heading needs one to six # and then
    // white space, a rule needs three marks, a link target may not contain a space, and a checkbox
    // counts only after a list mark. The separators are written in octal because a hex escape
    // would swallow the b or c that follows.
    const std::pair<std::string, std::string> cases[] = {
        {example, "const a = 1; Hi there Title done a b See docs now"},
        {"", ""},
        {"[docs](a b)", "[docs](a b)"},
        {"![logo](cid:1)", "logo"},
        {"##\n#tag\n####### x", "## #tag ####### x"},
        {"## Heading\n###\tTabbed", "Heading Tabbed"},
        {"--\n***\na * b", "-- a * b"},
        {"==\n:---:|\n___", "=="},
        {">> nested > quote\n>\n", "nested > quote"},
        {"* item\n+ plus\n- [ ] open\n[X] ", "item plus open [X]"},
        {"~~gone~~ `code` __u__ _i_ *s* ~t~", "gone code u _i_ *s* ~t~"},
        {"a | b", "a | b"},
        {"line one\r\n  line\t two  \r\n", "line one line two"},
        {"[a](x) [b](y", "a [b](y"},
        {"see [x] later", "see [x] later"},
        {"\u3000全角\u3000空白", "全角 空白"},
        {long_cjk, long_cjk.substr(0, 120 * 3)},
        {std::string(130, 'w'), std::string(120, 'w')},
        // White space is Unicode's White_Space: in ASCII tab to carriage return
        // and space (not the separators U+001C to U+001F), beyond it NEL and NBSP.
        {"a\vb\fc\td\re f", "a b c d e f"},
        {"a\034b\037c", "a\034b\037c"},
        {"a\u0085b\u00a0c", "a b c"},
        // An ill-formed sequence cut by a line feed is one U+FFFD on its line.
        {"x\xe4\xbd\ny \xff", "x\ufffd y \ufffd"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(make_snippet(input), expected);
    }
}

// What parse_fetched stands for: the header block parsed alone, and the text
// of the joined header and text as the sync took its preview before.
FetchedParse two_parses(const std::string& header, const std::string& text) {
    FetchedParse out;
    out.headers = parse_header_fields(header);
    // The separator is added whatever the header ends with, so a block without a last line end is
    // still closed. If the block already has its empty line, the extra line ends become the start
    // of the body.
    ParsedMessage parsed = parse_message(header + "\r\n\r\n" + text);
    // Plain text is preferred even if an HTML part comes first; with neither, the preview stays
    // empty.
    if (parsed.text)
        out.preview = std::move(*parsed.text);
    else if (parsed.html)
        out.preview = html_to_plain_text(*parsed.html);
    return out;
}

std::string escaped(std::string_view bytes) {
    std::string out;
    // Unsigned, because a negative char would be widened to int and print as ffffffff instead of
    // ff.
    for (unsigned char c : bytes) {
        // The backslash is escaped too, so a literal \x41 in the input cannot be mistaken for an
        // escaped byte.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

TEST(ParseFetched, TableMatchesTheTwoParses) {
    // Most cases vary how the block ends: no line end, a lone CR, LF before CR, or an empty line
    // in the middle, after which From belongs to the body. The last two cover the preview, from
    // HTML alone and from a multipart whose HTML part precedes the plain one.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"", "text"},
        {"\r\n", "text"},
        {"Subject: x", ""},
        {"Subject: x\r", "text"},
        {"Subject: x\r\n\r", "text"},
        {"Subject: x\n\r", "text"},
        {"\r", "text"},
        {"\n", "text"},
        {"\nSubject: x\n", "text"},
        {"Subject: x\r\n\r\nFrom: y@example.com\r\n", "text"},
        {"Subject: x\n\nFrom: y@example.com\n", "text"},
        {"Subject: x\r\n \r\n\tmore\r\n", "text"},
        {"Subject: x\r\r\nFrom: y@example.com\r\n", "text"},
        {"no colon here\r\nSubject: x\r\n", "text"},
        {"Subject: x\r\nContent-Type: text/html\r\n", "<p>a</p>\r\n\r\n"},
        {"Content-Type: multipart/alternative; boundary=b\r\n",
         "--b\r\nContent-Type: text/html\r\n\r\n<p>h</p>\r\n--b\r\nContent-Type: "
         "text/plain\r\n\r\np\r\n--b--\r\n"},
    };
    for (const auto& [header, text] : cases) {
        SCOPED_TRACE(escaped(header) + " | " + escaped(text));
        const FetchedParse one = parse_fetched(header, text);
        const FetchedParse two = two_parses(header, text);
        EXPECT_TRUE(one.headers == two.headers)
            << one.headers.subject << " / " << two.headers.subject;
        EXPECT_EQ(one.preview, two.preview);
    }
}

// Seeded header blocks and texts built from pieces that stress where the
// block ends (line ends of every kind, empty, white-space and lone-CR lines,
// lines without a colon, a missing last line end, NULs, blocks longer than
// GMime's read buffer) and what the body walk sees (multiparts cut anywhere,
// transfer encodings, charsets, garbage).
TEST(ParseFetched, GeneratedMessagesMatchTheTwoParses) {
    // The standard fixes the output of mt19937, and the draws use % rather than library
    // distributions, so a failure can be repeated on any platform. Adding or removing a single
    // draw changes every message after it.
    std::mt19937 rng(20261216);
    const auto pick = [&](const auto& pool) { return pool[rng() % std::size(pool)]; };
    // Repeated entries set the odds: CRLF comes up four times in nine, LF twice, each odd ending
    // once.
    const std::string line_ends[] = {"\r\n", "\r\n", "\r\n",   "\r\n", "\n",
                                     "\n",   "\r",   "\r\r\n", "\n\r"};
    const std::string header_lines[] = {
        "Subject: plain words",
        "Subject: =?UTF-8?B?5rWL6K+V?= tail",
        "Subject: =?gb2312?B?u+HS6c2o1qo=?=",
        "Subject: \xc4\xe3\xba\xc3 raw",
        "Subject: folded@\tcontinued",
        "From: Ann <ann@example.org>",
        "From: =?big5?B?t3zEsw==?= <b@example.org>",
        "from: second@example.org",
        "To: a@example.org,@ b@example.org",
        "Cc: Team: x@example.org, y@example.org;",
        "Bcc: hidden@example.org",
        "Reply-To: <r@example.org>",
        "Sender: s@example.org",
        "Date: Tue, 14 Nov 2023 22:13:20 +0000",
        "Date: 14 Nov 2023 22:13:35.5+0800",
        "Date: nonsense",
        "Message-ID: <m.1@example.org>",
        "Message-ID:@ <m.2@example.org>",
        "References: <r1@x>@ <r2@x> bare",
        "In-Reply-To: <r2@x> <r3@x>",
        "Content-Type: text/plain; charset=utf-8",
        "Content-Type: text/plain; charset=gb2312",
        "Content-Type: text/html; charset=big5",
        "Content-Type: multipart/alternative; boundary=b",
        "Content-Type: multipart/mixed; boundary=\"b\"",
        "Content-Type: text",
        "Content-Transfer-Encoding: quoted-printable",
        "Content-Transfer-Encoding: base64",
        "MIME-Version: 1.0",
        "X-Junk: \xff\xfe\x80",
        "not a header line",
        " ",
        "\t",
        "",
        "",
    };
    // The --b lines match the boundary named in the multipart header lines, so real parts form
    // when one of those was drawn; otherwise they are plain body text.
    const std::string body_pieces[] = {
        "--b@",
        "--b--@",
        "Content-Type: text/plain@",
        "Content-Type: text/html@",
        "Content-Type: text/plain; charset=iso-8859-1@",
        "Content-Disposition: attachment@",
        "Content-Transfer-Encoding: base64@",
        "Content-Type: message/rfc822@",
        "@",
        "plain words ",
        "<p>html &amp; words</p>",
        "<b>bold",
        "aGVsbG8gd29ybGQ=",
        "=C4=E3=BA=C3",
        "\xc4\xe3\xba\xc3",
        "caf\xe9 ",
        "> quoted ",
        "- item ",
        "[x](y) ",
    };
    // Replaces each '@' in a piece with a line end drawn at random, so the same piece can continue
    // over a CRLF in one message and a lone CR in another.
    const auto with_line_ends = [&](std::string piece) {
        std::string out;
        for (char c : piece) {
            if (c == '@')
                out += pick(line_ends);
            else
                out.push_back(c);
        }
        return out;
    };
    const auto random_bytes = [&](std::size_t size) {
        std::string out;
        for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>(rng() % 256));
        return out;
    };

    int compared = 0, with_fields = 0, with_preview = 0, failures = 0;
    // Five mismatches are enough to study, and stopping there keeps the log readable.
    for (int n = 0; n < 3000 && failures < 5; ++n) {
        std::string header;
        const int lines = static_cast<int>(rng() % 14);
        for (int i = 0; i < lines; ++i) {
            // One line in forty is random bytes and one holds NULs. That string is given its
            // length, since a plain literal would stop at the first NUL: 8 characters, the NUL,
            // the b and the closing NUL make 11.
            const unsigned kind = rng() % 40;
            if (kind == 0)
                header += random_bytes(rng() % 20);
            else if (kind == 1)
                header += std::string("X-Nul: a\0b", 11);
            else
                header += with_line_ends(pick(header_lines));
            header += pick(line_ends);
        }
        if (n % 50 == 0) {  // past GMime's read buffer
            header += "References:";
            // Every line starts with a space and so continues the one References field, which
            // grows to 5901 bytes.
            for (int i = 0; i < 400; ++i) header += " <long." + std::to_string(i) + "@x>\r\n";
        }
        const unsigned ending = rng() % 6;
        if (ending == 0 && !header.empty()) header.pop_back();  // no last line end, or a lone CR
        if (ending == 1) header += "\r\n";                      // IMAP's empty line
        std::string text;
        const int pieces = static_cast<int>(rng() % 30);
        for (int i = 0; i < pieces; ++i) {
            if (rng() % 25 == 0)
                text += random_bytes(rng() % 40);
            else
                text += with_line_ends(pick(body_pieces));
        }
        if (text.size() > 2048) text.resize(2048);
        // Cuts a quarter of the texts at any point, even inside a boundary line or a character.
        // The + 1 keeps the divisor above zero for an empty text and allows the full length.
        if (rng() % 4 == 0) text.resize(rng() % (text.size() + 1));

        const FetchedParse one = parse_fetched(header, text);
        const FetchedParse two = two_parses(header, text);
        ++compared;
        // Counted on the reference result, so the totals below measure the generator and not
        // parse_fetched.
        if (!(two.headers == ParsedHeaders{})) ++with_fields;
        if (!two.preview.empty()) ++with_preview;
        const bool same = one.headers == two.headers && one.preview == two.preview;
        EXPECT_TRUE(same) << "header: " << escaped(header) << "\ntext: " << escaped(text);
        if (!same) ++failures;
    }
    EXPECT_EQ(compared, 3000);
    // The generator must reach both halves of the result often.
    EXPECT_GT(with_fields, 1500);
    EXPECT_GT(with_preview, 1000);
}

}  // namespace
}  // namespace mail_core::mime
