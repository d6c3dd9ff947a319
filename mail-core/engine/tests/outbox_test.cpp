// Sending from the outbox through the fixture's SMTP server into Dovecot: the
// undo delay and scheduled sends on the engine's clock, cancel, refusal and
// retry, the envelope (Bcc only there), the Sent copy by APPEND or by local
// placeholder and its reconciliation, the answered mark of a reply, contacts,
// the draft's removal, the wake-ups, and which attachment files may go out;
// without the fixture: SMTP calls held by silent servers, and a placeholder
// whose row cannot be deleted.
#include "engine/drafts/outbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "engine/accounts/accounts.h"
#include "engine/core/remote_queue.h"
#include "engine/core/startup.h"
#include "engine/core/store_fetched.h"
#include "engine/drafts/local_drafts.h"
#include "engine/drafts/sending.h"
#include "engine/drafts/sent_copy.h"
#include "engine_fixture.h"
#include "fixture/mail_server.h"
#include "fixture/silent_listener.h"
#include "fixture/test_ca.h"
#include "imap/commands.h"
#include "imap/fetch.h"
#include "imap/tests/test_support.h"
#include "mime/parse.h"
#include "model/uuid.h"
#include "net/server_calls.h"
#include "runtime/clock.h"
#include "smtp/transport.h"
#include "store/contacts.h"
#include "store/outbox.h"

using namespace mail_core;
using namespace mail_core::engine;
using namespace mail_core::engine::testing;
using orvanta::testing::MailServer;
using orvanta::testing::SmtpRejection;
namespace fs = std::filesystem;

