// Command tests against Dovecot: one mail server for the test binary, the
// account "a1" of its first user with a stored INBOX, and messages delivered to
// the server and stored as a sync would store them.
#pragma once

#include <sstream>

#include "commands_fixture.h"
#include "fixture/mail_server.h"
#include "fixture/test_ca.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/message_store.h"
#include "store/settings.h"

namespace orvanta::commands::testing {

namespace et = mail_core::engine::testing;

inline const std::string kTestHtml =
    R"(<p>Hello</p><img src="https://images.example/a.png"><script>alert(1)</script>)";

class MailCommandsTest : public CommandsTest {
  protected:
    static orvanta::testing::MailServer& server() {
        static orvanta::testing::MailServer s([] {
            orvanta::testing::MailServerOptions o;
            o.smtp = false;
            return o;
        }());
        return s;
    }
    static const orvanta::testing::MailUser& alice() { return server().users().at(0); }

    void SetUp() override {
        auto o = options();
        o.trust = mail_core::net::TrustAnchors{orvanta::testing::TestCa::get().ca_pem};
        // The engine's own remote-operation worker, so changes reach the server.
        if (real_worker) o.hooks.remote_worker = nullptr;
        engine = open_or_die(std::move(o));
        app_state.manage(AppState{engine});
        auto a = et::account("a1");
        a.email = alice().login;
        a.username = alice().login;
        a.imap = {"127.0.0.1", server().imap_port(), mail_core::model::Security::starttls};
        et::ok(mail_core::store::upsert_account(*engine->store, a));
        et::ok(secrets->set_password("a1", alice().password));
        et::ok(mail_core::store::upsert_folder(
            *engine->store, et::folder("a1", "INBOX", mail_core::model::FolderRole::inbox)));
    }

    // Delivers a message with the Message-ID "<{tag}@example.test>" to alice's
    // INBOX and stores its row (id "m-{tag}") with its body, as a sync would.
    mail_core::model::StoredMessage deliver(const std::string& tag, bool seen = false,
                                            std::optional<std::string> html = kTestHtml) {
        const std::string raw = "From: Sender <sender@example.org>\r\nTo: " + alice().login +
                                "\r\nSubject: " + tag + "\r\nMessage-ID: <" + tag +
                                "@example.test>\r\n\r\nBody of " + tag + "\r\n";
        server().deliver(alice().login, raw);
        auto uid = server_uid("INBOX", tag);
        EXPECT_GT(uid, 0u);
        auto m = et::message("a1:INBOX", "a1", uid);
        m.summary.id = "m-" + tag;
        m.summary.thread_id = "a1|thread";
        m.summary.subject = tag;
        m.summary.seen = seen;
        m.summary.date = 1000 + uid;
        m.extra.message_id_header = tag + "@example.test";
        m.extra.text = "Body of " + tag;
        m.body_raw = std::move(html);
        et::ok(mail_core::store::upsert_message(*engine->store, m));
        return m;
    }

    // The UID of the message "<{tag}@example.test>" in `mailbox`; 0 when absent.
    std::uint32_t server_uid(const std::string& mailbox, const std::string& tag) {
        std::istringstream found(server().doveadm(
            {"search", "-u", alice().login, "mailbox", mailbox, "header", "Message-ID", tag}));
        std::string guid;
        std::uint32_t uid = 0;
        found >> guid >> uid;
        return uid;
    }

    // The server's flags of the message "<{tag}@example.test>" in `mailbox`.
    std::string server_flags(const std::string& mailbox, const std::string& tag) {
        return server().doveadm({"fetch", "-u", alice().login, "flags", "mailbox", mailbox,
                                 "header", "Message-ID", tag});
    }

    void settings(const std::string& json) {
        auto s = mail_core::model::decode_settings(json);
        ASSERT_TRUE(s) << s.error();
        et::ok(mail_core::store::save_settings(*engine->store, *s));
    }

    bool real_worker = false;
};

}  // namespace orvanta::commands::testing
