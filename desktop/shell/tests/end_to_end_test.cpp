// The whole program as a user meets it: an empty data folder, the account added
// through the wizard against the fixture's Dovecot and SMTP server, the inbox
// filling, a message opened and answered with the keyboard, another archived,
// then the command-line grant and link set from the interface. Screenshots at
// each step. One program start serves the suite's cases, which follow the
// user's way in order; a case that needs the account adds it when no earlier
// one did.
#include <gtest/gtest.h>

#include <memory>

#include "desktop_session.h"
#include "fixture/mail_server.h"
#include "fixture/temp_dir.h"
#include "window_driver.h"

namespace orvanta::shell::testing {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::MailServer;
using orvanta::testing::TempDir;

std::string call(const std::string& command, const Json& args = Json::object()) {
    return "await window.__orvantaIpc.post(JSON.stringify({cmd: " + Json(command).dump() +
           ", args: JSON.stringify(" + args.dump() + ")}))";
}

// The page's input events for a field, as typing would give them.
std::string fill(const std::string& selector, const std::string& value) {
    return "{ const el = document.querySelector(" + Json(selector).dump() +
           "); el.value = " + Json(value).dump() +
           "; el.dispatchEvent(new Event('input', {bubbles: true})); "
           "el.dispatchEvent(new Event('change', {bubbles: true})); }\n";
}

std::string click(const std::string& selector) {
    return "document.querySelector(" + Json(selector).dump() + ").click();\n";
}

std::string row(const std::string& subject) {
    return "[...document.querySelectorAll('.msg-row')].find((r) => r.innerText.includes(" +
           Json(subject).dump() + "))";
}

// The program over an empty data folder, Bob's two letters on the server.
struct EndToEndProgram {
    DesktopLimits limits;
    MailServer& server = SharedMailServer::fresh();
    TempDir root{"orvanta-desktop-e2e"};
    fs::path data = root.path() / "data";
    std::unique_ptr<DesktopSession> session;
    Environment env;
    std::unique_ptr<Program> app;
    std::unique_ptr<Window> w;
    std::string xid;
    int window_height = 0;
};

class DesktopEndToEnd : public ProgramSuite<EndToEndProgram> {
  protected:
    static void SetUpTestSuite() {
        auto r = std::make_unique<EndToEndProgram>();
        r->server.deliver("alice@example.test",
                          letter("Bob <bob@example.test>", "Project kickoff", "k1", "the kickoff"));
        r->server.deliver("alice@example.test",
                          letter("Bob <bob@example.test>", "Archive me", "a1"));
        r->session = std::make_unique<DesktopSession>(r->root.path(), r->limits);
        r->env = r->session->environment();
        r->env["VTX_DATA_DIR"] = r->data.string();
        r->app = std::make_unique<Program>(std::vector<std::string>{ORVANTA_DESKTOP_PROBE}, r->env,
                                           r->root.path() / "app.err");
        ASSERT_TRUE(r->app->wait_event("ready", r->limits.window_ready))
            << r->app->standard_error();
        r->w = std::make_unique<Window>(*r->app, r->limits);
        r->xid = std::to_string(r->w->op("window")["xid"].get<std::uint64_t>());
        auto geometry = r->session->run({"xdotool", "getwindowgeometry", "--shell", r->xid});
        r->window_height = std::stoi(geometry.substr(geometry.find("HEIGHT=") + 7));
        ASSERT_TRUE(r->w->wait_for("window.__orvantaEmit && document.body", r->limits.answer));
        running_ = std::move(r);
    }

    // A real click on an element of the page: its middle, below the menu bar.
    void click_on(const std::string& element) {
        auto at = w().value("const r = (" + element +
                            ").getBoundingClientRect();\n"
                            "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / "
                            "2), innerHeight];");
        ASSERT_TRUE(at.is_array()) << element;
        const int top = r().window_height - at[2].get<int>();
        session().run({"xdotool", "mousemove", "--window", r().xid,
                       std::to_string(at[0].get<int>()), std::to_string(at[1].get<int>() + top),
                       "click", "1"});
    }
    // Whether a message with `subject` is in the server's `mailbox`, which may
    // not exist until the program made it.
    bool in_mailbox(const std::string& mailbox, const std::string& subject) {
        return eventually(
            [&] {
                try {
                    auto found = r().server.doveadm({"search", "-u", "alice@example.test",
                                                     "mailbox", mailbox, "subject", subject});
                    return found.find_first_not_of(" \n") != std::string::npos;
                } catch (const std::exception&) {
                    return false;
                }
            },
            limits().mail_shows);
    }
    bool has_account() {
        auto accounts = w().value("return " + call("list_accounts") + ";");
        return accounts.is_array() && !accounts.empty();
    }