namespace {

const std::string kAlice = "alice@example.test";
const std::string kBob = "bob@example.test";
const std::string kCarol = "carol@example.test";

// Wake-ups each account's loop has taken so far.
struct WakeCounts {
    std::mutex mutex;
    std::map<std::string, int> counts;
    int of(const std::string& id) {
        std::lock_guard lock(mutex);
        return counts[id];
    }
};

class OutboxTest : public EngineTest {
  protected:
    static void SetUpTestSuite() {
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(v);
        orvanta::testing::MailServerOptions o;
        o.users = {{kAlice, "alice-pw", "alice-token"},
                   {kBob, "bob-pw", "bob-token"},
                   {kCarol, "carol-pw", "carol-token"}};
        server_ = new MailServer(o);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void TearDown() override {
        server_->smtp_accept_all();
        EngineTest::TearDown();
    }

    // The real sender, Sent copy and remote worker; account loops that only
    // count their wake-ups.
    std::shared_ptr<Engine> open_sending(model::Account a) {
        auto o = options();
        o.hooks.remote_worker = nullptr;
        o.hooks.account_loop = [w = wakes](std::shared_ptr<Engine> engine,
                                           std::string id) -> runtime::awaitable<void> {
            auto wakeup = account_wakeup(*engine, id);
            for (;;) {
                co_await wakeup.wait();
                std::lock_guard lock(w->mutex);
                ++w->counts[id];
            }
        };
        o.trust = net::TrustAnchors{orvanta::testing::TestCa::get().ca_pem};
        o.timings.imap = imap::testing::fast_timings(10s);
        o.timings.smtp_step = 10s;
        o.timings.sent_rewake_first = 30ms;
        o.timings.sent_rewake_second = 30ms;
        auto engine = open_or_die(std::move(o));
        ok(store::upsert_account(*engine->store, a));
        ok(secrets->set_password(a.id, "alice-pw"));
        return engine;
    }

    // Alice's account on the fixture: a domain and host that file no sent mail.
    static model::Account alice(std::string email = kAlice) {
        auto a = account("a1");
        a.email = std::move(email);
        a.display_name = "Alice";
        a.username = kAlice;
        a.imap = {"localhost", server_->imaps_port(), model::Security::tls};
        a.smtp = {"localhost", server_->smtps_port(), model::Security::tls};
        return a;
    }

    static model::Draft mail(std::string subject) {
        model::Draft d;
        d.account_id = "a1";
        d.to = {{"Bob", kBob}};
        d.subject = std::move(subject);
        d.html = "<p>Hello <b>Bob</b></p>";
        d.text = "Hello Bob";
        return d;
    }

    model::OutboxItem queue(Engine& engine, const model::Draft& d, std::int64_t send_at,
                            std::string id) {
        model::OutboxItem item;
        item.id = std::move(id);
        item.draft = d;
        item.send_at = send_at;
        ok(store::upsert_outbox_item(*engine.store, d.account_id, item));
        return item;
    }

    std::vector<model::OutboxStatus> statuses(const std::string& id) {
        std::vector<model::OutboxStatus> out;
        for (const auto& e : sink->of<EngineEvent::Outbox>())
            if (e.item.id == id) out.push_back(e.item.status);
        return out;
    }

    bool reached(const std::string& id, model::OutboxStatus status) {
        return sink->wait_until([&](const std::vector<EngineEvent>& events) {
            for (const auto& e : events) {
                const auto* o = std::get_if<EngineEvent::Outbox>(&e.value);
                if (o && o->item.id == id && o->item.status == status) return true;
            }
            return false;
        });
    }

    // The transaction the SMTP server took for the message with `subject`.
    static std::optional<orvanta::testing::SmtpMessage> received(const std::string& subject) {
        for (const auto& m : server_->smtp_received())
            if (m.data.find("Subject: " + subject + "\r\n") != std::string::npos) return m;
        return std::nullopt;
    }

    static std::string message_id_of(const std::string& data) {
        std::smatch m;
        std::regex re("Message-ID: <([^>]+)>", std::regex::icase);
        return std::regex_search(data, m, re) ? m[1].str() : std::string();
    }

    // The messages of `user`'s mailbox with this Message-ID, as doveadm prints
    // their text.
    static std::string server_text(const std::string& user, const std::string& mailbox,
                                   const std::string& mid) {
        try {
            return server_->doveadm(
                {"fetch", "-u", user, "text", "mailbox", mailbox, "header", "Message-ID", mid});
        } catch (const std::exception&) {
            return {};
        }
    }

    // "name|type|content" of each attachment of a message.
    static std::vector<std::string> attachments_of(const std::string& raw) {
        std::vector<std::string> out;
        for (const auto& a : mime::parse_message(raw).attachments)
            out.push_back(a.filename + "|" + a.mime_type + "|" + a.content);
        return out;
    }

    static bool wait_for(const std::function<bool()>& pred) {
        for (int i = 0; i < 1000; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return pred();
    }

    imap::ImapSession direct() {
        auto r = runtime.block_on(imap::imap_connect_with_password(
            {"localhost", server_->imaps_port(), model::Security::tls}, kAlice, "alice-pw",
            imap::testing::test_options(10s)));
        if (!r) throw std::runtime_error(r.error().text);
        return std::move(*r);
    }

    std::shared_ptr<WakeCounts> wakes = std::make_shared<WakeCounts>();
    static MailServer* server_;
};

MailServer* OutboxTest::server_ = nullptr;

TEST(SendingRules, MimeTypeByLastExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Report.PDF", "application/pdf"},
        {"a.tar.gz", "application/octet-stream"},
        {"pdf", "application/pdf"},
        {"photo.JpEg", "image/jpeg"},
        {"page.htm", "text/html"},
        {"sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"noext", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(attachment_mime_type(name), type) << name;
}

TEST(SendingRules, ProvidersThatFileSentMail) {
    auto with = [](std::string host, std::string email) {
        model::Account a;
        a.imap.host = std::move(host);
        a.email = std::move(email);
        return provider_keeps_sent_copy(a);
    };
    EXPECT_TRUE(with("imap.gmail.com", "me@company.example"));
    EXPECT_TRUE(with("IMAP.GMAIL.COM", "me@company.example"));
    EXPECT_TRUE(with("imap.exmail.qq.com", "me@company.example"));
    EXPECT_TRUE(with("smtp.188.com", "me@company.example"));
    EXPECT_TRUE(with("mail.company.example", "me@QQ.COM"));
    EXPECT_TRUE(with("mail.company.example", "a@b@googlemail.com"));
    EXPECT_TRUE(with("mail.company.example", "foxmail.com"));
    // Exact names only, never by suffix.
    EXPECT_FALSE(with("imap.qq.com.evil.example", "me@company.example"));
    EXPECT_FALSE(with("mail.company.example", "me@mail.163.com"));
    EXPECT_FALSE(with("mail.company.example", "me@company.example"));
}

TEST(SendingRules, PlaceholderUidIsStableAndAboveServerUids) {
    const auto a = placeholder_uid("one@orvanta.local");
    EXPECT_EQ(a, placeholder_uid("one@orvanta.local"));
    EXPECT_NE(a, placeholder_uid("two@orvanta.local"));
    for (const auto* id : {"", "x", "one@orvanta.local", "长@例子"})
        EXPECT_GE(placeholder_uid(id), model::kPlaceholderUidBase) << id;
}

// Undo delay on the worker: nothing goes before the send time; then the message
// reaches every envelope recipient, Bcc only in the envelope; the APPEND
// creates "Sent"; the draft row goes, To and Cc are counted, Bcc is not.
TEST_F(OutboxTest, SentAfterTheUndoDelayToEveryRecipientWithoutBccHeader) {
    auto engine = open_sending(alice());
    auto d = mail("After the delay");
    d.bcc = {{std::nullopt, kAlice}};
    d.cc = {{"Carol", kCarol}};
    d.id = "draft-1";
    ok(store::upsert_draft(*engine->store, "draft-1", "a1", d, std::nullopt, std::nullopt, 1));
    start_engine(engine);
    const auto before = server_->smtp_received().size();

    queue(*engine, d, clock->now_millis() + 5000, "o1");
    engine->outbox_notifier.notify();
    runtime.block_on(runtime::sleep_for(100ms));
    EXPECT_EQ(server_->smtp_received().size(), before);
    EXPECT_TRUE(statuses("o1").empty());

    clock->advance(5000);
    engine->outbox_notifier.notify();
    ASSERT_TRUE(reached("o1", model::OutboxStatus::sent))
        << sink->of<EngineEvent::Outbox>().back().item.error.value_or("");
    EXPECT_EQ(statuses("o1"),
              (std::vector{model::OutboxStatus::sending, model::OutboxStatus::sent}));
    EXPECT_FALSE(store::load_outbox_item(*engine->store, "o1").value().has_value());

    auto got = received("After the delay");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->auth_login, kAlice);
    EXPECT_EQ(got->mail_from, kAlice);
    EXPECT_EQ(got->rcpt_to, (std::vector<std::string>{kBob, kCarol, kAlice}));
    EXPECT_EQ(got->data.find("\r\nBcc:"), std::string::npos);
    EXPECT_NE(got->data.find("\r\nTo: Bob <bob@example.test>"), std::string::npos) << got->data;
    const auto mid = message_id_of(got->data);
    ASSERT_TRUE(mid.ends_with("@orvanta.local")) << mid;

    // Delivered over LMTP to every recipient's mailbox (To, Cc and Bcc), body
    // intact, with no Bcc header anywhere.
    for (const auto& who : {kBob, kCarol, kAlice}) {
        ASSERT_TRUE(wait_for([&] { return !server_text(who, "INBOX", mid).empty(); })) << who;
        EXPECT_NE(server_text(who, "INBOX", mid).find("Hello Bob"), std::string::npos) << who;
        EXPECT_EQ(server_text(who, "INBOX", mid).find("Bcc:"), std::string::npos) << who;
    }

    // The Sent copy is appended to a created "Sent"; with no Sent folder stored
    // there is no placeholder. The draft row goes and its folder is announced.
    ASSERT_TRUE(wait_for([&] { return !server_text(kAlice, "Sent", mid).empty(); }));
    ASSERT_TRUE(wait_for([&] { return !store::load_draft(*engine->store, "draft-1").value(); }));
    auto contacts = store::load_contacts(*engine->store, "", 10).value();
    std::set<std::string> counted;
    for (const auto& c : contacts) counted.insert(c.email);
    EXPECT_EQ(counted, (std::set<std::string>{kBob, kCarol}));
    EXPECT_TRUE(sink->of<EngineEvent::OpFailed>().empty());
}

// A scheduled item waits for its time; a cancelled one never goes; an item
// found "sending" at start-up is failed, never sent again.
TEST_F(OutboxTest, ScheduledCancelledAndInterruptedItems) {
    auto engine = open_sending(alice());
    const std::int64_t now = clock->now_millis();
    queue(*engine, mail("Scheduled"), now + 3'600'000, "later");
    queue(*engine, mail("Cancelled"), now + 5'000, "undone");
    auto interrupted = queue(*engine, mail("Interrupted"), now - 1, "crashed");
    interrupted.status = model::OutboxStatus::sending;
    ok(store::upsert_outbox_item(*engine->store, "a1", interrupted));
    start_engine(engine);

    auto after = store::load_outbox_item(*engine->store, "crashed").value();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, model::OutboxStatus::failed);
    EXPECT_EQ(after->error, std::string(store::kInterruptedSendError));

    EXPECT_TRUE(store::cancel_outbox_item(*engine->store, "undone").value());
    clock->advance(10'000);
    runtime.block_on(run_outbox_pass(engine));
    EXPECT_EQ(store::load_outbox_item(*engine->store, "later").value()->status,
              model::OutboxStatus::pending);

    clock->advance(3'600'000);
    engine->outbox_notifier.notify();
    ASSERT_TRUE(reached("later", model::OutboxStatus::sent));
    EXPECT_TRUE(received("Scheduled"));
    EXPECT_FALSE(received("Cancelled"));
    EXPECT_FALSE(received("Interrupted"));
    EXPECT_TRUE(statuses("undone").empty());
}

// A refusal fails the item with the server's answer; a retry sends it.
TEST_F(OutboxTest, RefusedThenRetried) {
    auto engine = open_sending(alice());
    queue(*engine, mail("Refused first"), clock->now_millis(), "r1");
    server_->smtp_reject(SmtpRejection{"rcpt", 550, "Mailbox unavailable"});
    runtime.block_on(run_outbox_pass(engine));
    auto failed = store::load_outbox_item(*engine->store, "r1").value();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, model::OutboxStatus::failed);
    ASSERT_TRUE(failed->error);
    EXPECT_TRUE(failed->error->starts_with("SMTP 错误：")) << *failed->error;
    EXPECT_NE(failed->error->find("Mailbox unavailable"), std::string::npos) << *failed->error;
    EXPECT_EQ(statuses("r1"),
              (std::vector{model::OutboxStatus::sending, model::OutboxStatus::failed}));
    EXPECT_EQ(sink->of<EngineEvent::Outbox>().back().item.error, failed->error);

    // A failed item is not picked up again by itself.
    runtime.block_on(run_outbox_pass(engine));
    EXPECT_EQ(statuses("r1").size(), 2u);

    server_->smtp_accept_all();
    ASSERT_TRUE(store::retry_outbox_item(*engine->store, *failed, clock->now_millis()).value());
    runtime.block_on(run_outbox_pass(engine));
    EXPECT_EQ(statuses("r1").back(), model::OutboxStatus::sent);
    EXPECT_TRUE(received("Refused first"));
    EXPECT_FALSE(sink->of<EngineEvent::Outbox>().back().item.error);
}

// With a Sent folder stored, the APPEND goes there and a placeholder shows the
// message; a server copy with the same Message-ID removes it at reconciliation,
// while another message with the same subject and date never does.
TEST_F(OutboxTest, AppendedCopyAndPlaceholderReconciledByMessageId) {
    auto engine = open_sending(alice());
    auto s = direct();
    (void)runtime.block_on(imap::create_mailbox(s, "Sent Items"));
    auto sent = folder("a1", "Sent Items", model::FolderRole::sent);
    ok(store::upsert_folder(*engine->store, sent));
    const std::string sent_id = sent.folder.id;

    // A message of the same subject already in the folder, sent a moment ago.
    auto other = message(sent_id, "a1", 40);
    other.summary.subject = "Same subject";
    other.summary.date =
        mail_core::runtime::system_clock().now_millis();  // the Date header is the real time
    other.extra.message_id_header = "someone-else@example.test";
    ok(store::upsert_message(*engine->store, other));

    auto d = mail("Same subject");
    d.text.reset();
    queue(*engine, d, clock->now_millis(), "p1");
    runtime.block_on(run_outbox_pass(engine));
    ASSERT_EQ(statuses("p1").back(), model::OutboxStatus::sent);
    const auto mid = message_id_of(received("Same subject")->data);
    ASSERT_TRUE(wait_for([&] { return !server_text(kAlice, "Sent Items", mid).empty(); }));

    // The placeholder, announced with the Sent folder.
    const std::string pid = sent_id + "|" + std::to_string(placeholder_uid(mid));
    ASSERT_TRUE(
        wait_for([&] { return store::load_message(*engine->store, pid).value().has_value(); }));
    auto p = *store::load_message(*engine->store, pid).value();
    EXPECT_GE(p.uid, model::kPlaceholderUidBase);
    EXPECT_EQ(p.summary.subject, "Same subject");
    EXPECT_EQ(p.summary.from.email, kAlice);
    EXPECT_TRUE(p.summary.seen);
    EXPECT_EQ(p.summary.snippet, "Hello Bob");
    EXPECT_EQ(p.extra.message_id_header, mid);
    EXPECT_TRUE(sink->wait_until([&](const std::vector<EngineEvent>& events) {
        for (const auto& e : events) {
            const auto* c = std::get_if<EngineEvent::Changed>(&e.value);
            if (c && c->folder_ids == std::vector{sent_id}) return true;
        }
        return false;
    }));

    // The unrelated message matches by subject and date, yet neither kept the
    // placeholder from being written nor removes it.
    EXPECT_TRUE(
        store::sent_copy_exists(*engine->store, sent_id, "Same subject", p.summary.date).value());
    reconcile_sent_placeholders(*engine, sent_id);
    EXPECT_TRUE(store::load_message(*engine->store, pid).value());

    // The synchronised server copy does, with its attachment folder.
    auto copy = message(sent_id, "a1", 41);
    copy.summary.subject = "Same subject";
    copy.extra.message_id_header = mid;
    ok(store::upsert_message(*engine->store, copy));
    ASSERT_TRUE(fs::exists(message_attachment_dir(*engine, pid).value()));
    reconcile_sent_placeholders(*engine, sent_id);
    EXPECT_FALSE(store::load_message(*engine->store, pid).value());
    EXPECT_FALSE(fs::exists(message_attachment_dir(*engine, pid).value()));
    EXPECT_TRUE(store::load_message(*engine->store, copy.summary.id).value());

    // A copy already stored suppresses the placeholder of a later send.
    write_sent_placeholder(*engine, alice(), d, received("Same subject")->data);
    EXPECT_FALSE(store::load_message(*engine->store, pid).value());
    runtime.block_on(imap::imap_logout(std::move(s)));
}

// A provider that files sent mail itself: no APPEND, a placeholder at once and
// three wake-ups.
TEST_F(OutboxTest, ProviderCopyGetsPlaceholderAndThreeWakeups) {
    auto engine = open_sending(alice("alice@GMAIL.com"));
    auto sent = folder("a1", "Sent", model::FolderRole::sent);
    ok(store::upsert_folder(*engine->store, sent));
    start_engine(engine);
    queue(*engine, mail("Filed by provider"), clock->now_millis(), "g1");
    // The started engine's own outbox worker may claim the item first.
    runtime.block_on(run_outbox_pass(engine));
    ASSERT_TRUE(wait_for([&] {
        auto s = statuses("g1");
        return !s.empty() && s.back() == model::OutboxStatus::sent;
    }));
    const auto mid = message_id_of(received("Filed by provider")->data);
    const std::string pid = sent.folder.id + "|" + std::to_string(placeholder_uid(mid));
    ASSERT_TRUE(wait_for([&] { return wakes->of("a1") >= 3; }));
    EXPECT_TRUE(store::load_message(*engine->store, pid).value());
    EXPECT_TRUE(server_text(kAlice, "Sent", mid).empty());
}

// A refused APPEND is reported, leaves no placeholder, and the rest of the
// follow-up still runs.
TEST_F(OutboxTest, FailedAppendIsReportedWithoutPlaceholder) {
    auto engine = open_sending(alice());
    auto missing = folder("a1", "Missing Sent", model::FolderRole::sent);
    ok(store::upsert_folder(*engine->store, missing));
    auto d = mail("Append refused");
    d.id = "draft-2";
    ok(store::upsert_draft(*engine->store, "draft-2", "a1", d, std::nullopt, std::nullopt, 1));
    queue(*engine, d, clock->now_millis(), "f1");
    runtime.block_on(run_outbox_pass(engine));
    ASSERT_EQ(statuses("f1").back(), model::OutboxStatus::sent);
    ASSERT_TRUE(wait_for([&] { return !sink->of<EngineEvent::OpFailed>().empty(); }));
    const auto text = sink->of<EngineEvent::OpFailed>().front().message;
    EXPECT_TRUE(text.starts_with("邮件已发出，但保存到「已发送」失败：IMAP 错误：")) << text;
    EXPECT_TRUE(text.ends_with("。请到「已发送」确认")) << text;
    // The server's sentence ends with its own full stop, which goes.
    EXPECT_TRUE(text.ends_with(")。请到「已发送」确认")) << text;
    ASSERT_TRUE(wait_for([&] { return !store::load_draft(*engine->store, "draft-2").value(); }));
    const auto mid = message_id_of(received("Append refused")->data);
    const std::string pid = missing.folder.id + "|" + std::to_string(placeholder_uid(mid));
    EXPECT_FALSE(store::load_message(*engine->store, pid).value());
}

// When the engine is shutting down, the Sent-copy step cannot start: the message
// is still sent, the missing copy is reported, and what needs no server is
// done, so the sent draft does not stay in Drafts to be sent again.
TEST_F(OutboxTest, SentCopyThatCannotStartIsReported) {
    auto engine = open_sending(alice());
    auto inbox = folder("a1", "INBOX", model::FolderRole::inbox);
    ok(store::upsert_folder(*engine->store, inbox));
    auto original = message(inbox.folder.id, "a1", 9);
    ok(store::upsert_message(*engine->store, original));
    auto d = mail("During shutdown");
    d.id = "draft-shutdown";
    d.reply_to_message_id = original.summary.id;
    ok(store::upsert_draft(*engine->store, *d.id, "a1", d, std::nullopt, std::nullopt, 1));

    ASSERT_TRUE(engine->tasks.shutdown(1s));
    auto sent = runtime.block_on(send_outbox_item(engine, d));
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_TRUE(received("During shutdown"));
    auto failed = sink->of<EngineEvent::OpFailed>();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.front().message,
              "邮件已发出，但保存到「已发送」失败：程序正在退出，草稿「During "
              "shutdown」已经发出。请到「已发送」确认");
    EXPECT_FALSE(store::load_draft(*engine->store, "draft-shutdown").value());
    EXPECT_TRUE(store::load_message(*engine->store, original.summary.id).value()->summary.answered);
    auto contacts = store::load_contacts(*engine->store, "", 10).value();
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts.front().email, kBob);
    // The server's answered mark finds no worker to carry it; nobody waits for
    // it for ever (bounded, so a fault fails rather than hangs).
    EXPECT_TRUE(
        runtime.block_on(runtime::with_timeout(10s, await_remote_queue_idle(*engine, "a1"))));
}

// A server that keeps the account's folders under "INBOX." refuses a
// top-level "Sent": with no Sent folder known, the copy goes to one made there.
TEST_F(OutboxTest, SentCopyGoesToASentMadeUnderTheInboxNamespace) {
    orvanta::testing::MailServerOptions o;
    o.users = {{kAlice, "alice-pw", "alice-token"}};
    o.smtp = false;
    o.inbox_namespace = true;
    static MailServer namespaced(o);
    auto a = alice();
    a.imap.port = namespaced.imaps_port();
    auto engine = open_sending(a);
    const std::string mid = "ns-" + model::new_uuid() + "@orvanta.local";
    const std::string raw =
        "From: Alice <alice@example.test>\r\nTo: Bob <bob@example.test>\r\n"
        "Subject: Filed under INBOX\r\nMessage-ID: <" +
        mid + ">\r\n\r\nHello Bob\r\n";
    runtime.block_on(
        save_sent_copy(engine, a, model::Password{"alice-pw"}, mail("Filed under INBOX"), raw));
    EXPECT_TRUE(sink->of<EngineEvent::OpFailed>().empty());
    EXPECT_NE(namespaced.doveadm({"fetch", "-u", kAlice, "text", "mailbox", "INBOX.Sent", "header",
                                  "Message-ID", mid}),
              "");
}

// A reply marks the original answered in the store and on the server.
TEST_F(OutboxTest, ReplyMarksTheOriginalAnswered) {
    auto engine = open_sending(alice());
    auto s = direct();
    const std::string original_mid = "original-" + model::new_uuid() + "@example.test";
    ok(runtime.block_on(imap::append_message(
        s, "INBOX", std::nullopt,
        "From: Bob <bob@example.test>\r\nTo: alice@example.test\r\nSubject: Question\r\n"
        "Message-ID: <" +
            original_mid + ">\r\n\r\nWhat now?\r\n")));
    auto status = runtime.block_on(imap::select_mailbox(s, "INBOX"));
    ASSERT_TRUE(status) << status.error();
    auto uids = runtime.block_on(imap::search_by_message_ids(s, {"<" + original_mid + ">"}));
    ASSERT_TRUE(uids && uids->size() == 1u);
    auto inbox = folder("a1", "INBOX", model::FolderRole::inbox);
    inbox.uidvalidity = status->uidvalidity;
    ok(store::upsert_folder(*engine->store, inbox));
    auto original = message(inbox.folder.id, "a1", *uids->begin());
    original.extra.message_id_header = original_mid;
    ok(store::upsert_message(*engine->store, original));

    auto d = mail("Re: Question");
    d.reply_to_message_id = original.summary.id;
    d.in_reply_to = "<" + original_mid + ">";
    queue(*engine, d, clock->now_millis(), "re1");
    runtime.block_on(run_outbox_pass(engine));
    ASSERT_EQ(statuses("re1").back(), model::OutboxStatus::sent);
    ASSERT_TRUE(wait_for([&] {
        auto m = store::load_message(*engine->store, original.summary.id).value();
        return m && m->summary.answered;
    }));
    EXPECT_TRUE(wait_for([&] {
        if (!runtime.block_on(imap::select_mailbox(s, "INBOX"))) return false;
        auto flags = runtime.block_on(imap::fetch_flags(s, {original.uid}));
        return flags && flags->size() == 1u && flags->front().second.answered;
    }));
    EXPECT_TRUE(sink->of<EngineEvent::OpFailed>().empty());
    runtime.block_on(imap::imap_logout(std::move(s)));
}

// When the server refuses the mark (here: the original's folder is gone there),
// the failure is dropped: the local mark stays and nothing is reported.
TEST_F(OutboxTest, RefusedAnsweredMarkKeepsTheLocalMarkSilently) {
    auto engine = open_sending(alice());
    auto gone = folder("a1", "Gone Folder", model::FolderRole::other);
    gone.uidvalidity = 1;
    ok(store::upsert_folder(*engine->store, gone));
    auto original = message(gone.folder.id, "a1", 7);
    ok(store::upsert_message(*engine->store, original));

    auto d = mail("Re: Gone");
    d.reply_to_message_id = original.summary.id;
    queue(*engine, d, clock->now_millis(), "re2");
    runtime.block_on(run_outbox_pass(engine));
    ASSERT_EQ(statuses("re2").back(), model::OutboxStatus::sent);
    ASSERT_TRUE(wait_for([&] {
        auto m = store::load_message(*engine->store, original.summary.id).value();
        return m && m->summary.answered;
    }));
    runtime.block_on(await_remote_queue_idle(*engine, "a1"));
    auto m = store::load_message(*engine->store, original.summary.id).value();
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->summary.answered);
    EXPECT_TRUE(sink->of<EngineEvent::OpFailed>().empty());
}

