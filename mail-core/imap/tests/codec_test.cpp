#include "imap/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace mail_core::imap {
namespace {

Response parse_ok(std::string_view frame) {
    auto out = parse_response(frame);
    EXPECT_TRUE(out.ok()) << out.error << " in " << frame;
    return out.response;
}

TEST(CodecTest, StatusResponsesWithCodes) {
    auto r = parse_ok("A7 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    EXPECT_EQ(r.kind, ResponseKind::Tagged);
    EXPECT_EQ(r.tag, "A7");
    EXPECT_EQ(r.status, "NO");
    EXPECT_EQ(r.code, "AUTHENTICATIONFAILED");
    EXPECT_EQ(r.text, "Authentication failed.");

    r = parse_ok("* OK [PERMANENTFLAGS (\\Answered \\*)] Flags permitted.\r\n");
    EXPECT_EQ(r.code, "PERMANENTFLAGS");
    EXPECT_EQ(r.code_args, "(\\Answered \\*)");

    r = parse_ok("* ok [uidnext 42] Predicted\r\n");
    EXPECT_EQ(r.status, "OK");
    EXPECT_EQ(r.code, "UIDNEXT");
    EXPECT_EQ(r.code_args, "42");

    r = parse_ok("+ \r\n");
    EXPECT_EQ(r.kind, ResponseKind::Continuation);
    EXPECT_EQ(r.text, "");
    r = parse_ok("+ idling\r\n");
    EXPECT_EQ(r.text, "idling");

    r = parse_ok("* 23 EXISTS\r\n");
    EXPECT_EQ(r.number, 23u);
    EXPECT_EQ(r.name, "EXISTS");
}

TEST(CodecTest, FetchWithLiteralsListsAndNil) {
    std::string frame =
        "* 12 FETCH (UID 100 FLAGS (\\Seen $Junk) X-UNKNOWN (a (b c)) "
        "BODY[HEADER] {11}\r\nSubject: x\n BODY[TEXT]<0> NIL "
        "INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" BODY[1.MIME] {3}\r\nabc)\r\n";
    auto r = parse_ok(frame);
    EXPECT_EQ(r.name, "FETCH");
    EXPECT_EQ(r.number, 12u);
    ASSERT_NE(fetch_item(r, "uid"), nullptr);
    EXPECT_EQ(fetch_item(r, "UID")->as_number(), 100u);
    EXPECT_EQ(fetch_item(r, "FLAGS")->items.size(), 2u);
    EXPECT_EQ(fetch_item(r, "BODY[HEADER]")->text, "Subject: x\n");
    EXPECT_TRUE(fetch_item(r, "BODY[TEXT]<0>")->is_nil());
    EXPECT_EQ(fetch_item(r, "INTERNALDATE")->text, "17-Jul-1996 02:44:25 -0700");
    EXPECT_EQ(fetch_item(r, "body[1.mime]")->text, "abc");
    EXPECT_EQ(fetch_item(r, "RFC822.SIZE"), nullptr);
}

TEST(CodecTest, ListAndSearchAndQuotedEscapes) {
    auto r = parse_ok("* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent \\\"x\\\" \\\\\"\r\n");
    ASSERT_EQ(r.data.size(), 3u);
    EXPECT_EQ(r.data[0].items[1].text, "\\Sent");
    EXPECT_EQ(r.data[1].text, "/");
    EXPECT_EQ(r.data[2].text, "Sent \"x\" \\");

    r = parse_ok("* LIST () NIL {6}\r\n\xe5\xbd\x92\xe6\xa1\xa3\r\n");
    EXPECT_TRUE(r.data[1].is_nil());
    EXPECT_EQ(r.data[2].text, "\xe5\xbd\x92\xe6\xa1\xa3");

    // A SEARCH of numbers only keeps them as numbers; any other item sends the
    // whole answer through the values.
    r = parse_ok("* SEARCH 3 5  7\r\n");
    EXPECT_EQ(r.numbers, (std::vector<std::uint32_t>{3, 5, 7}));
    EXPECT_TRUE(r.data.empty());
    r = parse_ok("* SEARCH\r\n");
    EXPECT_TRUE(r.data.empty());
    EXPECT_TRUE(r.numbers.empty());
    r = parse_ok("* SEARCH 2 9 (MODSEQ 917162500)\r\n");
    EXPECT_TRUE(r.numbers.empty());
    ASSERT_EQ(r.data.size(), 3u);
    EXPECT_EQ(r.data[1].as_number(), 9u);
    EXPECT_TRUE(r.data[2].is_list());
}

TEST(CodecTest, MalformedResponsesAreErrors) {
    for (std::string_view bad : {
             "A1 FOO bar\r\n",                      // tagged but not a status
             "* 3 FETCH (UID 1\r\n",                // unclosed list
             "* 3 FETCH (BODY[] {10}\r\nabc)\r\n",  // literal longer than the data
             "* LIST (\\Seen) \"/ x\r\n",           // unterminated quote
             "* OK no line end",
             "* OK one\r\n* OK two\r\n",  // more than one response
         }) {
        EXPECT_FALSE(parse_response(bad).ok()) << bad;
    }
    std::string deep = "* 1 FETCH " + std::string(100, '(') + std::string(100, ')') + "\r\n";
    EXPECT_FALSE(parse_response(deep).ok());
    // Data that nothing reads is kept without values rather than failing the command.
    EXPECT_TRUE(parse_response("* NAMESPACE ((\"\" \"/\")) NIL (\"unbalanced\r\n").ok());
}

TEST(CodecTest, FramerFindsResponsesAcrossPieces) {
    std::string stream = "* 1 FETCH (BODY[] {12}\r\nline1\r\nline2 UID 9)\r\nA1 OK done\r\n";
    Framer framer;
    std::optional<Frame> first;
    std::size_t fed = 0;
    while (fed < stream.size()) {
        framer.feed(std::string_view(stream).substr(fed++, 1));
        auto out = framer.next();
        ASSERT_TRUE(out.error.empty());
        if (out.frame) {
            first = std::move(out.frame);
            break;
        }
    }
    ASSERT_TRUE(first);
    // The response is cut at its literal; the data is kept apart from the text.
    ASSERT_EQ(first->lines.size(), 2u);
    EXPECT_EQ(first->lines[0].text, "* 1 FETCH (BODY[] {12}\r\n");
    EXPECT_EQ(first->lines[0].literal, "line1\r\nline2");
    EXPECT_EQ(first->lines[1].text, " UID 9)\r\n");
    EXPECT_EQ(first->lines[1].literal, "");
    auto parsed = parse_response(std::move(*first));
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(fetch_item(parsed.response, "BODY[]")->text, "line1\r\nline2");
    EXPECT_EQ(fetch_item(parsed.response, "UID")->as_number(), 9u);
    framer.feed(std::string_view(stream).substr(fed));
    auto tagged = framer.next();
    ASSERT_TRUE(tagged.frame);
    ASSERT_EQ(tagged.frame->lines.size(), 1u);
    EXPECT_EQ(tagged.frame->lines[0].text, "A1 OK done\r\n");
    EXPECT_FALSE(framer.next().frame);
}

TEST(CodecTest, FramerWritesLiteralDataIntoTheLiteral) {
    Framer framer;
    framer.feed("* 1 FETCH (UID 3 BODY[] {10}\r\nab");
    EXPECT_FALSE(framer.next().frame);
    // The rest of the literal is read straight into its own buffer.
    auto region = framer.prepare(64 * 1024);
    ASSERT_EQ(region.size(), 8u);
    std::copy_n("cdefghij", 8, region.data());
    framer.commit(8);
    // A read that was cancelled leaves nothing behind.
    (void)framer.prepare(100);
    framer.feed(")\r\n");
    auto out = framer.next();
    ASSERT_TRUE(out.frame) << out.error;
    auto parsed = parse_response(std::move(*out.frame));
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(fetch_item(parsed.response, "BODY[]")->text, "abcdefghij");
}

TEST(CodecTest, FramerEnforcesCaps) {
    CodecLimits limits;
    limits.max_line = 40;
    limits.max_literal = 100;
    limits.max_response = 150;
    auto error_of = [&limits](std::string_view stream) {
        Framer f(limits);
        f.feed(stream);
        auto out = f.next();
        // An error stays: the stream cannot be framed past it.
        EXPECT_EQ(f.next().error, out.error);
        return out.error;
    };
    EXPECT_EQ(error_of(std::string(41, 'x')), kLineTooLongText);
    EXPECT_EQ(error_of("* 1 FETCH (BODY[] {101}\r\n"), kLiteralTooLargeText);
    EXPECT_EQ(error_of("* {99999999999999999999999}\r\n"), kLiteralTooLargeText);
    // Two literals within their own cap, together above the response's.
    EXPECT_EQ(error_of("* 1 FETCH (A {80}\r\n" + std::string(80, 'a') + " B {80}\r\n"),
              kResponseTooLargeText);
    limits.max_literals = 2;
    EXPECT_EQ(error_of("* 1 X {1}\r\na {1}\r\nb {1}\r\n"), kTooManyLiteralsText);
}

// Long lines joined by empty literals: the lines count toward the response cap
// as literal data does, and the framer holds about what it counted (a response is
// never one buffer that doubles as it grows).
TEST(CodecTest, LineSegmentsCountTowardTheResponseCap) {
    CodecLimits limits;
    limits.max_line = 64 * 1024;
    limits.max_response = 4u << 20;
    // The read buffer, and a record per line.
    const std::size_t slack = 4 * limits.max_line;
    const std::string segment = " X \"" + std::string(60000, 'a') + "\" Y {0}\r\n";
    Framer framer(limits);
    std::string head = "* 1 FETCH (UID 7";
    framer.feed(head);
    std::size_t fed = head.size();
    std::string error;
    while (error.empty() && fed < 2 * limits.max_response) {
        framer.feed(segment);
        fed += segment.size();
        auto out = framer.next();
        ASSERT_FALSE(out.frame);
        error = out.error;
        ASSERT_LE(framer.peak_bytes(), fed + fed / 10 + slack) << fed;
    }
    EXPECT_EQ(error, kResponseTooLargeText);
    EXPECT_LE(fed, limits.max_response + segment.size());
}

// What the parser holds at once (the frame not yet parsed and the values built)
// counts toward the same cap as the bytes on the wire.
TEST(CodecTest, ParsingHoldsAResponseOnce) {
    CodecLimits limits;
    limits.max_line = 64 * 1024;
    limits.max_response = 4u << 20;
    const std::size_t slack = 4 * limits.max_line;
    auto frame_of = [&limits](const std::string& stream) {
        Framer framer(limits);
        framer.feed(stream);
        auto out = framer.next();
        EXPECT_TRUE(out.error.empty()) << out.error;
        return std::move(out.frame);
    };

    // Quoted strings in lines joined by empty literals: each line is released
    // once its values are taken, so frame and values are never both whole.
    std::string answer = "* 1 FETCH (UID 7";
    for (int i = 0; i < 50; ++i) {
        std::string n = std::to_string(i);
        answer += " X" + n + " \"" + std::string(60000, 'a' + i % 26) + "\" Y" + n + " {0}\r\n";
    }
    answer += ")\r\n";
    auto frame = frame_of(answer);
    ASSERT_TRUE(frame);
    auto parsed = parse_response(std::move(*frame), limits);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    ASSERT_NE(fetch_item(parsed.response, "X49"), nullptr);
    EXPECT_EQ(fetch_item(parsed.response, "X49")->text, std::string(60000, 'a' + 49 % 26));
    EXPECT_EQ(fetch_item(parsed.response, "Y49")->text, "");
    EXPECT_LE(parsed.peak_bytes, answer.size() + answer.size() / 10 + slack);

    // A message literal near the cap is taken once: moved, never copied.
    std::string message(limits.max_response - 1024, 'm');
    frame = frame_of("* 1 FETCH (UID 7 BODY[] {" + std::to_string(message.size()) + "}\r\n" +
                     message + " FLAGS (\\Seen))\r\n");
    ASSERT_TRUE(frame);
    parsed = parse_response(std::move(*frame), limits);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(fetch_item(parsed.response, "BODY[]")->text.size(), message.size());
    EXPECT_LE(parsed.peak_bytes, message.size() + slack);

    // Values that cost more than the bytes they came in (a record per one-letter
    // atom) reach the cap well before the wire bytes do; data that nothing reads
    // is no exception.
    std::string atoms;
    for (int i = 0; i < 30000; ++i) atoms += "a ";
    for (std::string line :
         {"* 1 FETCH (UID 7 FLAGS (" + atoms + "))\r\n", "* NAMESPACE ((" + atoms + "))\r\n"}) {
        limits.max_response = 1u << 20;
        frame = frame_of(line);
        ASSERT_TRUE(frame);
        parsed = parse_response(std::move(*frame), limits);
        EXPECT_EQ(parsed.error, kResponseTooLargeText) << line.substr(0, 20);
        EXPECT_LE(parsed.peak_bytes, limits.max_response + 4096);
    }
}

TEST(CodecTest, FetchItemsAreCapped) {
    CodecLimits limits;
    limits.max_fetch_items = 3;
    EXPECT_TRUE(parse_response("* 1 FETCH (UID 1 A 1 B 2)\r\n", limits).ok());
    auto out = parse_response("* 1 FETCH (UID 1 A 1 B 2 C 3)\r\n", limits);
    EXPECT_EQ(out.error, kTooManyFetchItemsText);
}

TEST(CodecTest, CopyUidOfMovesAndCopies) {
    // MOVE sends it untagged before the expunges, COPY in its tagged OK.
    auto c = copy_uid(parse_ok("* OK [COPYUID 38505 3,7:5,9 101:104] Moved UIDs.\r\n"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->uidvalidity, 38505u);
    for (std::uint32_t uid : {3u, 5u, 6u, 7u, 9u}) EXPECT_TRUE(c->source.contains(uid)) << uid;
    for (std::uint32_t uid : {2u, 4u, 8u, 10u}) EXPECT_FALSE(c->source.contains(uid)) << uid;
    EXPECT_TRUE(c->destination.contains(104));
    EXPECT_TRUE(copy_uid(parse_ok("A5 OK [COPYUID 1 2 2] Copy completed.\r\n")));

    for (const char* none :
         {"A5 OK Copy completed.\r\n", "A5 NO [COPYUID 1 2 2] x\r\n",
          "* OK [COPYUID 1 2] short\r\n", "* OK [COPYUID 1 2 2 9] long\r\n",
          "* OK [COPYUID x 2 2] x\r\n", "* OK [COPYUID 1 2:* 2] x\r\n",
          "* OK [COPYUID 1 2,,3 2] x\r\n", "* OK [COPYUID 1 99999999999 2] x\r\n"})
        EXPECT_FALSE(copy_uid(parse_ok(none))) << none;
}

TEST(CodecTest, CommandArguments) {
    auto wire = Command("LOGIN").string("al\"ice").string("p\\w").wire("A1");
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire[0], "A1 LOGIN \"al\\\"ice\" \"p\\\\w\"\r\n");

    // 8-bit text goes as a literal, each part sent after a continuation.
    wire = Command("SELECT").string("\xe5\xbd\x92").wire("A2");
    ASSERT_EQ(wire.size(), 2u);
    EXPECT_EQ(wire[0], "A2 SELECT {3}\r\n");
    EXPECT_EQ(wire[1], "\xe5\xbd\x92\r\n");

    for (const std::string& bad :
         std::vector<std::string>{"a\rb", "a\nb", std::string("a\0b", 3)}) {
        Command c("UID SEARCH");
        c.string(bad);
        ASSERT_TRUE(c.error().has_value());
        EXPECT_EQ(*c.error(), kUnsafeArgumentText);
    }
    EXPECT_EQ(Command("UID STORE").raw("1,2").verb(), "UID STORE");
}

}  // namespace
}  // namespace mail_core::imap
