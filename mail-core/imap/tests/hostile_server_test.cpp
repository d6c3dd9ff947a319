// Servers that misbehave on purpose: answers that would cost unbounded memory or
// CPU time, bodies under another UID or without content, and connections that
// the server closed. Each case is a scripted conversation after the login.
#include <gtest/gtest.h>

#include <functional>

#include "imap/commands.h"
#include "imap/fetch.h"
#include "imap/mailboxes.h"
#include "imap/structure.h"
#include "imap/tests/scripted_server.h"
#include "imap/tests/test_support.h"

namespace mail_core::imap {
namespace {

using namespace testing;

std::vector<Step> session_script(std::vector<Step> rest) {
    std::vector<Step> s = {
        send("* OK ready"),      expect(R"(A1 LOGIN "alice" "pw")"), send("A1 OK"),
        expect("A2 CAPABILITY"), send("* CAPABILITY IMAP4rev1"),     send("A2 OK")};
    s.insert(s.end(), rest.begin(), rest.end());
    s.push_back(stall());
    return s;
}

std::string imap_error_text(std::string_view cause) {
    return "IMAP 错误：" + std::string(cause);
}

// A FETCH answer for `uid` with `n` distinct items X0 … X{n-1}, valued from `value_base`.
std::string many_items(std::uint32_t uid, std::size_t n, std::size_t value_base) {
    std::string line = "* 1 FETCH (UID " + std::to_string(uid);
    for (std::size_t i = 0; i < n; ++i)
        line += " X" + std::to_string(i) + " " + std::to_string(value_base + i);
    return line + ")";
}

// What a case runs on the session, and what it gave: the result or the error text.
using Action = std::function<std::string(ImapSession&)>;

std::string full_message(ImapSession& s, std::uint32_t uid) {
    auto r = run(fetch_full_message(s, uid));
    return r ? "body:" + *r : r.error().text;
}

struct Case {
    const char* name;
    std::vector<Step> script;  // after the login
    std::vector<std::pair<Action, std::string>> steps;
    std::function<void(CodecLimits&)> limits = {};
    // The last line the client sent (nothing was sent after a broken connection).
    std::string last_sent = {};
};

std::vector<Case> cases() {
    std::vector<Case> out;

    // Two answers for one UID with many distinct items are merged item by item.
    {
        Case c{"merge of two large answers", {}, {}};
        c.script = {expect("A3 UID FETCH 7 (UID FLAGS)"), send(many_items(7, 9000, 0)),
                    send(many_items(7, 9000, 100000)), send("* 1 FETCH (UID 7 FLAGS (\\Seen))"),
                    send("A3 OK")};
        c.steps.emplace_back(
            [](ImapSession& s) -> std::string {
                auto r = run(fetch_flags(s, {7}));
                if (!r) return r.error().text;
                return std::to_string(r->size()) + (r->at(0).second.seen ? " seen" : " unseen");
            },
            "1 seen");
        out.push_back(std::move(c));
    }
    // Above the cap of items per FETCH answer: the command fails, and with it the
    // connection, whose stream is in the middle of an answer.
    {
        Case c{"too many FETCH items", {}, {}};
        c.limits = [](CodecLimits& l) { l.max_fetch_items = 100; };
        c.script = {expect("A3 UID FETCH 7 BODY.PEEK[]"), send(many_items(7, 101, 0)),
                    send("A3 OK")};
        c.steps.emplace_back([](ImapSession& s) { return full_message(s, 7); },
                             imap_error_text(kTooManyFetchItemsText));
        c.steps.emplace_back([](ImapSession& s) { return full_message(s, 7); },
                             std::string(kClosedText));
        c.last_sent = "A3 UID FETCH 7 BODY.PEEK[]";
        out.push_back(std::move(c));
    }
    // Many literals, each within its cap, together above the cap of one response.
    {
        Case c{"response above its size cap", {}, {}};
        c.limits = [](CodecLimits& l) {
            l.max_literal = 1000;
            l.max_response = 5000;
        };
        std::string answer = "* 1 FETCH (UID 7";
        c.script = {expect("A3 UID FETCH 7 BODY.PEEK[]"), send(answer + " X0 {1000}")};
        for (int i = 1; i <= 6; ++i)
            c.script.push_back(send(std::string(1000, 'a') + " X" + std::to_string(i) + " {1000}"));
        c.steps.emplace_back([](ImapSession& s) { return full_message(s, 7); },
                             imap_error_text(kResponseTooLargeText));
        c.steps.emplace_back(
            [](ImapSession& s) {
                auto r = run(select_mailbox(s, "INBOX"));
                return r ? std::string("selected") : r.error().text;
            },
            std::string(kClosedText));
        c.last_sent = "A3 UID FETCH 7 BODY.PEEK[]";
        out.push_back(std::move(c));
    }
    // Long lines, each within the line cap, joined by empty literals: the lines
    // count toward the response cap as literals do, and what the connection held
    // for the answer stays near what it counted. Only the last line, once whole,
    // takes the answer past the cap, so nothing is left unsent.
    {
        Case c{"lines joined by empty literals above the cap", {}, {}};
        c.script = {expect("A3 UID FETCH 7 BODY.PEEK[]"), send("* 1 FETCH (UID 7 X {0}")};
        std::size_t answer = c.script.back().text.size();
        for (int i = 0; i < 35; ++i) {
            std::string n = std::to_string(i);
            c.script.push_back(
                send(" X" + n + " \"" + std::string(60000, 'a') + "\" Y" + n + " {0}"));
            answer += c.script.back().text.size();
        }
        c.limits = [answer](CodecLimits& l) {
            l.max_line = 64 * 1024;
            l.max_response = answer - 1;
        };
        c.steps.emplace_back([](ImapSession& s) { return full_message(s, 7); },
                             imap_error_text(kResponseTooLargeText));
        c.steps.emplace_back(
            [answer](ImapSession& s) {
                // The answer, the read buffer and a record per line.
                const std::size_t bound = answer + answer / 10 + 4 * 64 * 1024;
                const std::size_t peak = s.session->peak_bytes();
                return peak <= bound ? std::string("bounded") : std::to_string(peak);
            },
            "bounded");
        c.last_sent = "A3 UID FETCH 7 BODY.PEEK[]";
        out.push_back(std::move(c));
    }
    // A message as large as one literal may be, in many reads, is taken whole.
    {
        Case c{"large literal in many pieces", {}, {}};
        c.limits = [](CodecLimits& l) { l.max_literal = l.max_response = 4u << 20; };
        std::string body;
        for (int i = 0; body.size() < (3u << 20); ++i)
            body += "line " + std::to_string(i) + " of the message\r\n";
        c.script = {expect("A3 UID FETCH 7 BODY.PEEK[]"),
                    send("* 1 FETCH (UID 7 BODY[] {" + std::to_string(body.size()) + "}")};
        for (std::size_t at = 0; at < body.size(); at += 100000)
            c.script.push_back(send_raw(body.substr(at, 100000)));
        c.script.push_back(send(" FLAGS (\\Seen))"));
        c.script.push_back(send("A3 OK"));
        c.steps.emplace_back([](ImapSession& s) { return full_message(s, 7); }, "body:" + body);
        out.push_back(std::move(c));
    }
    // A LIST answered with more mailboxes than a command may collect.
    {
        Case c{"too many answers to LIST", {}, {}};
        c.limits = [](CodecLimits& l) { l.max_answers = 50; };
        c.script = {expect(R"(A4 LIST "" *)")};
        for (int i = 0; i < 60; ++i)
            c.script.push_back(send("* LIST () \"/\" \"box" + std::to_string(i) + "\""));
        c.script.push_back(send("A4 OK"));
        // A command with fewer answers than the cap is not touched.
        c.script.insert(c.script.begin(), {expect(R"(A3 LIST "" *)"),
                                           send(R"(* LIST () "/" "INBOX")"), send("A3 OK")});
        Action list = [](ImapSession& s) {
            auto r = run(list_mailboxes(s));
            return r ? std::to_string(r->size()) + " mailboxes" : r.error().text;
        };
        c.steps.emplace_back(list, "1 mailboxes");
        c.steps.emplace_back(list, imap_error_text(kTooManyAnswersText));
        c.steps.emplace_back(list, std::string(kClosedText));
        c.last_sent = R"(A4 LIST "" *)";
        out.push_back(std::move(c));
    }
    // An answer without UID, or with another UID, is another message's body.
    {
        Case c{"body without the asked UID", {}, {}};
        c.script = {expect("A3 UID FETCH 8 BODY.PEEK[]"),      send("* 3 FETCH (BODY[] \"other\")"),
                    send("* 4 FETCH (UID 9 BODY[] \"nine\")"), send("A3 OK"),
                    expect("A4 UID FETCH 8 BODY.PEEK[]"),      send("* 3 FETCH (BODY[] \"other\")"),
                    send("* 3 FETCH (UID 8 BODY[] \"mine\")"), send("A4 OK")};
        c.steps.emplace_back([](ImapSession& s) { return full_message(s, 8); },
                             std::string(kNoBodyText));
        c.steps.emplace_back([](ImapSession& s) { return full_message(s, 8); }, "body:mine");
        out.push_back(std::move(c));
    }
    // BODY[] NIL is no body, not an empty message.
    {
        Case c{"BODY[] NIL", {}, {}};
        c.script = {expect("A3 UID FETCH 8 BODY.PEEK[]"), send("* 3 FETCH (UID 8 BODY[] NIL)"),
                    send("A3 OK")};
        c.steps.emplace_back([](ImapSession& s) { return full_message(s, 8); },
                             std::string(kNoBodyText));
        out.push_back(std::move(c));
    }
    // The server closed the connection: the first command learns it, the later ones
    // fail at once without sending anything, and LOGOUT is not sent either.
    {
        Case c{"connection closed by the server", {}, {}};
        c.script = {expect(R"(A3 SELECT "INBOX")"), send("* BYE going away"), close()};
        Action select = [](ImapSession& s) {
            auto r = run(select_mailbox(s, "INBOX"));
            return r ? std::string("selected") : r.error().text;
        };
        c.steps.emplace_back(select, imap_error_text("连接已被服务器关闭：going away"));
        c.steps.emplace_back(select, std::string(kClosedText));
        c.steps.emplace_back([](ImapSession& s) { return full_message(s, 1); },
                             std::string(kClosedText));
        c.steps.emplace_back(
            [](ImapSession& s) {
                auto r = run(idle_wait(s, 1s));
                return r ? std::string("idled") : r.error().text;
            },
            std::string(kClosedText));
        c.last_sent = R"(A3 SELECT "INBOX")";
        out.push_back(std::move(c));
    }
    return out;
}

TEST(HostileServerTest, Cases) {
    for (auto& c : cases()) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(session_script(c.script));
        ConnectOptions options = test_options(5s);
        // The scripted server never answers LOGOUT.
        options.timings.logout = 100ms;
        if (c.limits) c.limits(options.limits);
        auto session = run(imap_connect_with_password({"127.0.0.1", server.port(), Security::none},
                                                      "alice", "pw", options));
        ASSERT_TRUE(session) << session.error();
        for (auto& [action, expected] : c.steps) EXPECT_EQ(action(*session), expected);
        run(imap_logout(std::move(*session)));
        EXPECT_EQ(server.finish(), "");
        if (!c.last_sent.empty()) {
            auto sent = server.received();
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent.back(), c.last_sent);
        }
    }
}