// A forward downloads the original first and carries its attachments, never
// its inline images.
TEST_F(OutboxTest, ForwardCarriesTheOriginalsAttachmentsButNotItsInlineImages) {
    auto engine = open_sending(alice());
    auto s = direct();
    const std::string original_mid = "fwd-" + model::new_uuid() + "@example.test";
    const std::string raw =
        "From: Bob <bob@example.test>\r\nTo: alice@example.test\r\nSubject: Papers\r\n"
        "Message-ID: <" +
        original_mid +
        ">\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
        "--outer\r\nContent-Type: multipart/related; boundary=\"inner\"\r\n\r\n"
        "--inner\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
        "<p>See <img src=\"cid:logo@x\"></p>\r\n"
        "--inner\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\n"
        "Content-Disposition: inline; filename=\"logo.png\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
        "--inner--\r\n"
        "--outer\r\nContent-Type: application/pdf; name=\"paper.pdf\"\r\n"
        "Content-Disposition: attachment; filename=\"paper.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQgcGFwZXI=\r\n"
        "--outer--\r\n";
    ok(runtime.block_on(imap::append_message(s, "INBOX", std::nullopt, raw)));
    auto status = runtime.block_on(imap::select_mailbox(s, "INBOX"));
    ASSERT_TRUE(status) << status.error();
    auto uids = runtime.block_on(imap::search_by_message_ids(s, {"<" + original_mid + ">"}));
    ASSERT_TRUE(uids && uids->size() == 1u);
    runtime.block_on(imap::imap_logout(std::move(s)));
    auto inbox = folder("a1", "INBOX", model::FolderRole::inbox);
    inbox.uidvalidity = status->uidvalidity;
    ok(store::upsert_folder(*engine->store, inbox));
    auto original = message(inbox.folder.id, "a1", *uids->begin());
    original.extra.message_id_header = original_mid;
    ok(store::upsert_message(*engine->store, original));  // no body, no files yet

    auto d = mail("Fwd: Papers");
    d.forward_attachments_from = original.summary.id;
    queue(*engine, d, clock->now_millis(), "fw1");
    runtime.block_on(run_outbox_pass(engine));
    ASSERT_EQ(statuses("fw1").back(), model::OutboxStatus::sent)
        << sink->of<EngineEvent::Outbox>().back().item.error.value_or("");
    EXPECT_EQ(attachments_of(received("Fwd: Papers")->data),
              (std::vector<std::string>{"paper.pdf|application/pdf|%PDF-1.4 paper"}));

    // A forward of a message that is gone fails the item.
    auto gone = mail("Fwd: Nothing");
    gone.forward_attachments_from = inbox.folder.id + "|999999";
    queue(*engine, gone, clock->now_millis(), "fw2");
    runtime.block_on(run_outbox_pass(engine));
    auto failed = store::load_outbox_item(*engine->store, "fw2").value();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, model::OutboxStatus::failed);
    EXPECT_EQ(failed->error, "邮件不存在或已删除");
}

