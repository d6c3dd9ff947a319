// Shared pieces of the tests that add accounts: an engine trusting the test CA
// next to the fixture's Dovecot and SMTP server, the server settings that reach
// them, a store that refuses new account rows, and a capture of every log line.
#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <sstream>
#include <string_view>

#include "engine/accounts/accounts.h"
#include "engine_fixture.h"
#include "fixture/mail_server.h"
#include "fixture/test_ca.h"
#include "runtime/log.h"
#include "store/sqlite.h"

namespace mail_core::engine::testing {

using orvanta::testing::MailServer;
using orvanta::testing::TestCa;

class AccountServerTest : public EngineTest {
  protected:
    static void SetUpTestSuite() {
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(v);
        server_ = new MailServer();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void TearDown() override {
        server_->smtp_accept_all();
        server_->smtp_offer_all_auth();
        EngineTest::TearDown();
    }

    // Test CA, short limits (no test waits for a real one).
    EngineOptions trusting_options() {
        auto o = options();
        o.trust = net::TrustAnchors{TestCa::get().ca_pem};
        o.timings.imap.connect = o.timings.imap.tls = o.timings.imap.greeting = 10s;
        o.timings.imap.login = o.timings.imap.capability = o.timings.imap.logout = 10s;
        o.timings.smtp_step = 10s;
        o.timings.google_request = 10s;
        return o;
    }
    std::shared_ptr<Engine> open_trusting() { return open_or_die(trusting_options()); }

    static std::string alice() { return server_->users()[0].login; }
    static std::string alice_password() { return server_->users()[0].password; }
    static std::string alice_token() { return server_->users()[0].oauth_token; }

    // The fixture's servers reached with `security` on "localhost".
    static model::ServerConfig imap_server(model::Security security) {
        return {"localhost",
                security == model::Security::tls ? server_->imaps_port() : server_->imap_port(),
                security};
    }
    static model::ServerConfig smtp_server(model::Security security) {
        std::uint16_t port = security == model::Security::tls        ? server_->smtps_port()
                             : security == model::Security::starttls ? server_->smtp_port()
                                                                     : server_->smtp_plain_port();
        return {"localhost", port, security};
    }

    // From now on every new account row is refused by the database (by a
    // temporary trigger: the store runs none of the file's own triggers).
    static void refuse_new_accounts(Engine& engine) {
        auto made = engine.store->with_connection([](store::sql::Connection& c) {
            return c.exec(
                "CREATE TEMP TRIGGER refuse_accounts BEFORE INSERT ON main.accounts "
                "BEGIN SELECT RAISE(ABORT, 'accounts refused by the test'); END;");
        });
        ASSERT_TRUE(made) << made.error();
    }

    static std::vector<model::Account> stored_accounts(Engine& engine) {
        auto accounts = store::load_accounts(*engine.store);
        EXPECT_TRUE(accounts) << accounts.error();
        return accounts ? *accounts : std::vector<model::Account>{};
    }

    static MailServer* server_;
};

inline MailServer* AccountServerTest::server_ = nullptr;

// Every log line of every target, at every level, while it lives.
class LogCapture {
  public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)) {
        sink_->set_level(spdlog::level::trace);
        log::set_sink(sink_);
        for (const char* target : {"mail_core::smtp", "mail_core::engine", "mail_core::imap",
                                   "mail_core::credentials", "orvanta_lib::commands"})
            log::logger(target)->set_level(spdlog::level::trace);
    }
    ~LogCapture() { log::set_sink(nullptr); }
    std::string text() {
        sink_->flush();
        return text_.str();
    }
    // How often `needle` stands in the log so far.
    std::size_t count(std::string_view needle) {
        const auto all = text();
        std::size_t n = 0;
        for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++n;
        return n;
    }

  private:
    std::ostringstream text_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// Every text the user or a log could see: the events (as their account and
// message fields) and the given texts; none may hold one of `secrets`.
inline void expect_no_secret(const std::vector<std::string>& texts,
                             const std::vector<EngineEvent>& events,
                             const std::vector<std::string>& secrets) {
    std::vector<std::string> all = texts;
    for (const auto& e : events) {
        if (const auto* o = std::get_if<EngineEvent::OAuth>(&e.value)) {
            all.push_back(o->message.value_or(""));
        } else if (const auto* a = std::get_if<EngineEvent::Accounts>(&e.value)) {
            for (const auto& account : a->accounts) {
                auto json = model::encode_account(account);
                all.push_back(json ? *json : json.error().text);
            }
        }
    }
    for (const auto& text : all) {
        for (const auto& secret : secrets) {
            ASSERT_FALSE(secret.empty());
            EXPECT_EQ(text.find(secret), std::string::npos) << "secret in: " << text;
        }
    }
}

}  // namespace mail_core::engine::testing
