// What the window tests share: the one mail server of the test program, letters
// and the seeded account of its Dovecot user, and the driver of the probe's main
// window.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "credentials/file_secret_store.h"
#include "desktop_session.h"
#include "fixture/mail_server.h"
#include "fixture/temp_dir.h"
#include "store/accounts.h"
#include "store/store.h"

namespace orvanta::shell::testing {

// The mail server every window suite of this test program shares, started by the
// first suite that asks for it and stopped after the last case. A suite empties
// Alice's mailbox before it delivers its own letters.
class SharedMailServer : public ::testing::Environment {
  public:
    static orvanta::testing::MailServer& get() {
        if (!server()) server() = std::make_unique<orvanta::testing::MailServer>();
        return *server();
    }
    // The server with Alice's mailbox emptied.
    static orvanta::testing::MailServer& fresh() {
        auto& s = get();
        s.reset_mail("alice@example.test");
        return s;
    }
    void TearDown() override { server().reset(); }

  private:
    static std::unique_ptr<orvanta::testing::MailServer>& server() {
        static std::unique_ptr<orvanta::testing::MailServer> instance;
        return instance;
    }
};
inline ::testing::Environment* const kSharedMailServer =
    ::testing::AddGlobalTestEnvironment(new SharedMailServer);

// Polls `ready` until it is true or `limit` passed.
inline bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ready();
}

// Whether the program's log gets a line with `text` within `limit`.
inline bool log_gets(const DesktopSession& session, const std::string& text,
                     std::chrono::milliseconds limit) {
    return eventually(
        [&] {
            return orvanta::testing::read_file(session.log_file()).find(text) != std::string::npos;
        },
        limit);
}

inline std::string rfc2822_now() {
    char buf[64];
    time_t now = ::time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return buf;
}

inline std::string letter(const std::string& from, const std::string& subject,
                          const std::string& id, const std::string& topic = "") {
    return "From: " + from + "\nTo: Alice <alice@example.test>\nSubject: " + subject +
           "\nDate: " + rfc2822_now() + "\nMessage-ID: <" + id +
           "@desktop.test>\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n" +
           "Hello Alice,\n\nthis is about " + (topic.empty() ? subject : topic) + ".\n";
}

// Alice's account in a new data directory, with her password in secrets.json.
inline void seed_account(const std::filesystem::path& data,
                         const orvanta::testing::MailServer& server) {
    std::filesystem::create_directories(data);
    auto st = mail_core::store::open_store(data);
    ASSERT_TRUE(st) << st.error();
    mail_core::model::Account a;
    a.id = "alice-account";
    a.email = "alice@example.test";
    a.display_name = "Alice";
    a.color = "#0090ff";
    a.imap = {"127.0.0.1", server.imap_port(), mail_core::model::Security::none};
    a.smtp = {"127.0.0.1", server.smtp_plain_port(), mail_core::model::Security::none};
    a.username = a.email;
    a.status = mail_core::model::AccountStatus::syncing;
    ASSERT_TRUE(mail_core::store::upsert_account(**st, a));
    auto secrets = mail_core::credentials::open_file_secret_store(data);
    ASSERT_TRUE(secrets);
    ASSERT_TRUE((*secrets)->set_password(a.id, "alice-pw"));
}

class Window {
  public:
    Window(Program& app, const DesktopLimits& limits) : app_(app), limits_(limits) {}

    Json eval(const std::string& js) {
        return app_.request(Json{{"op", "eval"}, {"js", js}}, limits_.answer);
    }
    Json value(const std::string& js) {
        auto r = eval(js);
        EXPECT_TRUE(r.value("ok", false)) << js << "\n" << r.dump();
        return r.value("value", Json());
    }
    Json op(const std::string& name, Json fields = Json::object()) {
        fields["op"] = name;
        return app_.request(fields, limits_.answer);
    }
    // Polls `js` (an expression) until it is true.
    bool wait_for(const std::string& js, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto r = eval("return !!(" + js + ");");
            if (r.value("value", Json(false)) == Json(true)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    void snapshot(const std::string& name) {
        std::filesystem::create_directories(ORVANTA_DESKTOP_SHOTS);
        auto r = op("snapshot", Json{{"path", std::string(ORVANTA_DESKTOP_SHOTS) + "/" + name}});
        EXPECT_TRUE(r.value("ok", false)) << r.dump();
    }

  private:
    Program& app_;
    const DesktopLimits& limits_;
};

// The base of a suite whose cases share one program: the suite's
// SetUpTestSuite starts it into `running_` (a record with `app`, `w`, `session`
// and `limits`), and each case first checks that it still runs.
template <class Running>
class ProgramSuite : public ::testing::Test {
  protected:
    static void TearDownTestSuite() { running_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(running_ &&
                    running_->app->wait_exit(std::chrono::milliseconds(0)) == std::nullopt)
            << "the program is not running";
    }

    Running& r() { return *running_; }
    Window& w() { return *running_->w; }
    const DesktopSession& session() { return *running_->session; }
    const DesktopLimits& limits() { return running_->limits; }

    static inline std::unique_ptr<Running> running_;
};

inline std::string page_has_text(const std::string& text) {
    return "document.body && document.body.innerText.includes(" + Json(text).dump() + ")";
}

}  // namespace orvanta::shell::testing