// Attachments go out only from the data folders or as files the user chose;
// every other path fails the item with a text naming the attachment, and the
// item stays in the outbox.
TEST_F(OutboxTest, AttachmentsOnlyFromAllowedPlaces) {
    auto engine = open_sending(alice());
    const fs::path data = dir.path() / "data";
    auto write = [](const fs::path& p, const std::string& content) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    };
    const auto pasted = write(data / "pasted" / "clip.png", "pasted-bytes");
    const auto stored = write(data / "attachments" / "0123" / "0", "stored-bytes");
    const auto chosen = write(dir.path() / "mine" / "Report.PDF", "chosen-bytes");
    const auto secret = write(dir.path() / "secret" / "id_rsa", "secret-bytes");
    engine->outgoing_files.record_choice(chosen);
    fs::create_symlink(secret, data / "pasted" / "link.txt");
    fs::create_directories(data / "pasted" / "folder");

    auto d = mail("With attachments");
    d.attachments = {{pasted, "clip.png", 0}, {stored, "notes.txt", 0}, {chosen, "Report.PDF", 0}};
    queue(*engine, d, clock->now_millis(), "att-ok");
    runtime.block_on(run_outbox_pass(engine));
    ASSERT_EQ(statuses("att-ok").back(), model::OutboxStatus::sent)
        << sink->of<EngineEvent::Outbox>().back().item.error.value_or("");
    EXPECT_EQ(attachments_of(received("With attachments")->data),
              (std::vector<std::string>{"clip.png|image/png|pasted-bytes",
                                        "notes.txt|text/plain|stored-bytes",
                                        "Report.PDF|application/pdf|chosen-bytes"}));

    const std::vector<std::pair<std::string, std::string>> refused = {
        {secret, "not chosen"},
        {(data / "pasted" / "link.txt").string(), "symbolic link"},
        {(data / "pasted" / "folder").string(), "folder"},
        {(data / "pasted" / ".." / ".." / "secret" / "id_rsa").string(), "dot-dot"},
        {"pasted/clip.png", "relative"},
        {"/dev/zero", "device"},
        {(data / "pasted" / "deleted.png").string(), "missing"},
    };
    int n = 0;
    for (const auto& [path, why] : refused) {
        const std::string id = "att-bad-" + std::to_string(n++);
        auto bad = mail("Refused " + why);
        bad.attachments = {{path, "file " + why, 0}};
        queue(*engine, bad, clock->now_millis(), id);
        runtime.block_on(run_outbox_pass(engine));
        auto item = store::load_outbox_item(*engine->store, id).value();
        ASSERT_TRUE(item) << why;
        EXPECT_EQ(item->status, model::OutboxStatus::failed) << why;
        EXPECT_TRUE(item->error && item->error->starts_with("读取附件失败 file " + why + "："))
            << why << ": " << item->error.value_or("");
        EXPECT_FALSE(received("Refused " + why)) << why;
    }
}

