// Body and attachment downloads against Dovecot, through a proxy that can cut
// or stall the connection.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "engine/core/store_fetched.h"
#include "engine/messages/attachments.h"
#include "engine/messages/body_fetch.h"
#include "engine/sync/message_records.h"
#include "engine/sync/prefetch.h"
#include "engine_fixture.h"
#include "fixture/cutting_proxy.h"
#include "fixture/mail_server.h"
#include "fixture/temp_dir.h"
#include "imap/commands.h"
#include "imap/fetch.h"
#include "mime/parse.h"
#include "runtime/log.h"
#include "store/accounts.h"
#include "text/encoding.h"

namespace mail_core::engine::testing {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::CuttingProxy;
using orvanta::testing::MailServer;
using orvanta::testing::MailServerOptions;

// The server starts at the first call and then serves all the tests of this program, so its mail
// has to be emptied between them.
MailServer& server() {
    static MailServer s(MailServerOptions{{}, false, false});
    return s;
}

constexpr const char* kUser = "alice@example.test";
constexpr const char* kFolder = "acc:INBOX";

using orvanta::testing::mode_of;
using orvanta::testing::read_file;

// The header block is left open: the caller adds the empty line that ends it, and anything given
// as extra must end with its own line break. The subject also forms the Message-ID, so messages
// with different subjects are different mails.
std::string header(const std::string& subject, const std::string& extra = "") {
    return "From: Ann <ann@example.org>\r\nTo: alice@example.test\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + subject + "@example.org>\r\nMIME-Version: 1.0\r\n" + extra;
}

std::string plain_message(const std::string& subject, const std::string& body) {
    return header(subject, "Content-Type: text/plain; charset=utf-8\r\n") + "\r\n" + body;
}

// The parts of a multipart/alternative stand in rising order of preference, so the HTML comes
// last.
std::string alternative_message(const std::string& subject) {
    return header(subject, "Content-Type: multipart/alternative; boundary=\"alt\"\r\n") +
           "\r\n--alt\r\nContent-Type: text/plain\r\n\r\nplain words\r\n--alt\r\n"
           "Content-Type: text/html\r\n\r\n<p>html <b>words</b></p>\r\n--alt--\r\n";
}

// MIME allows 76 characters in an encoded line, which carry 57 bytes. The line breaks make the
// text larger than four thirds of the data, and the size check of the large message depends on
// that.
std::string base64_lines(const std::string& bytes) {
    auto b64 = text::base64_encode(bytes);
    std::string out;
    for (std::size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
    return out;
}

// The same seed gives the same bytes in each run, so a failed comparison can be repeated. The
// multiplication wraps around, which is defined for unsigned numbers, and the byte is taken from
// bit 16 upwards because the low bits of such a generator repeat after a short period.
std::string pseudo_random(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    unsigned x = seed;
    for (auto& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

// A message of about 2 MB: plain and HTML text as alternatives, a small inline
// image and two attachments.
struct LargeMessage {
    std::string raw;
    // Each part has its own seed, so bytes stored under the wrong attachment number would not
    // compare equal.
    std::string image = pseudo_random(2000, 1);
    std::string pdf = pseudo_random(1'400'000, 2);
    std::string zip = pseudo_random(120'000, 3);
};
LargeMessage large_message(const std::string& subject) {
    LargeMessage m;
    // The line break after the body belongs to the next boundary line. Without it, a body that
    // does not end in a line break would run into the "--mix" that follows.
    auto part = [](const std::string& headers, const std::string& body) {
        return "--mix\r\n" + headers + "\r\n\r\n" + body + "\r\n";
    };
    // The order of the parts fixes the attachment numbers used below: the image is 0, the PDF 1
    // and the ZIP 2. In base64 with line breaks the PDF alone takes 1,915,792 bytes, and the whole
    // message about 2.08 million.
    m.raw = header(subject, "Content-Type: multipart/mixed; boundary=\"mix\"\r\n") + "\r\n" +
            part("Content-Type: multipart/alternative; boundary=\"alt\"",
                 "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nRead the report.\r\n"
                 "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                 "<p>Read <img src=\"cid:img1\"></p>\r\n--alt--") +
            part(
                "Content-Type: image/png\r\nContent-ID: <img1>\r\nContent-Disposition: "
                "inline\r\nContent-Transfer-Encoding: base64",
                base64_lines(m.image)) +
            part(
                "Content-Type: application/pdf\r\nContent-Disposition: attachment; "
                "filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64",
                base64_lines(m.pdf)) +
            part(
                "Content-Type: application/zip\r\nContent-Disposition: attachment; "
                "filename=\"data.zip\"\r\nContent-Transfer-Encoding: base64",
                base64_lines(m.zip)) +
            "--mix--\r\n";
    return m;
}

class BodiesTest : public EngineTest {
  protected:
    // The log sink is set before the engine opens. The account's IMAP server is the proxy and not
    // Dovecot itself, so the proxy sees each connection the engine makes and can stall or cut it.
    void SetUp() override {
        log_lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(500);
        log::set_sink(log_lines);
        auto o = options();
        o.timings.imap = short_imap_timings();
        o.timings.attachment_poll = 20ms;
        // Taken from a member, so that a derived fixture can shorten the wait, provided it sets
        // the member before this function runs.
        o.timings.attachment_wait = attachment_wait;
        engine = open_or_die(std::move(o));
        auto a = account("acc");
        a.email = kUser;
        a.username = kUser;
        a.imap = {"127.0.0.1", proxy.port(), model::Security::none};
        ok(store::upsert_account(*engine->store, a));
        ok(secrets->set_password("acc", "alice-pw"));
        ok(store::upsert_folder(*engine->store, folder("acc", "INBOX", model::FolderRole::inbox)));
        // The cases share one server; each starts from an empty INBOX (UIDs from 1).
        server().reset_mail(kUser);
    }
    void TearDown() override {
        // The base class goes first, so that whatever it logs while closing down still has the
        // sink.
        EngineTest::TearDown();
        log::set_sink(nullptr);
    }

    static imap::ImapTimings short_imap_timings() {
        imap::ImapTimings t;
        // One generous limit replaces all the listed ones: a stalled test must be ended by its own
        // steps and not by a protocol time-out, and a real hang still ends.
        for (auto* d : {&t.connect, &t.tls, &t.greeting, &t.starttls, &t.id, &t.login,
                        &t.capability, &t.command, &t.answers, &t.header_answers, &t.message_send,
                        &t.message_answers, &t.append, &t.idle_start, &t.idle_end, &t.logout})
            *d = 15s;
        return t;
    }

    template <class T>
    T run(runtime::awaitable<T> task) {
        return runtime.block_on(std::move(task));
    }

    // A session straight to Dovecot (not through the proxy) with INBOX selected.
    imap::ImapSession direct_session() {
        imap::ConnectOptions o;
        o.timings = short_imap_timings();
        auto s = run(
            imap::imap_connect_and_login({"127.0.0.1", server().imap_port(), model::Security::none},
                                         kUser, model::Password{"alice-pw"}, o));
        if (!s) throw std::runtime_error(s.error().text);
        auto selected = run(imap::select_mailbox(*s, "INBOX"));
        if (!selected) throw std::runtime_error(selected.error().text);
        return std::move(*s);
    }

    // Delivers the messages and stores their header records as a folder sync
    // would: the UIDs are 1, 2, … in delivery order.
    std::vector<model::StoredMessage> deliver(const std::vector<std::string>& raws) {
        // Headers alone are fetched and stored, so the messages start without a body, as after a
        // folder sync. The session is closed before the test goes on, which leaves no second
        // client on the mailbox.
        for (const auto& raw : raws) server().deliver(kUser, raw);
        auto session = direct_session();
        auto headers = run(imap::fetch_headers(session, "1:*", 1));
        if (!headers) throw std::runtime_error(headers.error().text);
        run(imap::imap_logout(std::move(session)));
        std::vector<model::StoredMessage> out;
        for (const auto& h : *headers) {
            out.push_back(build_stored_message(h, "acc", kFolder));
            ok(store::upsert_message(*engine->store, out.back()));
        }
        return out;
    }

    model::StoredMessage loaded(const std::string& id) {
        auto m = store::load_message(*engine->store, id);
        if (!m || !*m) throw std::runtime_error("message not stored: " + id);
        return **m;
    }

    // Searches the last 500 lines as formatted, so a part of a line is enough. A line from an
    // earlier step of the same test still counts.
    bool logged(const std::string& line) {
        for (const auto& l : log_lines->last_formatted())
            if (l.find(line) != std::string::npos) return true;
        return false;
    }

    Duration attachment_wait = 60s;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_lines;
    // Each test has a proxy of its own, whose counts of connections and cuts start at zero. Asking
    // for the port also starts the server if no test has done so yet.
    CuttingProxy proxy{server().imap_port()};
    std::shared_ptr<Engine> engine;
};

TEST_F(BodiesTest, PlainAndAlternativeAreFetchedWholeOnceEach) {
    auto m = deliver({plain_message("plain", "Hello Alice\r\n"), alternative_message("alt")});
    ASSERT_EQ(m.size(), 2u);
    auto plain = run(ensure_message_body(engine, m[0].summary.id));
    ASSERT_TRUE(plain) << plain.error();
    // The line ends of the mail, CRLF, become plain line feeds in the stored text.
    EXPECT_EQ(plain->extra.text, "Hello Alice\n");
    EXPECT_TRUE(plain->body_raw);
    EXPECT_FALSE(plain->extra.partial);
    EXPECT_EQ(plain->summary.subject, "plain");
    // The caller receives the very record that was stored, so a view opened now and one loaded
    // later show the same.
    EXPECT_EQ(loaded(m[0].summary.id), *plain);
    EXPECT_TRUE(logged("下载正文（整封）"));

    auto alt = run(ensure_message_body(engine, m[1].summary.id));
    ASSERT_TRUE(alt) << alt.error();
    EXPECT_NE(alt->body_raw->find("<b>words</b>"), std::string::npos);
    EXPECT_NE(alt->extra.text->find("plain words"), std::string::npos);
    // Each of the two bodies took one connection. The number is the base for the next check, where
    // a stored body must not add a third.
    EXPECT_EQ(proxy.accepted(), 2);

    // Stored bodies come back without a connection.
    auto again = run(ensure_message_body(engine, m[0].summary.id));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *plain);
    EXPECT_EQ(proxy.accepted(), 2);

    // A message id is the folder id, a bar and the uid. No row has uid 4711, so the call has to
    // fail with the text for a deleted message.
    auto gone = run(ensure_message_body(engine, "acc:INBOX|4711"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "邮件不存在或已删除");

    auto raw = run(fetch_raw_message(engine, m[0].summary.id));
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_NE(raw->find("Hello Alice"), std::string::npos);
}

TEST_F(BodiesTest, LargeMessageStructureFirstThenAttachmentsByteForByte) {
    auto big = large_message("big");
    // Guards the premise of the test: the message must be large, or it might be fetched as a whole
    // and leave no attachment for later.
    ASSERT_GT(big.raw.size(), 1'900'000u);
    auto m = deliver({big.raw});
    ASSERT_TRUE(m[0].summary.has_attachments);
    const auto id = m[0].summary.id;

    auto body = run(ensure_message_body(engine, id));
    ASSERT_TRUE(body) << body.error();
    EXPECT_TRUE(body->extra.partial);
    ASSERT_TRUE(body->extra.text);
    EXPECT_TRUE(body->extra.text->starts_with("Read the report.")) << *body->extra.text;
    // All three attachments are listed although two have not been downloaded: their names and
    // sizes come from the structure the server describes.
    ASSERT_EQ(body->extra.attachments.size(), 3u);
    const auto& att = body->extra.attachments;
    EXPECT_EQ(att[1].filename, "report.pdf");
    // Three quarters of the encoded size the server reports.
    EXPECT_NEAR(static_cast<double>(att[1].size), base64_lines(big.pdf).size() * 3 / 4.0, 4);
    EXPECT_TRUE(logged("下载正文（只下正文，附件稍后）"));

    const auto dir = message_attachment_dir(*engine, id).value();
    // Attachments are private mail, so the common directory and the one of this message are open
    // to their owner alone.
    EXPECT_EQ(mode_of(engine->attachments_dir), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(read_file(dir / "0"), big.image);  // the inline image came with the text
    EXPECT_FALSE(fs::exists(dir / "1"));
    // Looking up a file does not download it: a missing one is an error, and the caller has to ask
    // for the download first.
    auto missing = run(find_attachment_file(engine, id, "1"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "附件缓存缺失，请重新打开邮件后再试");

    // This call fetches what is missing, and only then does the record lose its partial mark. The
    // mark is what later calls go by.
    ok(run(ensure_attachments_downloaded(engine, id)));
    auto done = loaded(id);
    EXPECT_FALSE(done.extra.partial);
    EXPECT_EQ(done.extra.attachments[1].size, static_cast<std::int64_t>(big.pdf.size()));
    const std::pair<std::string, const std::string*> files[] = {
        {"0", &big.image}, {"1", &big.pdf}, {"2", &big.zip}};
    for (const auto& [name, bytes] : files) {
        auto path = run(find_attachment_file(engine, id, name));
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, dir / name);
        // The comparison is wrapped in EXPECT_TRUE because EXPECT_EQ would print more than a
        // megabyte of binary data on a failure.
        EXPECT_TRUE(read_file(*path) == *bytes) << name;
        EXPECT_EQ(mode_of(*path), 0600u);
    }
    // Three entries for three attachments: no temporary or half-written file may stay in the
    // directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);

    // No longer partial: nothing is downloaded again.
    const int connections = proxy.accepted();
    ok(run(ensure_attachments_downloaded(engine, id)));
    ok(run(download_message_attachments(engine, id)));
    EXPECT_EQ(proxy.accepted(), connections);
}

TEST_F(BodiesTest, TwoDownloadsOfOneMessageShareTheBackgroundOne) {
    auto big = large_message("twice");
    auto m = deliver({big.raw});
    const auto id = m[0].summary.id;
    ok(run(ensure_message_body(engine, id)));
    ASSERT_TRUE(loaded(id).extra.partial);
    const int before = proxy.accepted();

    // With the proxy stalled the first download cannot finish, so the second spawn and the waiting
    // call surely meet it while it runs.
    proxy.stall(true);
    spawn_attachment_download(engine, id);
    spawn_attachment_download(engine, id);  // already running: returns at once
    // The id must be registered by the time the spawn returns and not when the task first runs.
    // Otherwise a second caller could slip in between and download the same message again.
    EXPECT_TRUE(AttachmentDownloads::process_wide().contains(id));
    // The waiting call blocks its thread, so it gets another one, and this thread stays free to
    // release the proxy.
    auto waiting = std::async(std::launch::async,
                              [&] { return run(ensure_attachments_downloaded(engine, id)); });
    // The 300 ms cover many of the 20 ms polls, and the call must still be waiting after them.
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);  // it waits
    proxy.stall(false);
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    auto r = waiting.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(loaded(id).extra.partial);
    // One connection for both: the waiting call did not download.
    EXPECT_EQ(proxy.accepted(), before + 1);
    // The entry may outlast the waiting call for a moment, so the test gives it up to 500 * 10 ms,
    // which is 5 seconds, to disappear.
    for (int i = 0; i < 500 && AttachmentDownloads::process_wide().contains(id); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(AttachmentDownloads::process_wide().contains(id));
    EXPECT_TRUE(read_file(message_attachment_dir(*engine, id).value() / "1") == big.pdf);
    EXPECT_TRUE(logged("后台下载附件完成"));
}

// A download that ends after its message's row went (moved or deleted
// meanwhile) stores nothing: the old copy does not come back.
TEST_F(BodiesTest, ADownloadEndingAfterItsRowWentStoresNothing) {
    auto m = deliver({large_message("moved").raw});
    const auto id = m[0].summary.id;
    ok(run(ensure_message_body(engine, id)));
    ASSERT_TRUE(loaded(id).extra.partial);
    // Opening the body has already used connections, so the download is recognised by the next one
    // after this count.
    const int before = proxy.accepted();

    // The row is read and the connection opened; the greeting waits in the proxy.
    proxy.stall(true);
    auto download = std::async(std::launch::async,
                               [&] { return run(download_message_attachments(engine, id)); });
    // The count rises once the download has connected, by which time it has read the row. Deleting
    // the row earlier would test a missing message instead; the wait is at most 2000 * 5 ms, or 10
    // seconds.
    for (int i = 0; i < 2000 && proxy.accepted() == before; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(proxy.accepted(), before + 1);
    ok(store::delete_message_row(*engine->store, {id}));
    proxy.stall(false);
    auto r = download.get();
    // A message that has gone is no failure for an attachment download: it ends without an error
    // and just leaves the store alone.
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(store::load_message(*engine->store, id).value());
}

// The same for a body: opening a message deleted while its body was on the way
// reports it gone instead of storing it again.
TEST_F(BodiesTest, ABodyArrivingAfterItsRowWentStoresNothing) {
    auto m = deliver({plain_message("deleted meanwhile", "body")});
    const auto id = m[0].summary.id;
    // With a body already stored the call would return at once and open no connection, and the
    // wait below would run out.
    ASSERT_FALSE(has_body(loaded(id)));
    const int before = proxy.accepted();
    proxy.stall(true);
    auto opening =
        std::async(std::launch::async, [&] { return run(ensure_message_body(engine, id)); });
    for (int i = 0; i < 2000 && proxy.accepted() == before; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(proxy.accepted(), before + 1);
    ok(store::delete_message_row(*engine->store, {id}));
    proxy.stall(false);
    auto r = opening.get();
    // Unlike the attachment download, this call owes its caller a message. It reports an error,
    // with the same text as for an id that never existed.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "邮件不存在或已删除");
    EXPECT_FALSE(store::load_message(*engine->store, id).value());
}

// A fixture whose foreground wait for a running download is short.
class ShortWaitTest : public BodiesTest {
  protected:
    void SetUp() override {
        // The limit has to be set first, since the base SetUp copies it into the engine's options.
        // At 100 ms it leaves room for about five polls.
        attachment_wait = 100ms;
        BodiesTest::SetUp();
    }
};

TEST_F(ShortWaitTest, WaitingForARunningDownloadGivesUpAfterItsLimit) {
    auto m = deliver({large_message("slow").raw});
    const auto id = m[0].summary.id;
    ok(run(ensure_message_body(engine, id)));
    // A background download of this message that does not end within the wait.
    ASSERT_TRUE(AttachmentDownloads::process_wide().add(id));
    const int before = proxy.accepted();
    // The registry holds the id, but no task stands behind it, so the wait can end by its limit
    // alone. It must not start a download of its own then, as the unchanged connection count
    // shows.
    auto r = run(ensure_attachments_downloaded(engine, id));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "附件还在下载，请稍后再试");
    EXPECT_EQ(proxy.accepted(), before);
    EXPECT_TRUE(loaded(id).extra.partial);

    // Once it is gone, the foreground call downloads the message itself.
    AttachmentDownloads::process_wide().remove(id);
    ok(run(ensure_attachments_downloaded(engine, id)));
    EXPECT_FALSE(loaded(id).extra.partial);
}

TEST_F(BodiesTest, StructureFailureFallsBackToTheWholeMessage) {
    auto m = deliver({plain_message("gone", "x")});
    // A record that marks attachments for a UID the server does not have.
    auto ghost = m[0];
    // The copied record gets a uid and an id that fit each other; the attachment mark sends it
    // down the path that asks for the structure first.
    ghost.uid = 77;
    ghost.summary.id = message_id_for(kFolder, 77);
    ghost.summary.has_attachments = true;
    ok(store::upsert_message(*engine->store, ghost));
    auto r = run(ensure_message_body(engine, ghost.summary.id));
    ASSERT_FALSE(r);
    // The structure fails and the whole message is tried next. The error that comes back belongs
    // to this second attempt, while the first leaves only its log line.
    EXPECT_EQ(r.error(), imap::kNoBodyText);
    EXPECT_TRUE(
        logged("读取邮件结构失败，改为整封下载：服务器没有返回邮件结构（可能已被其他客户端删除）"));
    EXPECT_FALSE(has_body(loaded(ghost.summary.id)));

    // A small message marked with attachments: structure, then the whole message.
    auto small = m[0];
    // The id is unchanged, so the upsert replaces the row already there. A mark that turns out
    // wrong must cost no more than the extra question for the structure.
    small.summary.has_attachments = true;
    ok(store::upsert_message(*engine->store, small));
    auto whole = run(ensure_message_body(engine, small.summary.id));
    ASSERT_TRUE(whole) << whole.error();
    // The body was delivered as "x" without a line end and comes back with one.
    EXPECT_EQ(whole->extra.text, "x\n");
    EXPECT_FALSE(whole->extra.partial);
}

TEST_F(BodiesTest, ACutInsideTheBodyLiteralStoresNothingAndALaterFetchCompletes) {
    // The body is 200,011 bytes long. A cut 1000 bytes after the marker falls among the b's, well
    // inside the part the server has announced, and the END at the tail tells a complete body from
    // a shortened one.
    std::string body = std::string(100'000, 'a') + "CUT-HERE" + std::string(100'000, 'b') + "END";
    auto m = deliver({plain_message("cut", body)});
    const auto id = m[0].summary.id;
    proxy.cut_after_marker("CUT-HERE", 1000);
    auto cut = run(ensure_message_body(engine, id));
    ASSERT_FALSE(cut);
    EXPECT_EQ(proxy.cuts(), 1);
    // No part of the received half may be kept: a stored fragment would count as a body and keep
    // later calls from fetching the rest.
    auto after = loaded(id);
    EXPECT_FALSE(has_body(after));
    EXPECT_TRUE(after.extra.attachments.empty());

    // Cut inside the greeting: the download fails before any body arrives.
    proxy.cut_after(5);
    ASSERT_FALSE(run(ensure_message_body(engine, id)));
    // The cuts add up over the test, so 2 means that this second download was cut as well and did
    // not fail for another reason.
    EXPECT_EQ(proxy.cuts(), 2);
    EXPECT_FALSE(has_body(loaded(id)));

    proxy.pass_through();
    auto full = run(ensure_message_body(engine, id));
    ASSERT_TRUE(full) << full.error();
    ASSERT_TRUE(full->extra.text);
    // The whole text is compared, END included, but a failure prints only its length.
    EXPECT_TRUE(full->extra.text->starts_with(body)) << full->extra.text->size();
}

TEST_F(BodiesTest, PrefetchTakesTheNewestOfTheWindowUpToItsCountAndStopsAtAFailure) {
    std::vector<std::string> raws;
    for (int i = 1; i <= 14; ++i) raws.push_back(plain_message("p" + std::to_string(i), "body"));
    auto m = deliver(raws);
    const std::int64_t now = clock->now_millis();
    // uid 1 is four days old; uids 2..14 are within the last three days, newest last.
    for (auto& msg : m) {
        // Uid 2 is dated 98 seconds before now and uid 14 86 seconds, one second apart from each
        // other in uid order. Uid 1 lies 4 * 86,400,000 ms back, outside the window.
        msg.summary.date = msg.uid == 1 ? now - 4 * 86'400'000LL : now - 100'000 + msg.uid * 1000;
        ok(store::upsert_message(*engine->store, msg));
    }
    // The third newest cannot be downloaded.
    auto ghost = m[0];
    ghost.uid = 999;
    ghost.summary.id = message_id_for(kFolder, 999);
    // 12,500 lies between uid 12 at 12,000 and uid 13 at 13,000, which makes the order 14, 13,
    // ghost, 12.
    ghost.summary.date = now - 100'000 + 12'500;
    ok(store::upsert_message(*engine->store, ghost));

    auto session = direct_session();
    // The prefetch works on the session it is given and opens none. It takes 14 and 13, fails at
    // the ghost and stops there, so uid 12 stays without a body. The same session serves the
    // second call.
    run(prefetch_recent_bodies(engine, session, "acc", "INBOX"));
    EXPECT_TRUE(logged("预取正文 2 封"));
    for (std::uint32_t uid = 1; uid <= 14; ++uid)
        EXPECT_EQ(has_body(loaded(message_id_for(kFolder, uid))), uid >= 13) << uid;

    // With the ghost gone the next call takes uids 12 down to 3, ten messages. The two already
    // stored do not use up the count; uid 2 is in the window but comes eleventh, and uid 1 is too
    // old.
    ok(store::delete_message_row(*engine->store, {ghost.summary.id}));
    run(prefetch_recent_bodies(engine, session, "acc", "INBOX"));
    EXPECT_TRUE(logged("预取正文 10 封"));
    for (std::uint32_t uid = 1; uid <= 14; ++uid)
        EXPECT_EQ(has_body(loaded(message_id_for(kFolder, uid))), uid >= 3) << uid;
    run(imap::imap_logout(std::move(session)));
}

TEST_F(BodiesTest, BackgroundFillStopsAfterThreeFailuresAndRemembersThem) {
    // No message without a body: no task, no connection.
    EXPECT_FALSE(run(start_body_fill(engine, "acc")));
    EXPECT_EQ(proxy.accepted(), 0);

    auto m = deliver({plain_message("f1", "one"), plain_message("f2", "two")});
    std::vector<std::string> ghosts;
    for (std::uint32_t uid : {901u, 902u, 903u}) {
        auto g = m[0];
        g.uid = uid;
        g.summary.id = message_id_for(kFolder, uid);
        // A date far in the future puts the ghosts ahead of the real messages, so the fill meets
        // three failures in a row before it reaches a body it could fetch.
        g.summary.date = 4'000'000'000'000 + uid;  // newer than the real ones
        ok(store::upsert_message(*engine->store, g));
        ghosts.push_back(g.summary.id);
    }
    auto wait_fill_end = [&] {
        // The account stays registered while its fill runs, so its absence marks the end. The wait
        // is limited to 1000 * 10 ms, or 10 seconds.
        for (int i = 0; i < 1000 && BodyFillAccounts::process_wide().contains("acc"); ++i)
            std::this_thread::sleep_for(10ms);
        return !BodyFillAccounts::process_wide().contains("acc");
    };

    // The stall keeps the first fill running until the second call has been refused; without it
    // the first might already be over.
    proxy.stall(true);
    EXPECT_TRUE(run(start_body_fill(engine, "acc")));
    EXPECT_FALSE(run(start_body_fill(engine, "acc")));  // one fill per account
    proxy.stall(false);
    ASSERT_TRUE(wait_fill_end());
    // The failures are kept for the process and not in the row, so they are read from the shared
    // set.
    auto failed = store::BodyFetchFailures::process_wide().snapshot();
    for (const auto& g : ghosts) EXPECT_TRUE(failed.contains(g)) << g;
    // The run stopped before the real messages.
    EXPECT_FALSE(has_body(loaded(m[0].summary.id)));
    EXPECT_FALSE(has_body(loaded(m[1].summary.id)));

    // The next run leaves the failed ones out and downloads the others.
    EXPECT_TRUE(run(start_body_fill(engine, "acc")));
    ASSERT_TRUE(wait_fill_end());
    EXPECT_TRUE(has_body(loaded(m[0].summary.id)));
    EXPECT_TRUE(has_body(loaded(m[1].summary.id)));
    EXPECT_TRUE(logged("[acc] 后台补下正文 2 封"));
    // The three ghosts still have no body, but they are remembered as failed and no longer count
    // as work. Without that memory each new fill would spend its three failures on them and never
    // get to the others.
    EXPECT_FALSE(run(start_body_fill(engine, "acc")));
}

}  // namespace
}  // namespace mail_core::engine::testing