    // Adds Alice's account through the wizard, as the user does.
    void add_account_with_the_wizard() {
        // A first start shows the wizard by itself once the page is up; else it
        // opens from the menu bar.
        ASSERT_TRUE(w().wait_for("document.querySelector('.wizard, .sidebar, .msg-list')",
                                 limits().window_ready));
        if (!w().value("return !!document.querySelector('.wizard');").get<bool>()) {
            ASSERT_EQ(w().op("activate", Json{{"item", "add-account"}})["ok"], true);
        }
        ASSERT_TRUE(w().wait_for("document.querySelector('.wizard [data-road=\"other\"]')",
                                 limits().answer))
            << w().value("return document.body.innerText;").dump();
        w().value(click(".wizard [data-road=\"other\"]"));
        ASSERT_TRUE(w().wait_for("document.querySelector('.wz-email')", limits().answer));
        w().value(fill(".wz-email", "alice@example.test"));
        ASSERT_TRUE(
            w().wait_for("document.querySelector('.server-fields.imap .host')", limits().answer));
        // One field at a time, as typed, each after the page has drawn the last.
        for (const auto& [field, value] : std::vector<std::pair<std::string, std::string>>{
                 {".server-fields.imap .security", "none"},
                 {".server-fields.smtp .security", "none"},
                 {".server-fields.imap .host", "127.0.0.1"},
                 {".server-fields.imap input.port", std::to_string(r().server.imap_port())},
                 {".server-fields.smtp .host", "127.0.0.1"},
                 {".server-fields.smtp input.port",
                  std::to_string(r().server.smtp_plain_port())}}) {
            w().value(fill(field, value));
            EXPECT_TRUE(w().wait_for("document.querySelector(" + Json(field).dump() +
                                         ").value === " + Json(value).dump(),
                                     limits().answer))
                << field;
        }
        w().snapshot("e2e-2-wizard-servers.png");
        w().value(click(".wz-next"));
        ASSERT_TRUE(w().wait_for("document.querySelector('.wz-password')", limits().answer));
        w().value(fill(".wz-password", "alice-pw") + fill(".wz-name", "Alice"));
        w().value(click(".wz-add"));
        ASSERT_TRUE(w().wait_for("document.querySelector('.wz-finish')", limits().answer))
            << w().value("return document.querySelector('.wizard')?.innerText;").dump();
        w().snapshot("e2e-3-wizard-done.png");
        w().value(click(".wz-finish"));
        ASSERT_TRUE(w().wait_for("!document.querySelector('.wizard')", limits().answer));
    }
    void ensure_account() {
        if (!has_account()) {
            ASSERT_NO_FATAL_FAILURE(add_account_with_the_wizard());
        }
    }
    // Opens the message with `subject` with a click on its row.
    void open_message(const std::string& subject) {
        ASSERT_TRUE(w().wait_for(row(subject), limits().mail_shows)) << subject;
        click_on(row(subject) + ".querySelector('.row-main')");
        ASSERT_TRUE(w().wait_for(
            "document.querySelector('.reader-head h2')?.textContent === " + Json(subject).dump(),
            limits().answer))
            << subject;
    }
};

TEST_F(DesktopEndToEnd, TheWizardAddsTheAccount) {
    w().snapshot("e2e-1-empty.png");
    ASSERT_FALSE(has_account());
    add_account_with_the_wizard();
    EXPECT_TRUE(has_account());
}

TEST_F(DesktopEndToEnd, TheInboxFillsFromTheServer) {
    ensure_account();
    ASSERT_TRUE(
        w().wait_for(row("Project kickoff") + " && " + row("Archive me"), limits().mail_shows));
    w().snapshot("e2e-4-inbox.png");
}

TEST_F(DesktopEndToEnd, AMessageIsAnsweredWithTheKeyboard) {
    ensure_account();
    open_message("Project kickoff");
    w().snapshot("e2e-5-open.png");
    click_on("document.querySelector('.reply-bar .pill')");
    ASSERT_TRUE(w().wait_for("document.querySelector('.quick-reply .qr-editor')", limits().answer));
    click_on("document.querySelector('.quick-reply .qr-editor')");
    session().run({"xdotool", "type", "--delay", "20", "Sounds good, see you there."});
    ASSERT_TRUE(w().wait_for(
        "document.querySelector('.quick-reply')?.innerText.includes('see you')", limits().answer));
    w().snapshot("e2e-6-reply.png");
    session().run({"xdotool", "key", "--clearmodifiers", "ctrl+Return"});
    ASSERT_TRUE(w().wait_for("!document.querySelector('.quick-reply')", limits().answer));
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& m : r().server.smtp_received())
                if (m.data.find("Re: Project kickoff") != std::string::npos &&
                    m.data.find("Sounds good, see you there.") != std::string::npos)
                    return true;
            return false;
        },
        limits().mail_shows));
    EXPECT_TRUE(in_mailbox("Sent", "Re: Project kickoff"));
}

