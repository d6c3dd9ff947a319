#include "mime/headers.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "test_util.h"

namespace mail_core::mime {
namespace {

using mime_test::crlf;
using model::Address;

TEST(ParseHeaderFields, EmptyBlockGivesEmptyRecordAndKey) {
    for (std::string raw : {std::string(), std::string("\r\n"), crlf("X-Other: 1\n\n")}) {
        ParsedHeaders h = parse_header_fields(raw);
        EXPECT_EQ(h.subject, "");
        EXPECT_TRUE(h.from.empty() && h.to.empty() && h.references.empty());
        EXPECT_FALSE(h.message_id);
        EXPECT_EQ(h.date, 0);
        EXPECT_EQ(thread_key_for(h), "subj:|");
    }
}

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
    EXPECT_EQ(h.in_reply_to, "parent@example.com");
    EXPECT_EQ(h.references, (std::vector<std::string>{"root.1", "reply.2"}));
}

TEST(ParseHeaderFields, UndeclaredEightBitHeaders) {
    EXPECT_EQ(parse_header_fields(crlf("Subject: 你好 raw\n")).subject, "你好 raw");
    EXPECT_EQ(parse_header_fields(crlf("Subject: \xc4\xe3\xba\xc3\n")).subject,
              "你好");  // GBK bytes
    ParsedHeaders h = parse_header_fields(crlf("From: \xd5\xc5\xc8\xfd <z@example.com>\n"));
    ASSERT_EQ(h.from.size(), 1u);
    EXPECT_EQ(h.from[0].name, "张三");
}

TEST(ParseHeaderFields, DatesAsSendersWriteThem) {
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
    for (const std::string* text : {&*h.message_id, &h.subject, &h.references.at(0)})
        EXPECT_TRUE(g_utf8_validate(text->c_str(), -1, nullptr)) << *text;
    for (const Address& a : h.from) {
        EXPECT_TRUE(g_utf8_validate(a.email.c_str(), -1, nullptr));
        EXPECT_TRUE(g_utf8_validate(a.name.value_or("").c_str(), -1, nullptr));
    }
    EXPECT_EQ(*h.message_id, "\uFFFD\uFFFD@x");
}

TEST(ParseHeaderFields, DatesAndIdsEdgeCases) {
    EXPECT_EQ(parse_header_fields(crlf("Date: not a date\n")).date, 0);
    EXPECT_EQ(parse_header_fields(crlf("Date: Mon, 30 Jun 2025 20:00:00 -0500\n")).date,
              1751331600000);
    ParsedHeaders empty_id = parse_header_fields(crlf("Message-ID: <>\n"));
    ASSERT_TRUE(empty_id.message_id);
    EXPECT_EQ(*empty_id.message_id, "");
    EXPECT_EQ(thread_key_for(empty_id), "mid:");
    EXPECT_EQ(parse_header_fields(crlf("From: Nobody <>\nTo: a@example.com\n")).from.size(), 0u);
    ParsedHeaders ids = parse_header_fields(
        crlf("References: <<a>> b@c <d e>\nIn-Reply-To: bare-id\nMessage-ID: <x> <y>\n"));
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
    setlocale(LC_ALL, "C");
}

TEST(MakeSnippet, Table) {
    const std::string example =
        "```js\nconst a = 1;\n```\n> **Hi** there\n# Title\n- [x] done\n| a | b |\n|---|---|\nSee "
        "[docs](guide.html) now";
    std::string long_cjk;
    for (int i = 0; i < 130; ++i) long_cjk += "中";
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
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(make_snippet(input), expected);
    }
}

}  // namespace
}  // namespace mail_core::mime
