// The IMAP client against a real Dovecot on loopback.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "fixture/mail_server.h"
#include "imap/commands.h"
#include "imap/exchange.h"
#include "imap/fetch.h"
#include "imap/mailboxes.h"
#include "imap/structure.h"
#include "imap/tests/test_support.h"

namespace mail_core::imap {
namespace {

using namespace testing;
using orvanta::testing::MailServer;
using orvanta::testing::MailServerOptions;

// The function-local static starts the server on the first call and keeps it until the process
// ends, so tests share its mailboxes. That is why each test that fills or creates mailboxes here
// uses names of its own: creating one that already exists fails, as FoldersRolesAndChineseNames
// shows.
MailServer& server() {
    static MailServer s(MailServerOptions{{}, false, false});
    return s;
}

// Differs from server() only in the second option. The tests that use it see neither MOVE nor
// UIDPLUS among the capabilities, which pushes the client onto its fallback commands.
MailServer& limited_server() {
    static MailServer s(MailServerOptions{{}, true, false});
    return s;
}

// Personal folders only under "INBOX." with "." between levels.
MailServer& inbox_namespace_server() {
    MailServerOptions o;
    o.smtp = false;
    o.inbox_namespace = true;
    // Options are read when the static is first built, so they must be set before this line; later
    // calls fill in `o` again but get the same server.
    static MailServer s(o);
    return s;
}

// The caller owns the returned session and ends it by moving it into imap_logout. The default
// account is the one message() addresses its mail to.
ImapSession login(MailServer& s, const std::string& user = "alice@example.test",
                  const std::string& pw = "alice-pw") {
    auto r = run(imap_connect_with_password({"127.0.0.1", s.imaps_port(), Security::tls}, user, pw,
                                            test_options(10s)));
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros contain a bare return and do not
    // compile in a function that returns a value.
    EXPECT_TRUE(r) << r.error();
    return std::move(*r);
}

// The number goes into both Subject and Message-ID, so a test can tell which message came back.
// The text depends on nothing but the arguments, so calling message(5) again gives the exact bytes
// to compare a download with.
std::string message(int i, std::size_t body = 20) {
    return "From: a@example.test\r\nTo: alice@example.test\r\nSubject: m" + std::to_string(i) +
           "\r\nMessage-ID: <m" + std::to_string(i) + "@example.test>\r\n\r\n" +
           std::string(body, 'x') + "\r\n";
}

// A fresh mailbox with `count` messages, selected.
void fill(ImapSession& s, const std::string& mailbox, int count) {
    // Creation has to succeed, which keeps the mailbox new. Its UIDs then run from 1 in append
    // order, and tests rely on UID n being message(n).
    ASSERT_TRUE(run(create_mailbox(s, mailbox)));
    for (int i = 1; i <= count; ++i)
        ASSERT_TRUE(run(append_message(s, mailbox, std::nullopt, message(i))));
    // Selecting comes after the appends, so `exists` counts them all and the session is left with
    // this mailbox selected for the caller's UID commands.
    auto st = run(select_mailbox(s, mailbox));
    ASSERT_TRUE(st) << st.error();
    ASSERT_EQ(st->exists, static_cast<std::uint32_t>(count));
}

TEST(DovecotTest, LoginOverTlsStarttlsAndPlain) {
    auto& s = server();
    auto opts = test_options(10s);
    // The first element spells out std::pair to fix the list's type; the braced ones after it
    // could not be deduced alone. Security::starttls and Security::none share the plain port, so
    // only the mode tells them apart.
    for (auto [port, sec] : {std::pair{s.imaps_port(), Security::tls},
                             {s.imap_port(), Security::starttls},
                             {s.imap_port(), Security::none}}) {
        auto r = run(imap_connect_with_password({"127.0.0.1", port, sec}, "alice@example.test",
                                                "alice-pw", opts));
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(has_capability(*r, "IMAP4REV1"));
        EXPECT_TRUE(has_capability(*r, "IDLE"));
        run(imap_logout(std::move(*r)));
    }
    // A wrong password must fail with advice about the authorization code, followed by the
    // server's own NO reply in brackets.
    auto bad = run(imap_connect_with_password({"localhost", s.imaps_port(), Security::tls},
                                              "alice@example.test", "wrong", opts));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text.starts_with("登录失败：请确认使用的是授权码而不是登录密码（NO "))
        << bad.error();