// A BODYSTRUCTURE of `leaves` text parts in one multipart/mixed, above 1 MiB.
std::string wide_structure(std::size_t leaves) {
    std::string bs = "(";
    for (std::size_t i = 0; i < leaves; ++i) bs += R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 2 1))";
    return bs + " \"MIXED\")";
}

TEST(HostileServerTest, StructureFirstWithManyParts) {
    constexpr std::size_t kLeaves = 3000;
    std::string keys;
    std::string parts = "* 2 FETCH (UID 42";
    for (std::size_t i = 1; i <= kLeaves; ++i) {
        std::string n = std::to_string(i);
        keys += (i > 1 ? " " : "") + ("BODY.PEEK[" + n + ".MIME] BODY.PEEK[" + n + "]");
        // Sections in reverse order: each one is found by its name, not its place.
        std::string m = std::to_string(kLeaves + 1 - i);
        parts +=
            " BODY[" + m + "] \"p" + m + "\" BODY[" + m + ".MIME] \"Content-Type: text/plain\"";
    }
    ScriptedServer server(session_script({
        expect("A3 UID FETCH 42 (UID RFC822.SIZE BODYSTRUCTURE)"),
        send("* 2 FETCH (UID 42 RFC822.SIZE 2000000 BODYSTRUCTURE " + wide_structure(kLeaves) +
             ")"),
        send("A3 OK"),
        expect("A4 UID FETCH 42 (" + keys + ")"),
        send(parts + ")"),
        send("A4 OK"),
    }));
    auto session = run(imap_connect_with_password({"127.0.0.1", server.port(), Security::none},
                                                  "alice", "pw", test_options(5s)));
    ASSERT_TRUE(session) << session.error();
    auto r = run(fetch_body_by_structure(*session, 42));
    ASSERT_TRUE(r) << r.error();
    const auto& sk = std::get<SkeletonMessage>(*r).message;
    for (std::size_t i : {std::size_t{1}, std::size_t{1500}, kLeaves})
        EXPECT_NE(sk.find("Content-Type: text/plain\r\np" + std::to_string(i) + "\r\n"),
                  std::string::npos)
            << i;
    session->session.reset();
    EXPECT_EQ(server.finish(), "");
}