// Sends and login checks to SMTP servers that never answer, without the fixture's
// servers: each call holds a thread for its whole time limit, on the pool of
// server calls. A command's store call answers while all of them wait.
class SilentSmtpTest : public EngineTest {};

TEST_F(SilentSmtpTest, HeldSendsAndLoginChecksDelayNoStoreCall) {
    orvanta::testing::SilentListener silent;
    auto o = options();
    o.timings.smtp_step = 120s;  // never reached: the listener lets go first
    auto engine = open_or_die(std::move(o));
    auto a = account("a1");
    a.smtp = {"127.0.0.1", silent.port(), model::Security::none};
    ok(store::upsert_account(*engine->store, a));
    ok(secrets->set_password(a.id, "pw"));

    // More calls than either pool has threads: all of them could hold the
    // blocking pool if they ran there.
    const std::size_t calls = runtime::Runtime::kDefaultBlockingThreads + net::ServerCalls::threads;
    std::atomic<std::size_t> finished = 0;
    auto call = [](std::shared_ptr<Engine> engine, model::Account account, bool send,
                   std::atomic<std::size_t>& finished) -> runtime::awaitable<Result<void>> {
        Result<void> r;
        if (send) {
            r = co_await send_outbox_item(engine, draft(account.id));
        } else {
            r = co_await smtp::test_smtp_login(account.smtp, account.username, "pw",
                                               server_check_options(*engine).smtp);
        }
        ++finished;
        co_return r;
    };
    std::vector<std::future<Result<void>>> held;
    for (std::size_t i = 0; i < calls; ++i)
        held.push_back(boost::asio::co_spawn(boost::asio::make_strand(runtime.io()),
                                             call(engine, a, i % 2 == 0, finished),
                                             boost::asio::use_future));
    ASSERT_GE(silent.wait_for(net::ServerCalls::threads), net::ServerCalls::threads);

    auto listed = runtime.block_on(list_accounts(engine));
    ok(listed);
    EXPECT_EQ(listed->size(), 1u);
    EXPECT_EQ(finished.load(), 0u);
    // The calls beyond the pool's threads queue there.
    EXPECT_EQ(silent.wait_for(0), net::ServerCalls::threads);

    silent.stop();
    for (auto& h : held) EXPECT_FALSE(h.get());
}

