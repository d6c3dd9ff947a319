/*
 * Runs the IMAP command functions against a scripted server on the loopback address and checks
 * both the lines they send and the results they make of the answers. Most tests build their steps
 * with session_script, connect through open, and call the functions one after another with run.
 * Tags count up over the whole session, so adding, dropping or moving a call shifts the tags of
 * the steps after it. Such tests end by resetting the client's connection and expecting an empty
 * string from finish, which comes last because the script must have been played by then.
 */
#include "imap/commands.h"

#include <gtest/gtest.h>

#include "imap/exchange.h"
#include "imap/fetch.h"
#include "imap/mailboxes.h"
#include "imap/structure.h"
#include "imap/tests/scripted_server.h"
#include "imap/tests/test_support.h"

namespace mail_core::imap {
namespace {

using namespace testing;

// The opening lines of a session (tags A1, A2) followed by `rest`.
std::vector<Step> session_script(std::string caps, std::vector<Step> rest) {
    // Login and capability use up tags A1 and A2, so the steps in `rest` start at A3. `caps` is
    // appended to the CAPABILITY answer and so decides which extensions the client believes it may
    // use.
    std::vector<Step> s = {
        send("* OK ready"),      expect(R"(A1 LOGIN "alice" "pw")"),     send("A1 OK"),
        expect("A2 CAPABILITY"), send("* CAPABILITY IMAP4rev1 " + caps), send("A2 OK")};
    s.insert(s.end(), rest.begin(), rest.end());
    s.push_back(stall());
    return s;
}

ImapSession open(const ScriptedServer& s, Duration limits = 2s) {
    auto r = run(imap_connect_with_password({"127.0.0.1", s.port(), Security::none}, "alice", "pw",
                                            test_options(limits)));
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_TRUE(r) << r.error();
    return std::move(*r);
}

// Both ends are included: range(1, 1001) has 1001 entries. A `from` above `to` gives an empty
// vector.
std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> v;
    for (auto i = from; i <= to; ++i) v.push_back(i);
    return v;
}

TEST(CommandsTest, EmptyListsAndClosedSession) {
    // A default-constructed session has no connection, so anything that tries to send must fail.
    // The three calls with empty UID lists succeed all the same, which shows that they return
    // before they look at the connection.
    ImapSession closed;
    EXPECT_TRUE(run(uid_store_flags(closed, {}, "\\Seen", true)));
    EXPECT_TRUE(run(uid_move_messages(closed, {}, "Archive")));
    EXPECT_TRUE(run(uid_expunge(closed, {})));
    auto r = run(select_mailbox(closed, "INBOX"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "IMAP 连接已关闭");
    EXPECT_EQ(run(list_mailboxes(closed)).error(), "IMAP 连接已关闭");
    EXPECT_EQ(run(idle_wait(closed, 1s)).error(), "IMAP 连接已关闭");
    // Logging out of a session without a connection must simply return. It takes the session by
    // move, so it comes after the other uses.
    run(imap_logout(std::move(closed)));
    EXPECT_TRUE(is_mails_not_exist_error("NO Mails Not Exist!"));
    EXPECT_FALSE(is_mails_not_exist_error(""));
}

// A refusal carries the server's response code, and its kind comes from the
// code or, for servers that send none, from their words; "IMAP 错误：" in front
// keeps both.
TEST(CommandsTest, RefusalsCarryTheirCodeAndKind) {
    struct Case {
        std::string code, text;
        ErrorKind kind;
    };
    // The cases with an empty code are classed by their words, in varying capitals. "Mailbox
    // doesn't exist" and "Mails Not Exist!" keep a loose match on "exist" from passing: the first
    // must stay a protocol error and the second must be messages_gone, not already_exists.
    const std::vector<Case> cases = {
        {"ALREADYEXISTS", "Mailbox already exists", ErrorKind::already_exists},
        {"", "Folder with the same name exists", ErrorKind::already_exists},
        {"", "mailbox Already Exists", ErrorKind::already_exists},
        {"", "Mails Not Exist!", ErrorKind::messages_gone},
        {"NONEXISTENT", "Mailbox doesn't exist", ErrorKind::protocol},
        {"TRYCREATE", "no", ErrorKind::protocol},
        {"", "IMAP service is disabled", ErrorKind::service_disabled},
        {"CANNOT", "Invalid mailbox name", ErrorKind::protocol},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The response is filled in by hand and passed straight to refusal, so this test needs no
        // server.
        Response r;
        r.kind = ResponseKind::Tagged;
        r.tag = "A3";
        r.status = "NO";
        r.code = c.code;
        r.text = c.text;
        const Error refused = Connection::refusal(r);
        EXPECT_EQ(refused.kind, c.kind);
        EXPECT_EQ(refused.code, c.code);
        EXPECT_EQ(refused.text, Connection::refusal_text(r));
        const Error shown = imap_error(refused);
        EXPECT_EQ(shown, Error(c.kind, "IMAP 错误：" + refused.text, c.code));
    }
}

TEST(CommandsTest, SelectStatusAndDefaults) {
    ScriptedServer s(session_script("", {
                                            expect(R"(A3 SELECT "INBOX")"),
                                            send("* 5 EXISTS"),
                                            send("* OK [UIDVALIDITY 9] v"),
                                            send("* OK [UIDNEXT 12] n"),
                                            send("* FLAGS (\\Seen)"),
                                            send("A3 OK [READ-WRITE] done"),
                                            expect(R"(A4 SELECT "Empty")"),
                                            send("A4 OK done"),
                                            expect(R"(A5 SELECT "Missing")"),
                                            send("A5 NO [NONEXISTENT] Mailbox doesn't exist"),
                                            expect(R"(A6 SELECT "Slow")"),
                                        }));
    // The last SELECT is never answered, so the test waits out the whole limit; 300 ms keeps that
    // short.
    auto session = open(s, 300ms);
    // The expected values are UIDVALIDITY 9, UIDNEXT 12 and 5 messages, each taken from its own
    // untagged line.
    EXPECT_EQ(run(select_mailbox(session, "INBOX")), (MailboxStatus{9, 12, 5}));
    // This mailbox is answered with a bare OK. The defaults 0, 1, 0 must appear, not the numbers
    // left from INBOX.
    EXPECT_EQ(run(select_mailbox(session, "Empty")), (MailboxStatus{0, 1, 0}));
    EXPECT_EQ(run(select_mailbox(session, "Missing")).error(),
              Error(ErrorKind::protocol, "IMAP 错误：NO [NONEXISTENT] Mailbox doesn't exist",
                    "NONEXISTENT"));
    EXPECT_EQ(run(select_mailbox(session, "Slow")).error(), std::string(kTimeoutText));
    EXPECT_TRUE(session.session) << "a failure leaves the session in place";
    session.session.reset();
    EXPECT_EQ(s.finish(), "");
}

TEST(CommandsTest, BulkChangesGoInChunksOf500) {
    // 1001 is two full chunks and one more, so the last command carries a single UID.
    auto uids = range(1, 1001);
    std::vector<Step> rest;
    int tag = 3;
    // Three verbs with three chunks each take tags A3 to A11, which is why the command after the
    // loop is written out as A12.
    for (const char* verb : {"UID STORE", "UID MOVE", "UID EXPUNGE"}) {
        for (auto [a, b] : {std::pair{1u, 500u}, {501u, 1000u}, {1001u, 1001u}}) {
            // The expected set is written with uid_set as well, so the loop checks where the list
            // is split rather than how a set is spelled.
            std::string set = uid_set(range(a, b));
            std::string line = "A" + std::to_string(tag) + " " + verb + " " + set;
            if (std::string(verb) == "UID STORE") line += " +FLAGS.SILENT (\\Seen)";
            if (std::string(verb) == "UID MOVE") line += " \"Archive\"";
            rest.push_back(expect(line));
            // The tag is raised only here, after the expected command and its answer have both
            // used it.
            rest.push_back(send("A" + std::to_string(tag++) + " OK"));
        }
    }
    // A short list goes out as given: 7,3,7 is neither sorted nor stripped of its duplicate.
    rest.push_back(expect("A12 UID STORE 7,3,7 -FLAGS.SILENT (\\Flagged)"));
    rest.push_back(send("A12 OK"));
    ScriptedServer s(session_script("MOVE UIDPLUS", rest));
    auto session = open(s);
    EXPECT_TRUE(run(uid_store_flags(session, uids, "\\Seen", true)));
    EXPECT_TRUE(run(uid_move_messages(session, uids, "Archive")));
    EXPECT_TRUE(run(uid_expunge(session, uids)));
    EXPECT_TRUE(run(uid_store_flags(session, {7, 3, 7}, "\\Flagged", false)));
    session.session.reset();
    EXPECT_EQ(s.finish(), "");
}

TEST(CommandsTest, MoveFallbackAndExpungeGuard) {
    // The server offers neither MOVE nor UIDPLUS, so a move becomes COPY, STORE and a plain
    // EXPUNGE. That EXPUNGE removes every message flagged \Deleted in the mailbox, hence the
    // searches around it. The two equal "* 3 EXPUNGE" lines stand for two messages: sequence
    // numbers close up after a removal, so the next message becomes number 3 in turn.
    ScriptedServer s(session_script(
        "", {
                // UID 12 carries \Deleted too: refused before any COPY.
                expect("A3 UID SEARCH DELETED"),
                send("* SEARCH 12"),
                send("A3 OK"),
                // Only the moved messages are flagged: copy, flag, guard again, expunge.
                expect("A4 UID SEARCH DELETED"),
                send("* SEARCH"),
                send("A4 OK"),
                expect(R"(A5 UID COPY 10,11 "Archive")"),
                send("A5 OK"),
                expect("A6 UID STORE 10,11 +FLAGS.SILENT (\\Deleted)"),
                send("A6 OK"),
                expect("A7 UID SEARCH DELETED"),
                send("* SEARCH 10 11"),
                send("A7 OK"),
                expect("A8 EXPUNGE"),
                send("* 3 EXPUNGE"),
                send("* 3 EXPUNGE"),
                send("A8 OK"),
            }));
    auto session = open(s);
    // This call ends at A3: UID 12 is not in the list and would be lost with the others. Since A4
    // is a new search, nothing was copied or flagged.
    auto r = run(uid_move_messages(session, {10, 11}, "Archive"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(kExpungeUnsafeText));
    // The same call now gets through. At A7 the search finds 10 and 11, which are the messages
    // just flagged, so the expunge may go ahead.
    EXPECT_TRUE(run(uid_move_messages(session, {10, 11}, "Archive")));
    session.session.reset();
    EXPECT_EQ(s.finish(), "");
}

// What moved: the COPYUID sets where the server sends them; without them,
// nothing when the server expunged nothing ("No messages found"), else all.
TEST(CommandsTest, MovedUidsFromTheServersAnswers) {
    ScriptedServer s(
        session_script("MOVE UIDPLUS", {
                                           expect(R"(A3 UID MOVE 4,5,6 "Archive")"),
                                           send("* OK [COPYUID 77 4,6 10:11] Moved UIDs."),
                                           send("* 1 EXPUNGE"),
                                           send("* 2 EXPUNGE"),
                                           send("A3 OK Move completed."),
                                           expect(R"(A4 UID MOVE 9 "Archive")"),
                                           send("A4 OK No messages found."),
                                           expect(R"(A5 UID MOVE 7,8 "Archive")"),
                                           send("* 3 EXPUNGE"),
                                           send("A5 OK Move completed."),
                                       }));
    auto session = open(s);
    // The source set of COPYUID is 4,6, so UID 5 was asked for but did not move and must be
    // missing from the result.
    EXPECT_EQ(run(uid_move_messages(session, {4, 5, 6}, "Archive")),
              (std::vector<std::uint32_t>{4, 6}));
    // An OK with neither COPYUID nor an EXPUNGE line is a success that moved nothing, so the list
    // is empty rather than an error.
    EXPECT_EQ(run(uid_move_messages(session, {9}, "Archive")), std::vector<std::uint32_t>{});
    // One EXPUNGE for two UIDs does not tell which of them went, so both are reported.
    EXPECT_EQ(run(uid_move_messages(session, {7, 8}, "Archive")),
              (std::vector<std::uint32_t>{7, 8}));
    session.session.reset();
    EXPECT_EQ(s.finish(), "");
}

// The personal namespace: NAMESPACE's first personal entry; LIST when the
// server has no NAMESPACE, refuses it or names no personal namespace.
TEST(CommandsTest, PersonalNamespaceFromNamespaceOrList) {
    // `caps` decides whether NAMESPACE is tried at all, `steps` is the dialogue from A3 on, and
    // `name` labels a failure through SCOPED_TRACE.
    struct Case {
        const char* name;
        std::string caps;
        std::vector<Step> steps;
        PersonalNamespace expected;
    };
    // The LIST way takes two questions. The first, for INBOX, yields the delimiter; the second,
    // for "INBOX" plus delimiter plus "%", shows whether folders live below it. A hit gives the
    // prefix "INBOX.", no hit gives an empty prefix with the delimiter kept. A NIL delimiter
    // leaves nothing to build the second pattern from, so the flat server is asked only once.
    const std::vector<Case> cases = {
        {"NAMESPACE",
         "NAMESPACE",
         {expect("A3 NAMESPACE"), send(R"(* NAMESPACE (("INBOX." ".")) NIL (("#public." ".")))"),
          send("A3 OK")},
         {"INBOX.", "."}},
        {"no delimiter",
         "NAMESPACE",
         {expect("A3 NAMESPACE"), send(R"(* NAMESPACE (("" NIL)) NIL NIL)"), send("A3 OK")},
         {"", ""}},
        {"refused, folders under INBOX",
         "NAMESPACE",
         {expect("A3 NAMESPACE"), send("A3 BAD not now"), expect(R"(A4 LIST "" "INBOX")"),
          send(R"(* LIST (\HasChildren) "." INBOX)"), send("A4 OK"),
          expect(R"(A5 LIST "" "INBOX.%")"), send(R"(* LIST () "." INBOX.Sent)"), send("A5 OK")},
         {"INBOX.", "."}},
        {"no personal namespace, nothing under INBOX",
         "NAMESPACE",
         {expect("A3 NAMESPACE"), send("* NAMESPACE NIL NIL NIL"), send("A3 OK"),
          expect(R"(A4 LIST "" "INBOX")"), send(R"(* LIST () "/" INBOX)"), send("A4 OK"),
          expect(R"(A5 LIST "" "INBOX/%")"), send("A5 OK")},
         {"", "/"}},
        {"without NAMESPACE, a flat server",
         "",
         {expect(R"(A3 LIST "" "INBOX")"), send(R"(* LIST () NIL INBOX)"), send("A3 OK")},
         {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own server and session, so its tags start at A3 again.
        ScriptedServer s(session_script(c.caps, c.steps));
        auto session = open(s);
        EXPECT_EQ(run(personal_namespace(session)), c.expected);
        session.session.reset();
        EXPECT_EQ(s.finish(), "");
    }
    // The prefix is put in front of the name as it stands. The name is already in modified UTF-7,
    // and encoding it again would change its "&".
    EXPECT_EQ(personal_path({"INBOX.", "."}, "&X1JoYw-"), "INBOX.&X1JoYw-");
    EXPECT_EQ(personal_path({"", "/"}, "Sent"), "Sent");
}

TEST(CommandsTest, AppendCreateAndLiteralNames) {
    // A literal is announced with its byte count and sent only after the server's "+". The empty
    // message still goes through this exchange as {0} with an empty line, and the folder name
    // counts 6 because its two characters take three UTF-8 bytes each. A6 is refused at the
    // announcement, so the message byte must not follow: the next line expected is A7.
    ScriptedServer s(
        session_script("", {
                               expect(R"(A3 APPEND "Sent" (\Seen) {0})"),
                               send("+ go"),
                               expect(""),
                               send("A3 OK"),
                               expect(R"(A4 APPEND "Sent" (\Seen \Flagged) {5})"),
                               send("+ go"),
                               expect("hello"),
                               send("A4 OK"),
                               expect("A5 CREATE {6}"),
                               send("+ go"),
                               expect("归档"),
                               send("A5 OK"),
                               expect("A6 APPEND \"Sent\" {1}"),
                               send("A6 NO [TRYCREATE] no"),
                               expect(R"(A7 LIST "" *)"),
                               send("* LIST (\\HasNoChildren) \"/\" {6}"),
                               send_raw("归档\r\n"),
                               send("* LIST (\\Noselect \\HasChildren) \"/\" \"Parent\""),
                               send("* LIST (\\HasNoChildren \\Sent) NIL Parent/&XfJT0ZAB-"),
                               send("A7 OK"),
                           }));
    auto session = open(s);
    EXPECT_TRUE(run(append_message(session, "Sent", std::string("\\Seen"), "")));
    // Flags that come with outer spaces and parentheses of their own must yield a single clean
    // list, in the same form as the bare flag above.
    EXPECT_TRUE(run(append_message(session, "Sent", std::string(" (\\Seen \\Flagged) "), "hello")));
    EXPECT_TRUE(run(create_mailbox(session, "归档")));
    // Without flags the parenthesised list is dropped from the command altogether, as the A6 line
    // shows.
    EXPECT_EQ(run(append_message(session, "Sent", std::nullopt, "x")).error(),
              "IMAP 错误：NO [TRYCREATE] no");
    auto list = run(list_mailboxes(session));
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 3u);
    // This name arrives as a literal, split over send and send_raw, and has to come out like a
    // quoted one.
    EXPECT_EQ((*list)[0].path, "归档");
    EXPECT_EQ((*list)[0].name, "归档");
    // The server sent only \HasNoChildren for this folder, so the role can come only from its
    // name.
    EXPECT_EQ((*list)[0].role, FolderRole::archive);
    // A \Noselect folder stays in the list, since it can be the parent of others, but is marked as
    // not selectable.
    EXPECT_FALSE((*list)[1].selectable);
    // Attributes lose their backslash and capitals, and \HasChildren also gains the prefix
    // "extension".
    EXPECT_EQ((*list)[1].attributes,
              (std::vector<std::string>{"noselect", "extensionhaschildren"}));
    EXPECT_EQ((*list)[2].role, FolderRole::sent);
    // The encoded part of the name is decoded for display while the plain "Parent/" stays, even
    // though the server gave NIL as the delimiter.
    EXPECT_EQ((*list)[2].name, "Parent/已发送");
    session.session.reset();
    EXPECT_EQ(s.finish(), "");
}

// Two waits on one session, the first ended by the clock and the second by a push. Both must send
// DONE and read the tagged OK, or the next command would meet the leftovers of the IDLE.
TEST(CommandsTest, IdleSliceEndsDespiteKeepalives) {
    // A keep-alive every 0.1 s against a slice of 0.6 s, for as long as the client
    // stays in IDLE (100 of them at the most): restarting the slice on each one
    // would never send the DONE.
    std::vector<Step> rest = {expect("A3 IDLE"), send("+ idling"),
                              send_until_heard("* OK still here", 100, 100), expect("DONE"),
                              send("A3 OK IDLE done")};
    // A push ends the slice at once.
    rest.insert(rest.end(), {expect("A4 IDLE"), send("+ idling"), send("* 4 EXISTS"),
                             expect("DONE"), send("A4 OK")});
    ScriptedServer s(session_script("IDLE", rest));
    auto session = open(s);
    auto r = run(idle_wait(session, 600ms));
    ASSERT_TRUE(r) << r.error();
    // Success with no value means that the slice ran out; the untagged OK lines do not count as a
    // push.
    EXPECT_FALSE(*r);
    r = run(idle_wait(session, 5s));
    ASSERT_TRUE(r) << r.error();
    // The push is handed back as the server's line, including the "* ".
    EXPECT_EQ(*r, std::optional<std::string>("* 4 EXISTS"));
    ASSERT_TRUE(session.session);
    session.session.reset();
    EXPECT_EQ(s.finish(), "");
}

// Once the server has sent the tagged OK, the IDLE is over and a DONE would be read as a command
// of its own. The step after the OK is therefore the A4 SELECT, which also shows that the session
// stays usable.
TEST(CommandsTest, IdleEndedByServerSendsNoDone) {
    ScriptedServer s(session_script("IDLE", {
                                                expect("A3 IDLE"),
                                                send("+ idling"),
                                                send("A3 OK IDLE timed out"),
                                                expect(R"(A4 SELECT "INBOX")"),
                                                send("A4 OK"),
                                            }));
    auto session = open(s);
    auto r = run(idle_wait(session, 5s));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r);
    EXPECT_TRUE(run(select_mailbox(session, "INBOX")));
    session.session.reset();
    EXPECT_EQ(s.finish(), "");
}

// When DONE is answered with BAD, the state of the connection is no longer known. The error goes
// to the caller and the session counts as closed from then on, so neither the SELECT nor the
// logout may put anything on the wire.
TEST(CommandsTest, FailedDoneLosesTheSession) {
    ScriptedServer s(session_script("IDLE", {
                                                expect("A3 IDLE"),
                                                send("+ idling"),
                                                expect("DONE"),
                                                send("A3 BAD not idling"),
                                            }));
    auto session = open(s);
    // Nothing is pushed, so the 200 ms slice runs out and brings on the DONE that the server
    // refuses.
    auto r = run(idle_wait(session, 200ms));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "IMAP 错误：BAD not idling");
    EXPECT_EQ(run(select_mailbox(session, "INBOX")).error(), "IMAP 连接已关闭");
    run(imap_logout(std::move(session)));
    EXPECT_EQ(s.finish(), "");
    EXPECT_EQ(s.received().back(), "DONE");  // no LOGOUT after the loss
}

TEST(CommandsTest, SearchArgumentsAreNeverRaw) {
    ScriptedServer s(session_script(
        "",
        {
            expect(R"(A3 UID SEARCH OR ((HEADER Message-ID "<a@x>")) (HEADER Message-ID "<b@x>"))"),
            send("* SEARCH 4 2"),
            send("A3 OK"),
            expect(R"(A4 UID SEARCH (HEADER Message-ID {9})"),
            send("+ go"),
            expect("<é@x.cn>)"),
            send("* SEARCH"),
            send("A4 OK"),
            expect(R"(A5 UID SEARCH HEADER Subject "a \"b\"")"),
            send("* SEARCH 9 3 9"),
            send("A5 OK"),
        }));
    auto session = open(s);
    // Angle brackets are added where they are missing and not doubled where present: a@x and <b@x>
    // go out in the same form.
    EXPECT_EQ(run(search_by_message_ids(session, {"a@x", "<b@x>"})),
              (std::set<std::uint32_t>{2, 4}));
    // A crafted Message-ID cannot smuggle a second command.
    auto bad = run(search_by_message_ids(session, {"x>\r\nA9 DELETE INBOX"}));
    // The refusal happens before anything is sent and uses up no tag: the next search still goes
    // out as A4.
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "IMAP 错误：" + std::string(kUnsafeArgumentText));
    EXPECT_EQ(run(search_by_message_ids(session, {"é@x.cn"})), std::set<std::uint32_t>{});
    // The server's 9 3 9 comes back sorted and without the duplicate.
    EXPECT_EQ(run(search_by_header(session, "Subject", "a \"b\"")),
              (std::vector<std::uint32_t>{3, 9}));
    session.session.reset();
    EXPECT_EQ(s.finish(), "");
}

TEST(CommandsTest, FetchAnswersMergedAndFiltered) {
    // The answers to A3 are deliberately untidy: UID 7 is spread over two lines, UID 3 lies below
    // the range, one line has no UID, and UID 5 comes last with an item nobody asked for. Stray
    // answers also precede or replace the wanted one at A4 and A5.
    ScriptedServer s(
        session_script("", {
                               expect("A3 UID FETCH 5:* (UID FLAGS INTERNALDATE RFC822.SIZE "
                                      "BODY.PEEK[HEADER] BODY.PEEK[TEXT]<0.2048>)"),
                               send("* 3 FETCH (UID 7 RFC822.SIZE 30 BODY[HEADER] {4}"),
                               send_raw("H7\r\n"
                                        " INTERNALDATE \"17-Jul-1996 02:44:25 -0700\")\r\n"),
                               send("* 1 FETCH (UID 3 FLAGS ())"),
                               send("* 3 FETCH (UID 7 FLAGS (\\Seen))"),
                               send("* 9 FETCH (FLAGS (\\Deleted))"),
                               send("* 2 FETCH (UID 5 BODY[TEXT]<0> \"text\" X-GM-LABELS (a b))"),
                               send("A3 OK"),
                               expect("A4 UID FETCH 8 BODY.PEEK[]"),
                               send("* 2 FETCH (UID 5 BODY[] \"other\")"),
                               send("* 3 FETCH (UID 8 BODY[] {5}"),
                               send_raw("whole)\r\n"),
                               send("A4 OK"),
                               expect("A5 UID FETCH 9 BODY.PEEK[]"),
                               send("* 2 FETCH (FLAGS ())"),
                               send("A5 OK"),
                               expect("A6 FETCH 8:10 (UID)"),
                               send("* 8 FETCH (UID 20)"),
                               send("* 9 FETCH (UID 21)"),
                               send("* 9 FETCH (UID 21 FLAGS ())"),
                               send("* 10 FETCH (UID 22)"),
                               send("A6 OK"),
                           }));
    auto session = open(s);
    auto headers = run(fetch_headers(session, "5:*", 4));
    ASSERT_TRUE(headers) << headers.error();
    // UID 3 and the line without a UID are dropped and the two lines for UID 7 are merged, leaving
    // 5 and 7 in ascending order although 7 arrived first.
    ASSERT_EQ(headers->size(), 2u);
    EXPECT_EQ((*headers)[0].uid, 5u);
    EXPECT_EQ((*headers)[0].text, "text");
    // No size was sent for UID 5, so it stays at 0.
    EXPECT_EQ((*headers)[0].size, 0u);
    EXPECT_EQ((*headers)[1].uid, 7u);
    // The flag comes from the second line for UID 7, the header, size and date from the first.
    EXPECT_TRUE((*headers)[1].flags.seen);
    EXPECT_EQ((*headers)[1].header, "H7\r\n");
    EXPECT_EQ((*headers)[1].size, 30u);
    // Milliseconds since 1970 in UTC: 02:44:25 at -0700 is 09:44:25 UTC.
    EXPECT_EQ((*headers)[1].date, 837596665000);
    // The body of UID 5 arrives first and must not be taken for that of UID 8.
    EXPECT_EQ(run(fetch_full_message(session, 8)), std::string("whole"));
    // The command succeeds but brings no body for UID 9, which has to be an error rather than an
    // empty message.
    EXPECT_EQ(run(fetch_full_message(session, 9)).error(), std::string(kNoBodyText));
    // The last 3 of 10 messages are 8:10, since 10 - 3 + 1 = 8. Message 9 is answered twice, yet
    // UID 21 appears once.
    EXPECT_EQ(run(fetch_uids_by_sequence(session, 10, 3)),
              (std::vector<std::uint32_t>{20, 21, 22}));
    // An empty mailbox has no valid range; the script has no step for A7, so no command may be
    // sent.
    EXPECT_EQ(run(fetch_uids_by_sequence(session, 0, 3)), std::vector<std::uint32_t>{});
    session.session.reset();
    EXPECT_EQ(s.finish(), "");
}

TEST(CommandsTest, StructureFirstTakesOnlyItsUid) {
    // A multipart/mixed of a 5-octet text part and a PDF of 2000000 octets whose disposition is
    // ATTACHMENT.
    std::string bs =
        R"((("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 5 1 NIL NIL NIL NIL)("APPLICATION" "PDF" NIL NIL NIL "BASE64" 2000000 NIL ("ATTACHMENT" NIL) NIL NIL) "MIXED" ("BOUNDARY" "b") NIL NIL NIL))";
    // UID 41 answers first in both exchanges: taking its structure would lead to a whole download,
    // taking its part would put "forged" into the body. The A4 line asks for the PDF's MIME header
    // but not for section 2 itself.
    ScriptedServer s(session_script(
        "", {
                expect("A3 UID FETCH 42 (UID RFC822.SIZE BODYSTRUCTURE)"),
                send("* 1 FETCH (UID 41 RFC822.SIZE 10 BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL "
                     "NIL \"7BIT\" 10 1))"),
                send("* 2 FETCH (UID 42 RFC822.SIZE 2000500 BODYSTRUCTURE " + bs + ")"),
                send("A3 OK"),
                expect("A4 UID FETCH 42 (BODY.PEEK[1.MIME] BODY.PEEK[1] BODY.PEEK[2.MIME])"),
                send("* 1 FETCH (UID 41 BODY[1] \"forged\")"),
                send("* 2 FETCH (UID 42 BODY[1.MIME] {28}"),
                send_raw("Content-Type: text/plain\r\n\r\n"
                         " BODY[1] \"hello\" BODY[2.MIME] \"Content-Type: application/pdf\")\r\n"),
                send("A4 OK"),
            }));
    auto session = open(s);
    auto r = run(fetch_body_by_structure(session, 42));
    ASSERT_TRUE(r) << r.error();
    // The message is multipart and its 2000500 octets exceed the limit of 1048576, so the skeleton
    // way is taken.
    ASSERT_TRUE(std::holds_alternative<SkeletonMessage>(*r));
    const auto& sk = std::get<SkeletonMessage>(*r);
    // 2000000 encoded octets * 3 / 4 = 1500000.
    EXPECT_EQ(sk.left_out_sizes, std::vector<std::uint64_t>{1500000});
    // Only the start of the boundary is compared, because a random token follows the counter.
    EXPECT_TRUE(sk.message.starts_with(
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"=_orvanta_skel_1_"));
    EXPECT_NE(sk.message.find("\r\n\r\nhello\r\n"), std::string::npos);
    EXPECT_EQ(sk.message.find("forged"), std::string::npos);
    // The server's header came without a line end. One CRLF is added after it and another after
    // the empty part, which together give the blank line.
    EXPECT_NE(sk.message.find("Content-Type: application/pdf\r\n\r\n"), std::string::npos);
    session.session.reset();
    EXPECT_EQ(s.finish(), "");
}

}  // namespace
}  // namespace mail_core::imap