TEST(HostileServerTest, StructureFirstNoPartsAndNilMime) {
    std::string bs =
        R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 5 1)("APPLICATION" "PDF" NIL NIL NIL "BASE64" 2000000) "MIXED"))";
    ScriptedServer server(session_script({
        // Expunged between the two fetches: the parts fetch is answered OK with nothing.
        expect("A3 UID FETCH 42 (UID RFC822.SIZE BODYSTRUCTURE)"),
        send("* 2 FETCH (UID 42 RFC822.SIZE 2000500 BODYSTRUCTURE " + bs + ")"),
        send("A3 OK"),
        expect("A4 UID FETCH 42 (BODY.PEEK[1.MIME] BODY.PEEK[1] BODY.PEEK[2.MIME])"),
        send("A4 OK"),
        // NIL MIME headers: the types from the structure stand in for them.
        expect("A5 UID FETCH 42 (UID RFC822.SIZE BODYSTRUCTURE)"),
        send("* 2 FETCH (UID 42 RFC822.SIZE 2000500 BODYSTRUCTURE " + bs + ")"),
        send("A5 OK"),
        expect("A6 UID FETCH 42 (BODY.PEEK[1.MIME] BODY.PEEK[1] BODY.PEEK[2.MIME])"),
        send("* 2 FETCH (UID 42 BODY[1.MIME] NIL BODY[1] \"hello\" BODY[2.MIME] NIL)"),
        send("A6 OK"),
    }));
    auto session = run(imap_connect_with_password({"127.0.0.1", server.port(), Security::none},
                                                  "alice", "pw", test_options(5s)));
    ASSERT_TRUE(session) << session.error();
    auto gone = run(fetch_body_by_structure(*session, 42));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), kNoBodyText);
    auto r = run(fetch_body_by_structure(*session, 42));
    ASSERT_TRUE(r) << r.error();
    const auto& sk = std::get<SkeletonMessage>(*r).message;
    EXPECT_NE(sk.find("Content-Type: text/plain\r\n\r\nhello\r\n"), std::string::npos) << sk;
    EXPECT_NE(sk.find("Content-Type: application/pdf\r\n\r\n\r\n"), std::string::npos) << sk;
    session->session.reset();
    EXPECT_EQ(server.finish(), "");
}

}  // namespace
}  // namespace mail_core::imap