TEST_F(DesktopEndToEnd, AnotherIsArchivedWithItsKey) {
    ensure_account();
    open_message("Archive me");
    session().run({"xdotool", "windowfocus", "--sync", r().xid});
    session().run({"xdotool", "key", "e"});
    EXPECT_TRUE(w().wait_for("!" + row("Archive me"), limits().answer));
    // The account had no archive folder: the program made one by its own name.
    EXPECT_TRUE(in_mailbox("归档", "Archive me"))
        << r().server.doveadm({"mailbox", "list", "-u", "alice@example.test"});
    w().snapshot("e2e-7-archived.png");
}

TEST_F(DesktopEndToEnd, TheCommandLineGrantAndLinkFromTheInterface) {
    ensure_account();
    ASSERT_TRUE(w().wait_for(row("Project kickoff"), limits().mail_shows));
    // The grant at "read" and the link.
    auto account = w().value("return (" + call("list_accounts") + ")[0].id;");
    ASSERT_TRUE(account.is_string());
    auto grant =
        w().value("return " +
                  call("set_cli_access", Json{{"access", Json{{"enabled", true},
                                                              {"accounts", Json::array({account})},
                                                              {"level", "read"}}}}) +
                  ";");
    EXPECT_EQ(grant["level"], "read") << grant.dump();
    EXPECT_EQ(grant["enabled"], true);
    auto installed =
        w().value("try { return " + call("install_cli") + "; } catch (e) { return String(e); }");
    const auto tool = fs::path(ORVANTA_DESKTOP_PROBE).parent_path() / "orvanta";
    if (fs::exists(tool)) {
        ASSERT_TRUE(installed.is_object()) << installed.dump();
        EXPECT_EQ(installed["installed"], true);
        // The tool through the link, over the same data while the program runs.
        auto env_cli = r().env;
        env_cli["ORVANTA_DATA_DIR"] = r().data.string();
        env_cli["ORVANTA_SECRETS_FILE"] = (r().data / "secrets.json").string();
        Program cli({(session().home() / ".local/bin/orvanta").string(), "list"}, env_cli,
                    r().root.path() / "cli.err");
        std::string out;
        while (auto line = cli.read_line(limits().answer)) out += *line + "\n";
        EXPECT_EQ(cli.wait_exit(limits().exit), std::optional<int>(0)) << cli.standard_error();
        EXPECT_NE(out.find("Project kickoff"), std::string::npos) << out;
    } else {
        // This build carries no tool: the settings say so.
        EXPECT_EQ(installed, "这个版本里没有带命令行工具，请使用正式打包的Orvanta");
    }
}

// Runs last: it ends the suite's program.
TEST_F(DesktopEndToEnd, QuitEndsTheProgram) {
    w().op("quit");
    EXPECT_EQ(r().app->wait_exit(limits().exit), std::optional<int>(0))
        << r().app->standard_error();
}

}  // namespace
}  // namespace orvanta::shell::testing