// A placeholder whose server copy has arrived but whose row cannot be deleted
// stays whole, attachment files included, for the next reconciliation.
class PlaceholderTest : public EngineTest {};

TEST_F(PlaceholderTest, PlaceholderThatCannotBeDeletedKeepsItsAttachments) {
    auto engine = open_or_die();
    ok(store::upsert_account(*engine->store, account("a1")));
    auto sent = folder("a1", "Sent", model::FolderRole::sent);
    ok(store::upsert_folder(*engine->store, sent));
    const std::string mid = "sent-1@orvanta.local";
    auto placeholder = message(sent.folder.id, "a1", placeholder_uid(mid));
    placeholder.extra.message_id_header = mid;
    ok(store::upsert_message(*engine->store, placeholder));
    const auto files = message_attachment_dir(*engine, placeholder.summary.id).value();
    fs::create_directories(files);
    std::ofstream(files / "0") << "attachment";
    auto copy = message(sent.folder.id, "a1", 7);
    copy.extra.message_id_header = mid;
    ok(store::upsert_message(*engine->store, copy));

    store::testing::store_exec(*engine->store,
                               "CREATE TEMP TRIGGER keep_rows BEFORE DELETE ON messages "
                               "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    reconcile_sent_placeholders(*engine, sent.folder.id);
    EXPECT_TRUE(store::load_message(*engine->store, placeholder.summary.id).value());
    EXPECT_TRUE(fs::exists(files / "0"));

    store::testing::store_exec(*engine->store, "DROP TRIGGER temp.keep_rows");
    reconcile_sent_placeholders(*engine, sent.folder.id);
    EXPECT_FALSE(store::load_message(*engine->store, placeholder.summary.id).value());
    EXPECT_FALSE(fs::exists(files));
    EXPECT_TRUE(store::load_message(*engine->store, copy.summary.id).value());
}

}  // namespace