    // The same entry point takes an OAuth token in place of a password. A refused token gets a
    // different text from a refused password, since the user has to renew the grant and not retype
    // anything.
    auto token =
        run(imap_connect_and_login({"127.0.0.1", s.imaps_port(), Security::tls}, "bob@example.test",
                                   model::OAuthToken{"bob-token"}, opts));
    ASSERT_TRUE(token) << token.error();
    run(imap_logout(std::move(*token)));
    auto expired = run(imap_connect_and_login({"127.0.0.1", s.imaps_port(), Security::tls},
                                              "bob@example.test", model::OAuthToken{"old"}, opts));
    ASSERT_FALSE(expired);
    EXPECT_TRUE(expired.error().text.starts_with("登录失败：Google 授权无效或已过期（"))
        << expired.error();
}

TEST(DovecotTest, FoldersRolesAndChineseNames) {
    auto s = login(server());
    for (std::string name : {"归档", "已发送", "Sent Items", "Parent.Child"}) {
        // Mailbox names travel in modified UTF-7, so non-ASCII names are encoded first. For 归档,
        // the UTF-16 bytes 5F 52 68 63 become "&X1JoYw-", the path looked up below.
        auto created = run(create_mailbox(s, encode_mailbox_utf7(name)));
        ASSERT_TRUE(created) << name << ": " << created.error();
    }
    EXPECT_TRUE(run(subscribe_mailbox(s, encode_mailbox_utf7("归档"))));
    // Creating a mailbox twice is an error that callers can recognise by kind or code without
    // searching the server's text.
    auto exists = run(create_mailbox(s, encode_mailbox_utf7("归档")));
    ASSERT_FALSE(exists);
    EXPECT_NE(exists.error().text.find("ALREADYEXISTS"), std::string::npos) << exists.error();
    EXPECT_EQ(exists.error().kind, ErrorKind::already_exists);
    EXPECT_EQ(exists.error().code, "ALREADYEXISTS");
    // Appending to a mailbox that does not exist keeps the general protocol kind; the code
    // TRYCREATE is what tells a caller that creating the mailbox first may help.
    auto missing = run(append_message(s, "Never made", std::nullopt, message(1)));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::protocol);
    EXPECT_EQ(missing.error().code, "TRYCREATE") << missing.error();
    auto list = run(list_mailboxes(s));
    ASSERT_TRUE(list) << list.error();
    std::map<std::string, ListedMailbox> by_name;
    // Keyed by the encoded path, not the decoded name. Looking up an absent path with [] inserts
    // an empty entry, so a folder missing from the list shows up below as a failed comparison.
    for (auto& m : *list) by_name[m.path] = m;
    ASSERT_TRUE(by_name.contains("&X1JoYw-"));
    EXPECT_EQ(by_name["&X1JoYw-"].name, "归档");
    EXPECT_EQ(by_name["&X1JoYw-"].role, FolderRole::archive);
    // Two folders may hold the same role: the Chinese name and "Sent Items" both count as sent.
    EXPECT_EQ(by_name["&XfJT0ZAB-"].role, FolderRole::sent);
    EXPECT_EQ(by_name["Sent Items"].role, FolderRole::sent);
    EXPECT_EQ(by_name["INBOX"].role, FolderRole::inbox);
    // With "." as the separator, the name is only the last level while the path keeps them all.
    // "Parent" was never created by itself, yet it must be listed and marked as having children.
    EXPECT_EQ(by_name["Parent.Child"].name, "Child");
    EXPECT_NE(std::find(by_name["Parent"].attributes.begin(), by_name["Parent"].attributes.end(),
                        "extensionhaschildren"),
              by_name["Parent"].attributes.end());
    run(imap_logout(std::move(s)));
}

