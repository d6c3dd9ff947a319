// Command tests against the fixture's Dovecot and SMTP server: an engine that
// trusts the test CA and runs the real remote-operation worker, alice's account
// "a1" on the implicit-TLS port, and helpers that put mail on the server and
// store its rows as a sync would.
#pragma once

#include <set>
#include <sstream>

#include "commands_fixture.h"
#include "engine/core/remote_queue.h"
#include "fixture/mail_server.h"
#include "fixture/test_ca.h"
#include "imap/commands.h"
#include "imap/fetch.h"
#include "imap/session.h"
#include "imap/tests/test_support.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/message_store.h"

namespace orvanta::commands::testing {

namespace model = mail_core::model;
namespace store = mail_core::store;
namespace et = mail_core::engine::testing;
using orvanta::testing::MailServer;

class MailCommandsTest : public CommandsTest {
  protected:
    // One server serves all tests of a suite, so mailboxes and messages made by one test are still
    // there for the next. Use distinct folder names and Message-IDs.
    static void SetUpTestSuite() { server_ = new MailServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Does not call the base SetUp: it opens the engine with the mail options itself and then
    // hands it to the app state, where the commands look for it.
    void SetUp() override {
        engine = open_or_die(mail_options());
        app_state.manage(AppState{engine});
    }
    // The SMTP server outlives the test, so refusals that a test set up are undone here before the
    // next one runs.
    void TearDown() override {
        server_->smtp_accept_all();
        CommandsTest::TearDown();
    }

    mail_core::engine::EngineOptions mail_options() {
        auto o = options();
        o.hooks.remote_worker = nullptr;  // the real worker
        // The server's certificate comes from the test CA, so without this anchor the engine's TLS
        // connections would fail verification.
        o.trust = mail_core::net::TrustAnchors{orvanta::testing::TestCa::get().ca_pem};
        o.timings.imap = mail_core::imap::testing::fast_timings(10s);
        o.timings.smtp_step = 10s;
        return o;
    }

    static const orvanta::testing::MailUser& alice() { return server_->users().at(0); }
    static model::ServerConfig imaps() {
        return {"127.0.0.1", server_->imaps_port(), model::Security::tls};
    }
    static model::ServerConfig smtps() {
        return {"localhost", server_->smtps_port(), model::Security::tls};
    }
    static std::string server_json(const model::ServerConfig& s) {
        return mail_core::model::json::to_json(s).dump();
    }

    // Alice's account "a1" with her password, as the store holds it.
    model::Account store_alice() {
        auto a = et::account("a1");
        a.email = alice().login;
        a.username = alice().login;
        a.imap = imaps();
        a.smtp = smtps();
        et::ok(store::upsert_account(*engine->store, a));
        // The password goes to the secret store under the account id and is not part of the
        // account row, so both writes are needed before the engine can log in.
        et::ok(secrets->set_password("a1", alice().password));
        return a;
    }

    // 99 marks a failed read, so that it cannot pass for an empty store.
    std::size_t stored_count() {
        auto accounts = store::load_accounts(*engine->store);
        return accounts ? accounts->size() : 99;
    }

    // A separate IMAP session beside the engine's own, for preparing and checking the server. It
    // throws on failure because there is no session to return, and the caller has to log it out.
    mail_core::imap::ImapSession direct() {
        auto r = runtime.block_on(mail_core::imap::imap_connect_with_password(
            imaps(), alice().login, alice().password, mail_core::imap::testing::test_options(10s)));
        if (!r) throw std::runtime_error(r.error().text);
        return std::move(*r);
    }

    static std::string raw(const std::string& mid, const std::string& from,
                           const std::string& subject) {
        // Lines end in CRLF, and the empty line after the Message-ID separates headers from body.
        // The mid is put between angle brackets, so pass it without them.
        return "From: " + from + "\r\nTo: " + alice().login + "\r\nSubject: " + subject +
               "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <" + mid +
               ">\r\n\r\nbody\r\n";
    }

    // One message on the server in `path` (created unless INBOX) and its stored
    // row, with the folder's UIDVALIDITY.
    model::StoredMessage seed(const std::string& path, model::FolderRole role,
                              const std::string& mid, const std::string& from,
                              const std::string& subject = "s") {
        auto s = direct();
        // The result is ignored because the mailbox may already exist from an earlier call; a real
        // failure shows at the append below.
        if (path != "INBOX") (void)runtime.block_on(mail_core::imap::create_mailbox(s, path));
        auto appended = runtime.block_on(
            mail_core::imap::append_message(s, path, std::nullopt, raw(mid, from, subject)));
        EXPECT_TRUE(appended) << appended.error();
        // IMAP searches the selected mailbox, so the select has to come before the search. It also
        // supplies the UIDVALIDITY stored further down.
        auto st = runtime.block_on(mail_core::imap::select_mailbox(s, path));
        EXPECT_TRUE(st) << st.error();
        auto uids =
            runtime.block_on(mail_core::imap::search_by_header(s, "Message-ID", "<" + mid + ">"));
        runtime.block_on(mail_core::imap::imap_logout(std::move(s)));
        // Exactly one hit is needed, because the row takes its uid from it. Seeding the same mid
        // twice in one mailbox fails here.
        EXPECT_TRUE(uids && uids->size() == 1);
        auto f = et::folder("a1", path, role);
        // A uid means something only together with its folder's UIDVALIDITY, so the stored folder
        // carries the value the server reported.
        f.uidvalidity = st->uidvalidity;
        et::ok(store::upsert_folder(*engine->store, f));
        auto m = et::message(f.folder.id, "a1", uids->at(0));
        // A predictable id lets tests name the message without keeping the returned row: mid "x1"
        // is stored as "m-x1".
        m.summary.id = "m-" + mid;
        m.summary.from = {std::nullopt, from};
        m.summary.subject = subject;
        m.summary.seen = false;
        m.extra.message_id_header = "<" + mid + ">";
        et::ok(store::upsert_message(*engine->store, m));
        return m;
    }

    // How many messages with that Message-ID `path` holds on the server.
    std::size_t on_server(const std::string& path, const std::string& mid) {
        auto s = direct();
        std::size_t n = 0;
        // A mailbox that cannot be selected counts as holding 0 messages, and so does a failed
        // search.
        if (runtime.block_on(mail_core::imap::select_mailbox(s, path))) {
            auto r = runtime.block_on(
                mail_core::imap::search_by_header(s, "Message-ID", "<" + mid + ">"));
            n = r ? r->size() : 0;
        }
        runtime.block_on(mail_core::imap::imap_logout(std::move(s)));
        return n;
    }

    // Commands answer before the worker has finished with the server, so call this before checking
    // server state.
    void idle() { runtime.block_on(mail_core::engine::await_remote_queue_idle(*engine, "a1")); }

    static MailServer* server_;
};

// inline allows the definition to stay in the header when several test files include it; without
// it each would define the member and linking would fail.
inline MailServer* MailCommandsTest::server_ = nullptr;

}  // namespace orvanta::commands::testing
