/*
 * Feeds raw messages to parse_message and checks which parts become the text and HTML bodies and
 * which become attachments, down to their names, types and exact bytes. Where a message has one
 * kind of body, the other is derived from it. The last tests cover the two functions that produce
 * names for storing attachments: attachment_dir_name hashes a message id into a folder name, and
 * sanitize_attachment_name reduces a sender's file name to a bounded one without path parts.
 */
#include "mime/parse.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "test_util.h"

namespace mail_core::mime {
namespace {

using mime_test::crlf;
using mime_test::read_fixture;

TEST(ParseMessage, SinglePlainPartGivesTextAndRenderedHtml) {
    ParsedMessage m = parse_message(crlf("From: a@example.com\nSubject: x\n\nHi"));
    ASSERT_TRUE(m.text);
    EXPECT_EQ(*m.text, "Hi");
    ASSERT_TRUE(m.html);
    // The derived HTML is checked by its wrapper alone; how the text between is rendered is left
    // open.
    EXPECT_TRUE(m.html->starts_with("<html><body>"));
    EXPECT_TRUE(m.html->ends_with("</body></html>"));
    EXPECT_TRUE(m.attachments.empty());
}

TEST(ParseMessage, SingleHtmlPartGivesHtmlAndReadableText) {
    ParsedMessage m =
        parse_message(crlf("From: a@example.com\nContent-Type: text/html; charset=utf-8\n\n<p>One "
                           "&amp; two</p><p>Three<br>four</p>"
                           "<script>bad()</script>"));
    ASSERT_TRUE(m.html);
    EXPECT_EQ(*m.html, "<p>One &amp; two</p><p>Three<br>four</p><script>bad()</script>");
    ASSERT_TRUE(m.text);
    // The derived text keeps the layout: a paragraph boundary gives a blank line and a break gives
    // one newline, while the script is dropped here but kept in the HTML. This differs from
    // html_to_plain_text, which joins such pieces without a separator.
    EXPECT_EQ(*m.text, "One & two\n\nThree\nfour");
}

TEST(ParseMessage, TwoAttachmentExample) {
    ParsedMessage m = parse_message(crlf(read_fixture("two_attachments.eml")));
    ASSERT_TRUE(m.text);
    EXPECT_EQ(*m.text, "See the report.");
    ASSERT_EQ(m.attachments.size(), 2u);
    const ParsedAttachment& pdf = m.attachments[0];
    EXPECT_EQ(pdf.index, 0u);
    EXPECT_EQ(pdf.filename, "report.pdf");
    EXPECT_EQ(pdf.mime_type, "application/pdf");
    EXPECT_FALSE(pdf.is_inline);
    EXPECT_FALSE(pdf.content_id);
    EXPECT_EQ(pdf.content, "%PDF-1.4\n");
    const ParsedAttachment& png = m.attachments[1];
    EXPECT_EQ(png.index, 1u);
    // A part without a name gets a numbered one, counted from 1 over the attachment list, so index
    // 1 becomes number 2.
    EXPECT_EQ(png.filename, "附件2");
    EXPECT_EQ(png.mime_type, "image/png");
    EXPECT_TRUE(png.is_inline);
    EXPECT_EQ(png.content_id, "logo.png");
    // The signature holds a CR LF pair and a lone LF, so a line-end conversion applied to binary
    // content would show here.
    EXPECT_EQ(png.content, std::string("\x89PNG\r\n\x1a\n", 8));
}

// One leaf after a text body, classified by its headers.
TEST(ParseMessage, ClassificationTable) {
    struct Case {
        const char* headers;
        const char* mime_type;
        bool is_inline;
        const char* content_id;  // null: none
        const char* filename;
    };
    // The disposition decides first, whatever its letter case: "attachment" wins even over a
    // Content-ID. Without a disposition, a Content-ID makes the part inline, and a part with
    // neither is a plain attachment. An attachment without a Content-Type is given as
    // application/octet-stream.
    const Case cases[] = {
        {"Content-Type: image/png\nContent-Disposition: INLINE\n", "image/png", true, nullptr,
         "附件1"},
        {"Content-Type: image/png\nContent-Disposition: attachment\nContent-ID: <c1>\n",
         "image/png", false, "c1", "附件1"},
        {"Content-Type: image/png\nContent-ID: <<c2>>\n", "image/png", true, "c2", "附件1"},
        {"Content-Type: image/png\n", "image/png", false, nullptr, "附件1"},
        {"Content-Disposition: attachment; filename=raw.bin\n", "application/octet-stream", false,
         nullptr, "raw.bin"},
        {"Content-Type: application/pdf; name=\"by-type.pdf\"\n", "application/pdf", false, nullptr,
         "by-type.pdf"},
        {"Content-Type: application/pdf; name=\"type.pdf\"\nContent-Disposition: attachment; "
         "filename=\"disp.pdf\"\n",
         "application/pdf", false, nullptr, "disp.pdf"},
        {"Content-Type: application/x-thing\nContent-Disposition: attachment; "
         "filename=\"../../etc/passwd\"\n",
         "application/x-thing", false, nullptr, "passwd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        // Each headers string ends with a newline, so the one put before "data" forms the blank
        // line that closes the part's header. The newline before the closing boundary belongs to
        // the boundary, which is why the content is "data" without a line end.
        std::string raw = std::string(
                              "From: a@example.com\nMIME-Version: 1.0\n"
                              "Content-Type: multipart/mixed; boundary=\"q\"\n\n--q\n"
                              "Content-Type: text/plain\n\nbody\n--q\n") +
                          c.headers + "\ndata\n--q--\n";
        ParsedMessage m = parse_message(crlf(raw));
        EXPECT_EQ(m.text, "body");
        ASSERT_EQ(m.attachments.size(), 1u);
        const ParsedAttachment& a = m.attachments[0];
        EXPECT_EQ(a.mime_type, c.mime_type);
        EXPECT_EQ(a.is_inline, c.is_inline);
        EXPECT_EQ(a.content_id,
                  c.content_id ? std::optional<std::string>(c.content_id) : std::nullopt);
        // The disposition's filename takes precedence over the type's name, a path is cut to its
        // last component, and a part with neither name gets the numbered default.
        EXPECT_EQ(a.filename, c.filename);
        EXPECT_EQ(a.content, "data");
    }
}

TEST(ParseMessage, GbkBodyAndEncodedFileNames) {
    ParsedMessage m = parse_message(crlf(read_fixture("gbk_names.eml")));
    ASSERT_TRUE(m.text);
    EXPECT_EQ(*m.text, "你好，世界");
    ASSERT_EQ(m.attachments.size(), 3u);
    EXPECT_EQ(m.attachments[0].filename, "报告.pdf");   // RFC 2231
    EXPECT_EQ(m.attachments[1].filename, "数据.xlsx");  // RFC 2047 in a quoted parameter
    EXPECT_EQ(m.attachments[2].filename, "legacy.txt");
    // A text attachment keeps its bytes in their own charset.
    EXPECT_EQ(m.attachments[2].content, "\xc4\xe3\xba\xc3");
}

TEST(ParseMessage, UnlabelledBodyFallsBackToGb18030) {
    std::string raw =
        crlf("From: a@example.com\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\n");
    // Appended after crlf() so that the raw bytes go in as they are. They are not valid UTF-8, as
    // 0xE3 cannot follow 0xC4, hence the fallback; the second message, also without a charset, is
    // valid UTF-8 and is kept as that.
    raw += "\xc4\xe3\xba\xc3";
    EXPECT_EQ(parse_message(raw).text, "你好");
    std::string utf8 = crlf("From: a@example.com\nContent-Type: text/plain\n\n") + "你好";
    EXPECT_EQ(parse_message(utf8).text, "你好");
}

TEST(ParseMessage, NestedRelatedInsideAlternativeInsideMixed) {
    ParsedMessage m = parse_message(crlf(read_fixture("nested.eml")));
    EXPECT_EQ(m.text, "plain body");
    EXPECT_EQ(m.html, "<p>html <img src=\"cid:pic1\"></p>");
    ASSERT_EQ(m.attachments.size(), 3u);
    EXPECT_EQ(m.attachments[0].mime_type, "image/gif");
    EXPECT_EQ(m.attachments[0].content_id, "pic1");
    EXPECT_TRUE(m.attachments[0].is_inline);
    // The attached message is one attachment holding the embedded message.
    EXPECT_EQ(m.attachments[1].mime_type, "message/rfc822");
    EXPECT_FALSE(m.attachments[1].is_inline);
    EXPECT_NE(m.attachments[1].content.find("Subject: inner"), std::string::npos);
    EXPECT_NE(m.attachments[1].content.find("inner body"), std::string::npos);
    EXPECT_EQ(m.attachments[2].filename, "notes.txt");
    // The index follows the flat list, not the nesting: the image inside the related part and the
    // outer files are numbered in one run.
    for (std::size_t i = 0; i < m.attachments.size(); ++i) EXPECT_EQ(m.attachments[i].index, i);
}

// Real-world messages whose text was lost: each must still give its body text.
TEST(ParseMessage, BodyTextOfUnusualMessages) {
    struct Case {
        const char* what;
        std::string raw;
        std::string text;
        std::size_t attachments;
    };
    // When the boundary never occurs, the whole body becomes the text, without its final line
    // break. Of two named text parts the first is still the body and the second becomes the
    // attachment. A bare "text" type is read as plain text and its charset is honoured: byte 0xE9
    // in ISO-8859-1 becomes U+00E9.
    const Case cases[] = {
        // A single part keeps its last line break, as every single part does.
        {"only Content-* header fields", "Content-Type: text/plain\r\n\r\nhello\r\n", "hello\n", 0},
        {"only a transfer encoding",
         "Content-Transfer-Encoding: quoted-printable\r\n\r\nh=C3=A9\r\n", "h\u00e9\n", 0},
        {"boundary never occurs",
         "From: a@b.c\r\nContent-Type: multipart/mixed; boundary=\"x\"\r\n\r\nHi there\r\n",
         "Hi there", 0},
        {"boundary never occurs, several lines",
         crlf("From: a@b.c\nContent-Type: multipart/alternative; boundary=q\n\nline 1\nline 2\n"),
         "line 1\nline 2", 0},
        {"named inline text part",
         crlf("From: a@b.c\nContent-Type: text/plain\nContent-Disposition: inline; "
              "filename=\"note.txt\"\n\nthe note\n"),
         "the note\n", 0},
        {"named text part first in a multipart",
         crlf("From: a@b.c\nContent-Type: multipart/mixed; boundary=q\n\n--q\n"
              "Content-Type: text/plain; name=\"a.txt\"\n\nfirst\n--q\n"
              "Content-Type: text/plain; name=\"b.txt\"\n\nsecond\n--q--\n"),
         "first", 1},
        {"text without a subtype", crlf("From: a@b.c\nContent-Type: text\n\nplain words"),
         "plain words", 0},
        {"text without a subtype, with a charset",
         crlf("From: a@b.c\nContent-Type: TEXT; charset=iso-8859-1\n\ncaf\xe9"), "caf\u00e9", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParsedMessage m = parse_message(c.raw);
        ASSERT_TRUE(m.text);
        EXPECT_EQ(*m.text, c.text);
        EXPECT_TRUE(m.html);
        EXPECT_EQ(m.attachments.size(), c.attachments);
    }
    // Attached as a file, a named text part stays an attachment.
    ParsedMessage attached = parse_message(
        crlf("From: a@b.c\nContent-Type: text/plain\nContent-Disposition: attachment; "
             "filename=\"note.txt\"\n\nthe note\n"));
    // The counterpart of the named inline part in the table: the disposition, not the file name,
    // keeps this text out of the body.
    EXPECT_FALSE(attached.text);
    ASSERT_EQ(attached.attachments.size(), 1u);
    EXPECT_EQ(attached.attachments[0].filename, "note.txt");
}

// An attached message keeps its bytes exactly, line ends included.
TEST(ParseMessage, AttachedMessageKeepsItsBytes) {
    // Trailing spaces, doubled spaces and a blank last line are here because re-serialising the
    // message could change them, and a signature over the bytes would then no longer match.
    const std::string inner =
        "From: x@example.com\r\nSubject: inner\r\nDKIM-Signature: v=1; b=abc\r\n\r\n"
        "inner body\r\n  with  spaces \r\n\r\n";
    const char* outer_line_ends[] = {"\r\n", "\n"};
    for (const char* nl : outer_line_ends) {
        SCOPED_TRACE(std::string(nl) == "\n" ? "LF" : "CRLF");
        const std::string n = nl;
        // The line end after inner belongs to the boundary that follows it, so exactly that one
        // must be removed and inner's own blank last line kept. The inner message has CRLF in both
        // runs, so under an LF outer message its line ends must not be adapted to the outer ones.
        const std::string raw = "From: a@example.com" + n +
                                "Content-Type: multipart/mixed; boundary=\"b1\"" + n + n + "--b1" +
                                n + "Content-Type: text/plain" + n + n + "body" + n + "--b1" + n +
                                "Content-Type: message/rfc822" + n + n + inner + n + "--b1--" + n;
        ParsedMessage m = parse_message(raw);
        ASSERT_EQ(m.attachments.size(), 1u);
        EXPECT_EQ(m.attachments[0].mime_type, "message/rfc822");
        EXPECT_EQ(m.attachments[0].content, inner);
    }
    // An attached message as the whole body runs to the end.
    const std::string whole = "From: a@example.com\r\nContent-Type: message/rfc822\r\n\r\n" + inner;
    ParsedMessage m = parse_message(whole);
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].content, inner);
}

TEST(ParseMessage, HeaderTextsAreValidUtf8) {
    ParsedMessage m = parse_message(
        std::string("From: a@b.c\r\nContent-Type: multipart/mixed; boundary=q\r\n\r\n--q\r\n"
                    "Content-Type: text/plain\r\n\r\nbody\r\n--q\r\n"
                    "Content-Type: image/p\xffng\r\nContent-ID: <\xff\xfe@x>\r\n\r\n"
                    "data\r\n--q--\r\n"));
    ASSERT_EQ(m.attachments.size(), 1u);
    ASSERT_TRUE(m.attachments[0].content_id);
    // Checks validity alone; how the bad bytes are replaced is left open.
    EXPECT_TRUE(g_utf8_validate(m.attachments[0].content_id->c_str(), -1, nullptr));
    EXPECT_TRUE(g_utf8_validate(m.attachments[0].mime_type.c_str(), -1, nullptr));
}

// HTML-only mail nested as deep as hostile mail makes it: parsed without a crash.
TEST(ParseMessage, DeeplyNestedHtmlOnlyMail) {
    for (const char* open : {"<div>", "<b>", "<table><tr><td>"}) {
        SCOPED_TRACE(open);
        std::string raw = "From: a@b.c\r\nContent-Type: text/html\r\n\r\n";
        // The tags are never closed, so the tree is at least 200,000 levels deep, and code that
        // recursed once per level could exhaust the stack. The text at the innermost level must
        // still be found.
        for (int i = 0; i < 200000; ++i) raw += open;
        raw += "deep";
        ParsedMessage m = parse_message(raw);
        ASSERT_TRUE(m.text);
        EXPECT_NE(m.text->find("deep"), std::string::npos);
    }
}

TEST(ParseMessage, GarbageGivesEmptyResult) {
    for (std::string raw :
         {std::string(), std::string("\x00\x01\xff\xfe garbage", 13), std::string("\n\n\n")}) {
        ParsedMessage m = parse_message(raw);
        EXPECT_FALSE(m.text);
        EXPECT_FALSE(m.html);
        EXPECT_TRUE(m.attachments.empty());
    }
}

TEST(AttachmentDirName, SipHashVector) {
    EXPECT_EQ(attachment_dir_name("abc").value(), "ef09e0f4895a251d");
    EXPECT_EQ(attachment_dir_name("").value().size(), 16u);
    EXPECT_NE(attachment_dir_name("").value(), attachment_dir_name("a").value());
    // The hash sees the id's bytes followed by 0xFF.
    std::string seen;
    auto recorded = attachment_dir_name("ab", [&](std::string_view bytes) {
        // The view is copied into seen, since it need not stay valid after the call.
        seen = bytes;
        return std::optional<std::uint64_t>(0xABCD);
    });
    // The hash value is written as lower-case hex padded with zeros to 16 digits, so names have
    // the same length even for small values.
    EXPECT_EQ(recorded.value(), "000000000000abcd");
    EXPECT_EQ(seen, "ab\xFF");
}

// Without the hash no folder name is made up: a shared fixed name would let
// one message open another's files.
TEST(AttachmentDirName, AMissingHashIsAnError) {
    const SipHash13 missing = [](std::string_view) { return std::optional<std::uint64_t>(); };
    for (const char* id : {"acc:INBOX|1", "acc:INBOX|2"}) {
        auto name = attachment_dir_name(id, missing);
        ASSERT_FALSE(name) << *name;
        EXPECT_EQ(name.error(), kNoAttachmentDirText);
    }
    // A SipHash13 that holds no function is reported as an error too, not called.
    EXPECT_FALSE(attachment_dir_name("x", SipHash13{}));
}

TEST(SanitizeAttachmentName, Table) {
    struct Case {
        std::string name;
        std::uint64_t position;
        std::string expected;
    };
    // Positions count from 0 and default names from 1, so position 2 gives number 3; the default
    // is used when nothing is left of the name. Both slash kinds separate path components, a colon
    // becomes an underscore, and control or invisible characters are removed without a substitute.
    // In the last row, 121 characters are cut to 120, and the space that then ends the name stays.
    const Case cases[] = {
        {"../../etc/passwd", 0, "passwd"},
        {"C:\\Users\\x\\report.pdf", 0, "report.pdf"},
        {"dir/", 0, "附件1"},
        {"a:b.txt", 0, "a_b.txt"},
        {".htaccess", 0, "htaccess"},
        {"...", 2, "附件3"},
        {"   ", 2, "附件3"},
        {"", 0, "附件1"},
        {"a\tb\nc.txt", 0, "abc.txt"},
        {"x\xc2\x85y", 0, "xy"},                        // C1 control U+0085
        {"invoice\u202Efdp.exe", 0, "invoicefdp.exe"},  // right-to-left override
        {"a\u200Bb\uFEFF.pdf", 0, "ab.pdf"},            // zero-width space, BOM
        {std::string(130, 'a'), 0, std::string(120, 'a')},
        {std::string(119, 'a') + " b", 0, std::string(119, 'a') + " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_attachment_name(c.name, c.position), c.expected);
    }
}

TEST(SanitizeAttachmentName, KeepsWithin200BytesAndTheExtension) {
    std::string cjk;
    for (int i = 0; i < 100; ++i) cjk += "报";  // 300 bytes, within 120 characters
    std::string name = sanitize_attachment_name(cjk + ".pdf", 0);
    EXPECT_LE(name.size(), 200u);
    EXPECT_TRUE(name.ends_with(".pdf"));
    EXPECT_EQ((name.size() - 4) % 3, 0u);  // cut on a character boundary
    // The extension is kept and the stem gives way: 4 of the 200 bytes go to ".pdf", and the other
    // 196 hold 65 characters of 3 bytes, 199 bytes in total.
    EXPECT_EQ(name, std::string(cjk.substr(0, 65 * 3)) + ".pdf");
    // Without an extension the name is simply cut on a character boundary.
    std::string plain = sanitize_attachment_name(cjk, 0);
    // With no extension to reserve room for, 66 characters fit in 198 bytes; a 67th would make
    // 201.
    EXPECT_EQ(plain, cjk.substr(0, 66 * 3));
}

}  // namespace
}  // namespace mail_core::mime