TEST(DovecotTest, FetchSearchFlagsAndExpunge) {
    auto s = login(server());
    fill(s, "Hundred", 100);
    // In IMAP "*" is the highest UID and a range may run backwards, so with 100 messages "101:*"
    // means 100:101 and matches message 100. The floor of 101 drops it, leaving an empty result
    // and no error.
    auto none = run(fetch_headers(s, "101:*", 101));
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    auto last = run(fetch_headers(s, "99:*", 99));
    ASSERT_TRUE(last);
    ASSERT_EQ(last->size(), 2u);
    EXPECT_EQ((*last)[1].uid, 100u);
    EXPECT_NE((*last)[1].header.find("Subject: m100"), std::string::npos);
    EXPECT_EQ((*last)[1].text, std::string(20, 'x') + "\r\n");
    // message() writes no Date header, so this value cannot have come from one.
    EXPECT_GT((*last)[1].date, 1600000000000);
    // Asks for the three messages that end at sequence number 100: 98, 99 and 100, in ascending
    // order.
    EXPECT_EQ(run(fetch_uids_by_sequence(s, 100, 3)), (std::vector<std::uint32_t>{98, 99, 100}));

    // Several commands in flight: each answer goes to the request whose set
    // holds it, and "n:*" past the end keeps nothing below its floor.
    auto many = run(fetch_headers_pipelined(
        s, {{"1:3", 0}, {"7,5", 0}, {"98:*", 98}, {"150:*", 150}, {"40", 0}}));
    ASSERT_TRUE(many) << many.error();
    auto uids_of = [](const std::vector<FetchedHeader>& headers) {
        std::vector<std::uint32_t> out;
        for (const auto& h : headers) out.push_back(h.uid);
        return out;
    };
    ASSERT_EQ(many->size(), 5u);
    EXPECT_EQ(uids_of((*many)[0]), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(uids_of((*many)[1]), (std::vector<std::uint32_t>{5, 7}));
    EXPECT_EQ(uids_of((*many)[2]), (std::vector<std::uint32_t>{98, 99, 100}));
    EXPECT_TRUE((*many)[3].empty());
    EXPECT_EQ(uids_of((*many)[4]), (std::vector<std::uint32_t>{40}));
    EXPECT_NE((*many)[4][0].header.find("Subject: m40"), std::string::npos);
    // One malformed set fails the whole call, even with valid sets on both sides of it. The
    // answers to those still have to be read off the connection, which the later fetch of UID 4 on
    // this session confirms.
    auto refused = run(fetch_headers_pipelined(s, {{"1:2", 0}, {"x", 0}, {"3", 0}}));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("IMAP 错误：")) << refused.error();
    // Groups in flight: a refused group leaves the one sent after it readable.
    {
        HeaderPipeline pipeline(s);
        ASSERT_TRUE(run(pipeline.send({{"x", 0}})));
        ASSERT_TRUE(run(pipeline.send({{"10:11", 0}, {"12", 0}})));
        // Each receive() takes the answers of the oldest group still waiting, so the first call
        // reports the refused "x" and the second returns the group 10:11 and 12.
        EXPECT_FALSE(run(pipeline.receive()));
        EXPECT_TRUE(pipeline.in_flight());
        auto second = run(pipeline.receive());
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(uids_of((*second)[0]), (std::vector<std::uint32_t>{10, 11}));
        EXPECT_EQ(uids_of((*second)[1]), (std::vector<std::uint32_t>{12}));
        EXPECT_FALSE(pipeline.in_flight());
    }
    // Dropped with a group in flight, a pipeline closes the connection rather
    // than leave the answers for the next command.
    {
        // A second login, because this connection is lost on purpose and `s` is needed further
        // down.
        auto other = login(server());
        {
            HeaderPipeline pipeline(other);
            ASSERT_TRUE(run(pipeline.send({{"1:5", 0}})));
        }
        // No mailbox was ever selected on this session, so a live connection could have failed
        // too. Comparing with kClosedText proves that the failure is the closed connection and not
        // a refusal by the server.
        auto after = run(fetch_headers(other, "1", 0));
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error(), kClosedText);
    }
    // The session goes on after a refused command in the middle.
    EXPECT_EQ(uids_of(run(fetch_headers(s, "4", 0)).value()), (std::vector<std::uint32_t>{4}));

    ASSERT_TRUE(run(uid_store_flags(s, {1, 2}, "\\Seen", true)));
    ASSERT_TRUE(run(uid_store_flags(s, {2}, "\\Flagged", true)));
    // UID 1 was marked seen, UID 2 seen and flagged, UID 3 left alone. Index 1 is therefore UID 2
    // with the first two flags set, and index 2 equals a default MessageFlags.
    auto flags = run(fetch_flags(s, {1, 2, 3}));
    ASSERT_TRUE(flags);
    ASSERT_EQ(flags->size(), 3u);
    EXPECT_EQ((*flags)[1], (std::pair<std::uint32_t, MessageFlags>{2, {true, true, false, false}}));
    EXPECT_EQ((*flags)[2].second, MessageFlags{});

    std::vector<std::string> ids;
    // Builds the even ids m2 to m100, so exactly 50 of the 100 messages must match, UID 100 among
    // them.
    for (int i = 1; i <= 50; ++i) ids.push_back("m" + std::to_string(i * 2) + "@example.test");
    auto found = run(search_by_message_ids(s, ids));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->size(), 50u);
    EXPECT_TRUE(found->contains(100));
    // The spaces around the value must not stop the match.
    EXPECT_EQ(run(search_by_header(s, "Message-ID", " <m7@example.test> ")),
              (std::vector<std::uint32_t>{7}));
    EXPECT_EQ(run(search_uids_from(s, 99))->size(), 2u);
    EXPECT_EQ(run(search_all_uids(s))->size(), 100u);

    // UID EXPUNGE removes only messages that carry \Deleted, so the flag has to be stored first.
    // UID 100 is then gone, and fetching it gives the client's own "no body" error.
    ASSERT_TRUE(run(uid_store_flags(s, {100}, "\\Deleted", true)));
    ASSERT_TRUE(run(uid_expunge(s, {100})));
    EXPECT_EQ(run(fetch_full_message(s, 100)).error(), std::string(kNoBodyText));
    EXPECT_EQ(run(fetch_full_message(s, 5)), message(5));
    run(imap_logout(std::move(s)));
}

