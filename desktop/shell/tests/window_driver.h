// What the window tests share: letters and the seeded account of the fixture's
// Dovecot user, and the driver of the probe's main window.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <thread>

#include "credentials/file_secret_store.h"
#include "desktop_session.h"
#include "fixture/mail_server.h"
#include "store/accounts.h"
#include "store/store.h"

namespace orvanta::shell::testing {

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

inline std::string page_has_text(const std::string& text) {
    return "document.body && document.body.innerText.includes(" + Json(text).dump() + ")";
}

}  // namespace orvanta::shell::testing
