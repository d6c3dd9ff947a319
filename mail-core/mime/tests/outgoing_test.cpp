/*
 * Builds messages from drafts and checks the result by reading it back, through GMime for headers
 * and part structure and through parse_message for bodies and attachments, beside checks on the
 * raw bytes and the envelope. The build() helper supplies a fixed sender and message id and turns
 * a refused draft into a test failure, so tests that expect an error call build_outgoing_message
 * directly. Inline images get random ids, which mask_uuid replaces before texts are compared.
 */
#include "mime/outgoing.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include "mime/headers.h"
#include "mime/parse.h"

namespace mail_core::mime {
namespace {

using model::Address;

const Address kSender{"张三", "zhang@example.com"};
const std::string kPng = "iVBORw0KGgo=";  // the 8-byte PNG signature

// The re-parsed message, owned by the test.
struct Reparsed {
    GMimeMessage* message = nullptr;
    explicit Reparsed(const std::string& bytes) {
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        // The parser and stream references are dropped once the tree is built. The message
        // reference is the one kept, and the destructor releases it after a null check, because
        // parsing may yield no message.
        message = g_mime_parser_construct_message(parser, nullptr);
        g_object_unref(parser);
        g_object_unref(stream);
    }
    ~Reparsed() {
        if (message) g_object_unref(message);
    }
    // Needs a non-null message. nullopt means the header is absent, while a header with no value
    // gives an empty string; the test for an empty Subject relies on that difference.
    std::optional<std::string> header(const char* name) const {
        const char* v = g_mime_object_get_header(GMIME_OBJECT(message), name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
};

// Flattens the part tree into one string by recursion: a multipart gives its subtype with its
// children in brackets, a leaf its full type. A message with two bodies and a PDF reads
// "mixed(alternative(text/plain,text/html),application/pdf)". The parts are borrowed from their
// parent, so nothing is released here.
std::string structure(GMimeObject* object) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (GMIME_IS_MULTIPART(object)) {
        std::string out = std::string(g_mime_content_type_get_media_subtype(type)) + "(";
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
            if (i) out += ",";
            out += structure(g_mime_multipart_get_part(multipart, i));
        }
        return out + ")";
    }
    return std::string(g_mime_content_type_get_media_type(type)) + "/" +
           g_mime_content_type_get_media_subtype(type);
}

model::OutgoingMessage build(const OutgoingDraft& draft,
                             const std::vector<OutgoingAttachment>& attachments = {}) {
    Result<model::OutgoingMessage> built =
        build_outgoing_message(kSender, draft, attachments, "id-1@orvanta.local");
    // EXPECT_TRUE records the failure and goes on, so the return below must not dereference an
    // error; it gives an empty message instead. The error text is evaluated only when the check
    // fails.
    EXPECT_TRUE(built) << built.error();
    return built ? *built : model::OutgoingMessage{};
}

bool is_hex32(std::string_view s) {
    return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Writes every ".<32 hex digits>@" as ".U@", so that texts with the message's
// random UUID can be compared.
std::string mask_uuid(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // With the dot at i, the digits fill i+1 to i+32 and the "@" must stand at i+33. The size
        // test comes first so that neither the index nor the substring runs past the end.
        if (s[i] == '.' && i + 33 < s.size() && s[i + 33] == '@' &&
            is_hex32(std::string_view(s).substr(i + 1, 32))) {
            out += ".U";
            // Skips the 32 digits; the loop's own increment then passes the dot, so the next turn
            // copies the "@". "img1.", 32 digits and "@orvanta" become "img1.U@orvanta".
            i += 32;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

// 7-bit clean with CRLF line ends only, as SMTP carries it unchanged.
bool seven_bit(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80 || c == 0) return false;
        // A newline at index 0 fails as well, since no carriage return can precede it; testing i
        // first also avoids reading index -1.
        if (c == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
    }
    return true;
}

TEST(AddressToMailbox, Table) {
    struct Case {
        Address address;
        bool ok;
    };
    // The rows pin acceptance, not the resulting mailbox. Outer spaces are tolerated but inner
    // ones are not, unless the local part is quoted. A line break inside an address is refused,
    // which keeps the address from starting a further header field.
    const Case cases[] = {
        {{std::nullopt, "a@example.com"}, true},
        {{"", "  a@example.com  "}, true},
        {{std::nullopt, "first.last+tag@sub.example.co"}, true},
        {{std::nullopt, "\"quoted name\"@example.com"}, true},
        {{std::nullopt, "a@[192.168.0.1]"}, true},
        {{std::nullopt, "user@例子.中国"}, true},
        {{std::nullopt, "用户@example.com"}, false},  // no SMTPUTF8: a local part is ASCII
        {{std::nullopt, "\"us\u00e9r\"@example.com"}, false},
        {{std::nullopt, "a@\u00e9x\u200d.com"}, false},  // ICU refuses a joiner here
        {{std::nullopt, "bad address"}, false},
        {{std::nullopt, "a b@example.com"}, false},
        {{std::nullopt, "@example.com"}, false},
        {{std::nullopt, "a@"}, false},
        {{std::nullopt, "a..b@example.com"}, false},
        {{std::nullopt, ".a@example.com"}, false},
        {{std::nullopt, "a@exa mple.com"}, false},
        {{std::nullopt, "a@-example.com"}, false},
        {{std::nullopt, "a@example..com"}, false},
        {{std::nullopt, "a@example.com\r\nBcc: x@evil.test"}, false},
        {{std::nullopt, ""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.email);
        Result<Mailbox> m = address_to_mailbox(c.address);
        EXPECT_EQ(m.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(m.error(), "收件地址格式不正确：" + c.address.email);
        }
    }
    // An empty display name becomes no name at all, and the spaces around the address are trimmed.
    EXPECT_EQ(*address_to_mailbox({"", " a@example.com "}),
              (Mailbox{std::nullopt, "a@example.com"}));
    EXPECT_EQ(*address_to_mailbox({"Ann", "a@example.com"}), (Mailbox{"Ann", "a@example.com"}));
    EXPECT_EQ(address_to_mailbox({std::nullopt, "user@例子.中国"})->email,
              "user@xn--fsqu00a.xn--fiqs8s");
    // The domain is lower-cased as well as converted, "DE" included.
    EXPECT_EQ(address_to_mailbox({std::nullopt, "a@Bücher.DE"})->email, "a@xn--bcher-kva.de");
}

// A non-ASCII domain is written as punycode in the header and the envelope.
TEST(BuildOutgoing, InternationalDomainAsPunycode) {
    OutgoingDraft draft;
    draft.to = {{"Bücher", "info@bücher.de"}};
    draft.text = "x";
    model::OutgoingMessage built = build(draft);
    EXPECT_TRUE(seven_bit(built.bytes));
    EXPECT_EQ(built.envelope.recipients, (std::vector<std::string>{"info@xn--bcher-kva.de"}));
    EXPECT_NE(built.bytes.find("<info@xn--bcher-kva.de>"), std::string::npos);
    // The domain alone would convert, but the non-ASCII local part makes the whole address fail.
    // The message quotes the address as typed, not in punycode.
    draft.to = {{std::nullopt, "用户@例子.中国"}};
    EXPECT_EQ(build_outgoing_message(kSender, draft, {}, "x").error(),
              "收件地址格式不正确：用户@例子.中国");
}

// Both parts carry UTF-8 bytes, as their charset says, in every script.
TEST(BuildOutgoing, TextRoundTripsInEveryScript) {
    const char* texts[] = {
        "Grüße aus Köln, Straße", "Héllo café, à bientôt, œuvre",     "¿Qué tal? Año, niño, ¡olé!",
        "Привет, как дела?",      "你好，世界 こんにちは 안녕하세요", "Emoji 😀🎉 and a flag 🇩🇪",
        "Plain ASCII only",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        OutgoingDraft draft;
        draft.to = {{std::nullopt, "to@example.com"}};
        draft.text = text;
        draft.html = std::string("<p>") + text + "</p>";
        model::OutgoingMessage built = build(draft);
        EXPECT_TRUE(seven_bit(built.bytes));
        // Some samples, such as the German one, would also fit ISO-8859-1, so a part labelled with
        // that narrower charset would show up here.
        EXPECT_EQ(built.bytes.find("iso-8859"), std::string::npos);
        ParsedMessage parsed = parse_message(built.bytes);
        EXPECT_EQ(parsed.text, text);
        EXPECT_EQ(parsed.html, std::string("<p>") + text + "</p>");
        Reparsed r(built.bytes);
        // The parts' bytes themselves are UTF-8, not only relabelled.
        GMimeObject* alternative = g_mime_message_get_mime_part(r.message);
        for (int i = 0; i < 2; ++i) {
            GMimeTextPart* part =
                GMIME_TEXT_PART(g_mime_multipart_get_part(GMIME_MULTIPART(alternative), i));
            EXPECT_STREQ(g_mime_text_part_get_charset(part), "utf-8");
            GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
            GMimeStream* mem = g_mime_stream_mem_new();
            // Writing the content out undoes the transfer encoding but converts no charset, so raw
            // holds the bytes in the charset the part declares. Searching for the text, instead of
            // comparing, lets the same check serve the HTML part, where it stands inside a
            // paragraph.
            g_mime_data_wrapper_write_to_stream(content, mem);
            GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
            // The byte array belongs to the memory stream, so it is copied before the stream is
            // released.
            const std::string raw(reinterpret_cast<const char*>(bytes->data), bytes->len);
            g_object_unref(mem);
            EXPECT_NE(raw.find(text), std::string::npos) << raw;
        }
    }
}

TEST(BuildOutgoing, Errors) {
    OutgoingDraft draft;
    EXPECT_EQ(build_outgoing_message(kSender, draft, {}, "x").error(), "请至少填写一个收件人");
    // The valid first address does not hide the second: one bad recipient fails the whole build,
    // and the error names that one.
    draft.cc = {{std::nullopt, "ok@example.com"}, {std::nullopt, "bad address"}};
    EXPECT_EQ(build_outgoing_message(kSender, draft, {}, "x").error(),
              "收件地址格式不正确：bad address");
    draft.cc.clear();
    // The draft has no recipient at this point either, yet the error is about the sender: its
    // address is checked before the recipients are counted.
    EXPECT_EQ(build_outgoing_message({std::nullopt, "nobody"}, draft, {}, "x").error(),
              "收件地址格式不正确：nobody");
}

TEST(BuildOutgoing, HeadersEnvelopeAndNoBcc) {
    OutgoingDraft draft;
    draft.to = {{"李四", "li@example.com"}};
    draft.cc = {{std::nullopt, " cc@example.com "}};
    draft.bcc = {{"Hidden", "hidden@example.com"}};
    draft.subject = "季度报告 Q3";
    draft.text = "正文";
    model::OutgoingMessage built = build(draft);
    EXPECT_TRUE(seven_bit(built.bytes));
    EXPECT_EQ(built.envelope.from, "zhang@example.com");
    // Recipients are listed in the order to, cc, bcc, with the cc address trimmed. The envelope is
    // where the hidden recipient appears; the checks below make sure that neither the address nor
    // a Bcc field is in the bytes.
    EXPECT_EQ(built.envelope.recipients,
              (std::vector<std::string>{"li@example.com", "cc@example.com", "hidden@example.com"}));
    EXPECT_EQ(built.bytes.find("hidden@example.com"), std::string::npos);
    EXPECT_EQ(built.bytes.find("\nBcc:"), std::string::npos);
    Reparsed r(built.bytes);
    ASSERT_TRUE(r.message);
    // GMime decodes the header's encoded words, so this compares with the original Chinese text
    // although the message bytes are 7-bit.
    EXPECT_STREQ(g_mime_message_get_subject(r.message), "季度报告 Q3");
    EXPECT_STREQ(g_mime_message_get_message_id(r.message), "id-1@orvanta.local");
    EXPECT_EQ(r.header("MIME-Version"), "1.0");
    EXPECT_TRUE(r.header("Date"));
    EXPECT_FALSE(r.header("Bcc"));
    EXPECT_NE(r.header("From")->find("zhang@example.com"), std::string::npos);
    InternetAddressList* to = g_mime_message_get_to(r.message);
    ASSERT_EQ(internet_address_list_length(to), 1);
    EXPECT_STREQ(internet_address_get_name(internet_address_list_get_address(to, 0)), "李四");
    ParsedMessage parsed = parse_message(built.bytes);
    EXPECT_EQ(parsed.text, "正文");
}

TEST(BuildOutgoing, OnlyBccRecipients) {
    OutgoingDraft draft;
    draft.bcc = {{std::nullopt, "b1@example.com"}, {std::nullopt, "b2@example.com"}};
    model::OutgoingMessage built = build(draft);
    EXPECT_EQ(built.envelope.recipients,
              (std::vector<std::string>{"b1@example.com", "b2@example.com"}));
    Reparsed r(built.bytes);
    EXPECT_FALSE(r.header("To"));
    EXPECT_FALSE(r.header("Cc"));
    EXPECT_FALSE(r.header("Bcc"));
    EXPECT_TRUE(r.header("Subject"));  // an empty subject is still written
}

TEST(BuildOutgoing, ThreadingHeaders) {
    struct Case {
        std::optional<std::string> in_reply_to;
        std::vector<std::string> references;
        std::optional<std::string> expected_in_reply_to;
        std::optional<std::string> expected_references;
    };
    // Surrounding angle brackets are stripped however many there are, then one pair is added:
    // "<<abc>>" gives "<abc>". An empty id gives "<>", while no id gives no header. An id with a
    // control character or a non-ASCII character is dropped whole, not cleaned up: of the six
    // references in the fourth row "ok" alone remains, and when none remains the header is left
    // out.
    const Case cases[] = {
        {"abc", {"a", "<b>"}, "<abc>", "<a> <b>"},
        {"<<abc>>", {}, "<abc>", std::nullopt},
        {"", {}, "<>", std::nullopt},
        {"x\r\nBcc: evil@example.com",
         {"ok", "new\nline", "tab\there", "nul\x01", "del\x7f", "caf\u00e9@x"},
         std::nullopt,
         "<ok>"},
        // A space is kept inside the brackets: read back, the id is the same.
        {"a b@x", {"c d", "<e f@g>"}, "<a b@x>", "<c d> <e f@g>"},
        {std::nullopt, {"only\tbad"}, std::nullopt, std::nullopt},
        {"\u00e9", {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in_reply_to.value_or("(none)"));
        OutgoingDraft draft;
        draft.to = {{std::nullopt, "to@example.com"}};
        draft.in_reply_to = c.in_reply_to;
        draft.references = c.references;
        model::OutgoingMessage built = build(draft);
        Reparsed r(built.bytes);
        EXPECT_EQ(r.header("In-Reply-To"), c.expected_in_reply_to);
        EXPECT_EQ(r.header("References"), c.expected_references);
        EXPECT_EQ(built.bytes.find("evil@example.com"), std::string::npos);
        // Our own reader gives the ids back as they were.
        ParsedHeaders read = parse_header_fields(built.bytes);
        // The size test leaves out "<>", which holds no id to compare. For "<abc>", five
        // characters long, substr(1, 3) gives "abc".
        if (c.expected_in_reply_to && c.expected_in_reply_to->size() > 2) {
            EXPECT_EQ(read.in_reply_to,
                      c.expected_in_reply_to->substr(1, c.expected_in_reply_to->size() - 2));
        }
        // Puts the brackets and separating spaces back, so ids "a" and "b" become "<a> <b>". With
        // no ids it stays empty, which matches a References header that is absent.
        std::string joined;
        for (const std::string& id : read.references)
            joined += (joined.empty() ? "<" : " <") + id + ">";
        EXPECT_EQ(joined, c.expected_references.value_or(""));
    }
}

TEST(BuildOutgoing, StructureTable) {
    const std::string png_url = "data:image/png;base64," + kPng;
    struct Case {
        std::string html;
        std::optional<std::string> text;
        bool with_attachment;
        std::string structure;
    };
    // Layers are added from the inside out, and just when needed: alternative holds the two
    // bodies, related wraps it when an image was lifted out of the HTML, and mixed goes outermost
    // when there is an attachment. A missing text and an empty one both still yield a text/plain
    // part.
    const Case cases[] = {
        {"<p>Hi</p>", std::nullopt, false, "alternative(text/plain,text/html)"},
        {"<p>Hi</p>", std::nullopt, true,
         "mixed(alternative(text/plain,text/html),application/pdf)"},
        {"<img src=\"" + png_url + "\">", "", false,
         "related(alternative(text/plain,text/html),image/png)"},
        {"<img src=\"" + png_url + "\">", "", true,
         "mixed(related(alternative(text/plain,text/html),image/png),application/pdf)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.structure);
        OutgoingDraft draft;
        draft.to = {{std::nullopt, "to@example.com"}};
        draft.html = c.html;
        draft.text = c.text;
        std::vector<OutgoingAttachment> attachments;
        // The explicit length 6 is needed because the content has a NUL after "%PDF"; without it
        // the string would end there and the test would not cover binary data.
        if (c.with_attachment)
            attachments.push_back({"报告.pdf", "application/pdf", std::string("%PDF\x00\xff", 6)});
        model::OutgoingMessage built = build(draft, attachments);
        EXPECT_TRUE(seven_bit(built.bytes));
        Reparsed r(built.bytes);
        ASSERT_TRUE(r.message);
        EXPECT_EQ(structure(g_mime_message_get_mime_part(r.message)), c.structure);
        if (c.with_attachment) {
            ParsedMessage parsed = parse_message(built.bytes);
            ASSERT_FALSE(parsed.attachments.empty());
            // Inline images are listed as attachments too, so in the last row the list starts with
            // the PNG. The PDF comes last because it follows the related part inside mixed.
            EXPECT_EQ(parsed.attachments.back().filename, "报告.pdf");
            EXPECT_EQ(parsed.attachments.back().content, std::string("%PDF\x00\xff", 6));
            EXPECT_FALSE(parsed.attachments.back().is_inline);
        }
    }
}

TEST(BuildOutgoing, BodiesFromEachOther) {
    OutgoingDraft draft;
    draft.to = {{std::nullopt, "to@example.com"}};
    draft.html = "<p>Hi</p>";
    ParsedMessage parsed = parse_message(build(draft).bytes);
    EXPECT_EQ(parsed.text, "Hi");
    EXPECT_EQ(parsed.html, "<p>Hi</p>");
    // HTML of spaces alone counts as missing, so the HTML body is made from the text, its newline
    // becoming a break.
    draft.html = "  ";
    draft.text = "a\nb";
    model::OutgoingMessage built = build(draft);
    EXPECT_TRUE(seven_bit(built.bytes));
    parsed = parse_message(built.bytes);
    EXPECT_EQ(parsed.text, "a\nb");
    EXPECT_EQ(parsed.html, "<div>a<br>b</div>");
}

TEST(BuildOutgoing, AttachmentTypeFallback) {
    OutgoingDraft draft;
    draft.to = {{std::nullopt, "to@example.com"}};
    draft.text = "x";
    ParsedMessage parsed = parse_message(
        build(draft, {{"a.bin", "not a type", "data"}, {"b.pdf", "application/pdf", "p"}}).bytes);
    ASSERT_EQ(parsed.attachments.size(), 2u);
    // A type that cannot be read does not stop the build: the file is sent and comes back as
    // text/plain, still as an attachment and not as body text. The next attachment keeps its own
    // type.
    EXPECT_EQ(parsed.attachments[0].mime_type, "text/plain");
    EXPECT_EQ(parsed.attachments[1].mime_type, "application/pdf");
}

TEST(BuildOutgoing, PastedImagesTable) {
    struct Case {
        std::string html;
        std::vector<std::string> filenames;  // of the inline parts, in order
        std::string expected_html;           // with UUID written as U
    };
    const std::string svg = "PHN2Zy8+";  // "<svg/>"
    // An image is lifted out when its data URL is in single or double quotes, is marked base64 and
    // decodes to at least one byte; letter case and white space inside the data do not matter.
    // Otherwise the HTML stays as it was: no base64 marker, undecodable or empty data, no closing
    // quote, or no quotes at all. The file extension follows the type, jpeg giving "jpg" and
    // svg+xml "svg", with "bin" for the type that contains a line break.
    const Case cases[] = {
        {"<img src=\"data:image/png;base64," + kPng + "\">",
         {"image1.png"},
         "<img src=\"cid:img1.U@orvanta\">"},
        {"<img src='data:image/jpeg;base64," + kPng + "'><IMG SRC=\"DATA:IMAGE/PNG;BASE64," + kPng +
             "\">",
         {"image1.jpg", "image2.png"},
         "<img src='cid:img1.U@orvanta'><IMG SRC=\"cid:img2.U@orvanta\">"},
        {"<img src=\"data:image/svg+xml;base64," + svg + "\">",
         {"image1.svg"},
         "<img src=\"cid:img1.U@orvanta\">"},
        {"<img src=\"data:image/png," + kPng + "\">",
         {},
         "<img src=\"data:image/png," + kPng + "\">"},
        {"<img src=\"data:image/png;base64,!!!\">", {}, "<img src=\"data:image/png;base64,!!!\">"},
        {"<img src=\"data:image/png;base64,\">", {}, "<img src=\"data:image/png;base64,\">"},
        {"<img src=\"data:image/png;base64," + kPng,
         {},
         "<img src=\"data:image/png;base64," + kPng},
        {"<img src=data:image/png;base64," + kPng + ">",
         {},
         "<img src=data:image/png;base64," + kPng + ">"},
        {"<img src=\"data:image/p\r\nX-Evil: 1;base64," + kPng + "\">",
         {"image1.bin"},
         "<img src=\"cid:img1.U@orvanta\">"},
        {"<img src=\"data:image/png;base64,iVBO\n Rw0K Ggo=\">",
         {"image1.png"},
         "<img src=\"cid:img1.U@orvanta\">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        OutgoingDraft draft;
        draft.to = {{std::nullopt, "to@example.com"}};
        draft.html = c.html;
        draft.text = "t";
        model::OutgoingMessage built = build(draft);
        EXPECT_TRUE(seven_bit(built.bytes));
        // The image type with a line break in it must not reach a part header, where the break
        // would begin a new field.
        EXPECT_EQ(built.bytes.find("X-Evil"), std::string::npos);
        ParsedMessage parsed = parse_message(built.bytes);
        ASSERT_TRUE(parsed.html);
        std::string html = mask_uuid(*parsed.html);
        EXPECT_EQ(html, c.expected_html);
        // For URLs left in place the expected list is empty, so this also checks that no stray
        // part was added. It has to be an ASSERT, as the loop below indexes by the expected count.
        ASSERT_EQ(parsed.attachments.size(), c.filenames.size());
        for (std::size_t i = 0; i < c.filenames.size(); ++i) {
            EXPECT_EQ(parsed.attachments[i].filename, c.filenames[i]);
            EXPECT_TRUE(parsed.attachments[i].is_inline);
            ASSERT_TRUE(parsed.attachments[i].content_id);
            EXPECT_EQ(mask_uuid(*parsed.attachments[i].content_id),
                      "img" + std::to_string(i + 1) + ".U@orvanta");
        }
        if (c.filenames.size() == 2) {
            // Skipping the five characters of "img1." or "img2." leaves the UUID and "@orvanta".
            // Images of one message share the UUID and differ in their number, which masking alone
            // would not show.
            EXPECT_EQ(parsed.attachments[0].content_id->substr(5),
                      parsed.attachments[1].content_id->substr(5));
        }
    }
}

}  // namespace
}  // namespace mail_core::mime