TEST(DovecotTest, MovingThousandAndOneTakesThreeCommands) {
    auto s = login(server());
    // 1024 messages by doubling with server-side copies, much faster than 1024 appends.
    fill(s, "Many", 1);
    // Each pass copies the whole mailbox into itself and so doubles it: 1, 2, 4 and so on up to
    // 1024 after ten passes.
    for (int i = 0; i < 10; ++i) {
        Command copy("UID COPY");
        copy.raw("1:*").string("Many");
        ASSERT_TRUE(run(exchange_within(s, copy, 10s)));
    }
    // Selecting again refreshes the count and leaves "Many" selected, the mailbox the move below
    // takes its messages from.
    ASSERT_EQ(run(select_mailbox(s, "Many"))->exists, 1024u);
    ASSERT_TRUE(run(create_mailbox(s, "Target")));
    // Read after the setup commands, so the difference counts only the tags spent by the move.
    unsigned before = s.session->tags_used();
    std::vector<std::uint32_t> uids;
    for (std::uint32_t i = 1; i <= 1001; ++i) uids.push_back(i);
    ASSERT_TRUE(run(uid_move_messages(s, uids, "Target")));
    // Three commands for 1001 UIDs fit a limit per command of 334 to 500. With 500 the split is
    // 500, 500 and 1, so the last command carries a single UID.
    EXPECT_EQ(s.session->tags_used() - before, 3u);
    EXPECT_EQ(run(select_mailbox(s, "Target"))->exists, 1001u);
    run(imap_logout(std::move(s)));
}

// A move reports what the server moved: a UID that no longer exists is not
// among them, with MOVE and with its fallback of COPY, \Deleted and EXPUNGE.
TEST(DovecotTest, MovedUidsLeaveOutWhatIsGone) {
    // The same steps run on both servers, and the advertised capabilities decide which path the
    // client takes. SCOPED_TRACE names that path in a failure.
    for (MailServer* srv : {&server(), &limited_server()}) {
        auto s = login(*srv);
        const bool limited = !has_capability(s, "MOVE");
        SCOPED_TRACE(limited ? "without MOVE" : "with MOVE");
        const std::string from = limited ? "GoneFromL" : "GoneFrom";
        const std::string to = from + "Dest";
        fill(s, from, 3);
        ASSERT_TRUE(run(create_mailbox(s, to)));
        ASSERT_TRUE(run(select_mailbox(s, from)));
        // UID 99 never existed, so only 2 is reported. Moving nothing but missing UIDs succeeds
        // with an empty list, and the result follows the order asked for: {3, 1} stays {3, 1}.
        EXPECT_EQ(run(uid_move_messages(s, {2, 99}, to)), std::vector<std::uint32_t>{2});
        EXPECT_EQ(run(uid_move_messages(s, {98}, to)), std::vector<std::uint32_t>{});
        EXPECT_EQ(run(uid_move_messages(s, {3, 1}, to)), (std::vector<std::uint32_t>{3, 1}));
        // One message from the first move, none from the second and two from the third.
        EXPECT_EQ(run(select_mailbox(s, to))->exists, 3u);
        run(imap_logout(std::move(s)));
    }
}

// The server keeps the personal folders under "INBOX.": a name outside that
// namespace cannot be made, and the namespace says where names go.
TEST(DovecotTest, InboxNamespaceRefusesTopLevelNames) {
    auto s = login(inbox_namespace_server());
    EXPECT_EQ(run(personal_namespace(s)), (PersonalNamespace{"INBOX.", "."}));
    auto refused = run(create_mailbox(s, "Archive"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("namespace"), std::string::npos) << refused.error();
    ASSERT_TRUE(run(create_mailbox(s, "INBOX.Archive")));
    EXPECT_EQ(run(mailbox_exists(s, "INBOX.Archive")), true);
    // A mere prefix of an existing name must not count as that mailbox.
    EXPECT_EQ(run(mailbox_exists(s, "INBOX.Arch")), false);
    auto listed = run(list_mailboxes(s));
    ASSERT_TRUE(listed) << listed.error();
    auto archive = std::ranges::find(*listed, std::string("INBOX.Archive"), &ListedMailbox::path);
    ASSERT_NE(archive, listed->end());
    // The namespace prefix is left out of the display name and does not hide the archive role.
    EXPECT_EQ(archive->name, "Archive");
    EXPECT_EQ(archive->role, FolderRole::archive);
    run(imap_logout(std::move(s)));

    // Without NAMESPACE the listing tells the same: "." below INBOX, and a
    // folder under it.
    auto again = login(inbox_namespace_server());
    // Only the client's copy of the capability list changes; the server is the same. The listing
    // must show a folder below INBOX, which INBOX.Archive from the first half provides, so the two
    // halves cannot be swapped.
    again.capabilities.erase("NAMESPACE");
    EXPECT_EQ(run(personal_namespace(again)), (PersonalNamespace{"INBOX.", "."}));
    run(imap_logout(std::move(again)));
}

TEST(DovecotTest, FallbacksWithoutMoveAndUidplus) {
    auto s = login(limited_server());
    EXPECT_FALSE(has_capability(s, "MOVE"));
    EXPECT_FALSE(has_capability(s, "UIDPLUS"));
    fill(s, "Source", 12);
    ASSERT_TRUE(run(create_mailbox(s, "Dest")));
    // Without UIDPLUS the client has only plain EXPUNGE, which removes every message marked
    // \Deleted. Moving 10 and 11 would then destroy message 12 as well, so the move must be
    // refused while that mark is set.
    ASSERT_TRUE(run(uid_store_flags(s, {12}, "\\Deleted", true)));
    auto refused = run(uid_move_messages(s, {10, 11}, "Dest"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::string(kExpungeUnsafeText));
    ASSERT_TRUE(run(uid_store_flags(s, {12}, "\\Deleted", false)));
    ASSERT_TRUE(run(uid_move_messages(s, {10, 11}, "Dest")));
    EXPECT_EQ(run(select_mailbox(s, "Source"))->exists, 10u);
    // Exactly two messages also shows that the refused attempt copied nothing; had it failed after
    // its COPY, there would be four here.
    EXPECT_EQ(run(select_mailbox(s, "Dest"))->exists, 2u);
    run(imap_logout(std::move(s)));
}

TEST(DovecotTest, AppendEmptyMessageAndIdlePush) {
    auto s = login(server());
    ASSERT_TRUE(run(create_mailbox(s, "Watched")));
    // The server may accept or refuse an empty message, and the test allows both. `before` is
    // taken from the real count, so the last check holds either way.
    auto empty = run(append_message(s, "Watched", std::string("(\\Seen)"), ""));
    auto st = run(select_mailbox(s, "Watched"));
    ASSERT_TRUE(st);
    if (empty) {
        EXPECT_EQ(st->exists, 1u);
    } else {
        // The server's refusal of an empty message comes back as its text.
        EXPECT_TRUE(empty.error().text.starts_with("IMAP 错误：NO")) << empty.error();
    }
    std::uint32_t before = st->exists;
    // The second client needs its own session because `s` is busy waiting in IDLE. The 300 ms
    // pause lets the wait begin first, so the new message arrives as a push well inside the 8
    // seconds.
    std::thread other([] {
        std::this_thread::sleep_for(300ms);
        auto b = login(server());
        EXPECT_TRUE(run(append_message(b, "Watched", std::nullopt, message(1))));
        run(imap_logout(std::move(b)));
    });
    auto push = run(idle_wait(s, 8s));
    // Joined before any ASSERT: an early return that destroyed a running std::thread would
    // terminate the whole test program.
    other.join();
    ASSERT_TRUE(push) << push.error();
    ASSERT_TRUE(push->has_value());
    EXPECT_NE((*push)->find("EXISTS"), std::string::npos) << **push;
    EXPECT_EQ(run(select_mailbox(s, "Watched"))->exists, before + 1);
    run(imap_logout(std::move(s)));
}

// Decoded content of every leaf part, in document order.
std::vector<std::pair<std::string, std::string>> leaves_of(const std::string& raw) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    // A message that cannot be parsed gives null and so an empty list, which the size checks in
    // the caller then report.
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    std::vector<std::pair<std::string, std::string>> out;
    if (msg) {
        g_mime_message_foreach(
            msg,
            [](GMimeObject*, GMimeObject* part, gpointer data) {
                auto* out = static_cast<std::vector<std::pair<std::string, std::string>>*>(data);
                // The walk visits multipart containers too; only real parts are recorded.
                if (!GMIME_IS_PART(part)) return;
                char* type =
                    g_mime_content_type_get_mime_type(g_mime_object_get_content_type(part));
                std::string content;
                // Writing the wrapper to a stream undoes the transfer encoding, so the strings
                // hold decoded bytes. A part without content stays in the list with an empty
                // string, which keeps the indexes aligned.
                if (GMimeDataWrapper* w = g_mime_part_get_content(GMIME_PART(part))) {
                    GMimeStream* mem = g_mime_stream_mem_new();
                    g_mime_data_wrapper_write_to_stream(w, mem);
                    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
                    // The byte array belongs to the memory stream, so it is copied before the
                    // stream is released.
                    content.assign(reinterpret_cast<char*>(bytes->data), bytes->len);
                    g_object_unref(mem);
                }
                out->emplace_back(type, content);
                g_free(type);
            },
            &out);
        g_object_unref(msg);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return out;
}

// Makes base64-looking text standing for about `bytes` decoded bytes. std::mt19937 gives the same
// sequence on every platform, so a seed always yields the same text.
std::string base64_lines(std::size_t bytes, unsigned seed) {
    std::mt19937 rng(seed);
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters carry three bytes: 30000 bytes become 40000 characters, before line breaks.
    std::size_t chars = bytes * 4 / 3;
    for (std::size_t i = 0; i < chars; ++i) {
        out += alphabet[rng() % 64];
        // `i` counts base64 characters and not line breaks, so each full line holds 76 of them.
        if (i % 76 == 75) out += "\r\n";
    }
    if (chars % 4) out.append(4 - chars % 4, '=');
    // The closing line break makes the boundary that follows start on a line of its own, as MIME
    // requires.
    return out + "\r\n";
}

std::string rich_message(std::size_t pdf_bytes) {
    // Leaves in document order: plain text, HTML, inline PNG, PDF, JPEG. The first three sit
    // inside multipart/related, the last two are attachments. Only the PDF size varies, and with
    // it the total.
    return "From: a@example.test\r\nTo: alice@example.test\r\nSubject: rich\r\n"
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
           "--outer\r\nContent-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
           "--rel\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
           "--alt\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
           "8bit\r\n\r\n"
           // Text that would end a part if skeleton boundaries could be guessed.
           "你好，这是正文。\r\n--=_orvanta_skel_2\r\n--=_orvanta_skel_1--\r\n"
           "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
           "<p>你好 <img src=\"cid:logo@x\"></p>\r\n--alt--\r\n"
           "--rel\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           base64_lines(30000, 1) +
           "--rel--\r\n"
           "--outer\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"a.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           base64_lines(pdf_bytes, 2) +
           "--outer\r\nContent-Type: image/jpeg; name=\"photo.jpg\"\r\n"
           "Content-Disposition: attachment; filename=\"photo.jpg\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           base64_lines(200000, 3) + "--outer--\r\n";
}

TEST(DovecotTest, StructureFirstFetchEndToEnd) {
    // GMime must be initialised before leaves_of() parses anything.
    g_mime_init();
    auto s = login(server());
    ASSERT_TRUE(run(create_mailbox(s, "Rich")));
    std::string big = rich_message(1300000);
    std::string small = rich_message(350000);
    // These guards pin the two cases apart. 1300000 PDF bytes give a message of about 2.1 million
    // bytes, fetched in part; 350000 give about 0.8 million, fetched whole.
    ASSERT_GT(big.size(), 1900000u);
    ASSERT_LT(small.size(), 1048576u);
    ASSERT_TRUE(run(append_message(s, "Rich", std::nullopt, big)));
    ASSERT_TRUE(run(append_message(s, "Rich", std::nullopt, small)));
    ASSERT_TRUE(run(select_mailbox(s, "Rich")));

    auto r = run(fetch_body_by_structure(s, 1));
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(std::holds_alternative<SkeletonMessage>(*r));
    const auto& sk = std::get<SkeletonMessage>(*r);
    // Room for the texts and the image of about 41 KB, but not for the PDF or the JPEG, so passing
    // means that both attachments stayed on the server.
    EXPECT_LT(sk.message.size(), 100000u);
    auto whole = leaves_of(big);
    auto skel = leaves_of(sk.message);
    ASSERT_EQ(whole.size(), 5u);
    ASSERT_EQ(skel.size(), 5u);
    // The skeleton must keep the shape of the original: the same five leaves in the same order
    // with the same types, even where the content is left out.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(skel[i].first, whole[i].first) << i;
    EXPECT_EQ(skel[0].second, whole[0].second);  // text/plain, with its fake boundary line
    EXPECT_EQ(skel[1].second, whole[1].second);  // text/html
    EXPECT_EQ(skel[2].second, whole[2].second);  // the inline image came with the text
    EXPECT_TRUE(skel[3].second.empty());
    EXPECT_TRUE(skel[4].second.empty());
    ASSERT_EQ(sk.left_out_sizes.size(), 2u);
    auto structure = run(fetch_structure(s, 1));
    ASSERT_TRUE(structure);
    auto leaves = collect_leaf_parts(structure->tree);
    // The structure gives encoded sizes, and three quarters of that estimates the decoded size: a
    // 78-byte line counts as 58, though it decodes to 57, because its line break is included.
    // Indexes 3 and 4 are the PDF and the JPEG.
    EXPECT_EQ(sk.left_out_sizes[0], std::uint64_t{leaves[3].size} * 3 / 4);
    EXPECT_EQ(sk.left_out_sizes[1], std::uint64_t{leaves[4].size} * 3 / 4);

    auto small_r = run(fetch_body_by_structure(s, 2));
    ASSERT_TRUE(small_r) << small_r.error();
    ASSERT_TRUE(std::holds_alternative<WholeMessage>(*small_r));
    // The small message must come back byte for byte, not rebuilt from its parts.
    EXPECT_EQ(std::get<WholeMessage>(*small_r).message, small);
    run(imap_logout(std::move(s)));
}

}  // namespace
}  // namespace mail_core::imap
