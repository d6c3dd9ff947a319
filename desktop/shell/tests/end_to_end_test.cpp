// The whole program as a user meets it: an empty data folder, the account added
// through the wizard against the fixture's Dovecot and SMTP server, the inbox
// filling, a message opened and answered with the keyboard, another archived,
// then the command-line grant and link set from the interface. Screenshots at
// each step.
#include <gtest/gtest.h>

#include <thread>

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

TEST(DesktopEndToEnd, AddReadReplyArchiveAndGrant) {
    const DesktopLimits limits;
    MailServer server;
    server.deliver("alice@example.test",
                   letter("Bob <bob@example.test>", "Project kickoff", "k1", "the kickoff"));
    server.deliver("alice@example.test", letter("Bob <bob@example.test>", "Archive me", "a1"));
    TempDir root("orvanta-desktop-e2e");
    DesktopSession session(root.path(), limits);
    auto env = session.environment();
    env["VTX_DATA_DIR"] = (root.path() / "data").string();
    Program app({ORVANTA_DESKTOP_PROBE}, env, root.path() / "app.err");
    ASSERT_TRUE(app.wait_event("ready", limits.window_ready)) << app.standard_error();
    Window w(app, limits);
    const auto xid = std::to_string(w.op("window")["xid"].get<std::uint64_t>());
    ASSERT_TRUE(w.wait_for("window.__orvantaEmit && document.body", limits.answer));
    w.snapshot("e2e-1-empty.png");

    // The wizard: a first start shows it by itself once the page is up; else it
    // opens from the menu bar.
    ASSERT_TRUE(
        w.wait_for("document.querySelector('.wizard, .sidebar, .msg-list')", limits.window_ready));
    if (!w.value("return !!document.querySelector('.wizard');").get<bool>()) {
        ASSERT_EQ(w.op("activate", Json{{"item", "add-account"}})["ok"], true);
    }
    ASSERT_TRUE(
        w.wait_for("document.querySelector('.wizard [data-road=\"other\"]')", limits.answer))
        << w.value("return document.body.innerText;").dump();
    w.value(click(".wizard [data-road=\"other\"]"));
    ASSERT_TRUE(w.wait_for("document.querySelector('.wz-email')", limits.answer));
    w.value(fill(".wz-email", "alice@example.test"));
    ASSERT_TRUE(w.wait_for("document.querySelector('.server-fields.imap .host')", limits.answer));
    // One field at a time, as typed, each after the page has drawn the last.
    for (const auto& [field, value] : std::vector<std::pair<std::string, std::string>>{
             {".server-fields.imap .security", "none"},
             {".server-fields.smtp .security", "none"},
             {".server-fields.imap .host", "127.0.0.1"},
             {".server-fields.imap input.port", std::to_string(server.imap_port())},
             {".server-fields.smtp .host", "127.0.0.1"},
             {".server-fields.smtp input.port", std::to_string(server.smtp_plain_port())}}) {
        w.value(fill(field, value));
        EXPECT_TRUE(w.wait_for(
            "document.querySelector(" + Json(field).dump() + ").value === " + Json(value).dump(),
            limits.answer))
            << field;
    }
    w.snapshot("e2e-2-wizard-servers.png");
    w.value(click(".wz-next"));
    ASSERT_TRUE(w.wait_for("document.querySelector('.wz-password')", limits.answer));
    w.value(fill(".wz-password", "alice-pw") + fill(".wz-name", "Alice"));
    w.value(click(".wz-add"));
    ASSERT_TRUE(w.wait_for("document.querySelector('.wz-finish')", limits.answer))
        << w.value("return document.querySelector('.wizard')?.innerText;").dump();
    w.snapshot("e2e-3-wizard-done.png");
    w.value(click(".wz-finish"));

    // A real click on an element of the page: its middle, below the menu bar.
    auto geometry = session.run({"xdotool", "getwindowgeometry", "--shell", xid});
    const int window_height = std::stoi(geometry.substr(geometry.find("HEIGHT=") + 7));
    auto click_on = [&](const std::string& element) {
        auto at = w.value("const r = (" + element +
                          ").getBoundingClientRect();\n"
                          "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2), "
                          "innerHeight];");
        ASSERT_TRUE(at.is_array()) << element;
        const int top = window_height - at[2].get<int>();
        session.run({"xdotool", "mousemove", "--window", xid, std::to_string(at[0].get<int>()),
                     std::to_string(at[1].get<int>() + top), "click", "1"});
    };

    // The inbox fills from the server.
    ASSERT_TRUE(w.wait_for(row("Project kickoff") + " && " + row("Archive me"), limits.mail_shows));
    w.snapshot("e2e-4-inbox.png");

    // Open a message and answer it with the keyboard.
    click_on(row("Project kickoff") + ".querySelector('.row-main')");
    ASSERT_TRUE(
        w.wait_for("document.querySelector('.reader-head h2')?.textContent === "
                   "'Project kickoff'",
                   limits.answer));
    w.snapshot("e2e-5-open.png");
    click_on("document.querySelector('.reply-bar .pill')");
    ASSERT_TRUE(w.wait_for("document.querySelector('.quick-reply .qr-editor')", limits.answer));
    click_on("document.querySelector('.quick-reply .qr-editor')");
    session.run({"xdotool", "type", "--delay", "20", "Sounds good, see you there."});
    ASSERT_TRUE(w.wait_for("document.querySelector('.quick-reply')?.innerText.includes('see you')",
                           limits.answer));
    w.snapshot("e2e-6-reply.png");
    session.run({"xdotool", "key", "--clearmodifiers", "ctrl+Return"});
    ASSERT_TRUE(w.wait_for("!document.querySelector('.quick-reply')", limits.answer));
    bool sent = false;
    for (int i = 0; i < 300 && !sent; ++i) {
        for (const auto& m : server.smtp_received())
            if (m.data.find("Re: Project kickoff") != std::string::npos &&
                m.data.find("Sounds good, see you there.") != std::string::npos)
                sent = true;
        if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(sent);
    auto in_mailbox = [&](const std::string& mailbox, const std::string& subject) {
        for (int i = 0; i < 60; ++i) {
            // The mailbox may not exist until the program made it.
            try {
                auto found = server.doveadm(
                    {"search", "-u", "alice@example.test", "mailbox", mailbox, "subject", subject});
                if (found.find_first_not_of(" \n") != std::string::npos) return true;
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
        return false;
    };
    EXPECT_TRUE(in_mailbox("Sent", "Re: Project kickoff"));

    // Archive another with its key; it moves on the server.
    click_on(row("Archive me") + ".querySelector('.row-main')");
    ASSERT_TRUE(
        w.wait_for("document.querySelector('.reader-head h2')?.textContent === "
                   "'Archive me'",
                   limits.answer));
    session.run({"xdotool", "windowfocus", "--sync", xid});
    session.run({"xdotool", "key", "e"});
    EXPECT_TRUE(w.wait_for("!" + row("Archive me"), limits.answer));
    // The account had no archive folder: the program made one by its own name.
    EXPECT_TRUE(in_mailbox("归档", "Archive me"))
        << server.doveadm({"mailbox", "list", "-u", "alice@example.test"});
    w.snapshot("e2e-7-archived.png");

    // The command-line grant at "read" and the link, from the interface.
    auto account = w.value("return (" + call("list_accounts") + ")[0].id;");
    ASSERT_TRUE(account.is_string());
    auto grant =
        w.value("return " +
                call("set_cli_access", Json{{"access", Json{{"enabled", true},
                                                            {"accounts", Json::array({account})},
                                                            {"level", "read"}}}}) +
                ";");
    EXPECT_EQ(grant["level"], "read") << grant.dump();
    EXPECT_EQ(grant["enabled"], true);
    auto installed =
        w.value("try { return " + call("install_cli") + "; } catch (e) { return String(e); }");
    const auto tool = fs::path(ORVANTA_DESKTOP_PROBE).parent_path() / "orvanta";
    if (fs::exists(tool)) {
        ASSERT_TRUE(installed.is_object()) << installed.dump();
        EXPECT_EQ(installed["installed"], true);
        // The tool through the link, over the same data while the program runs.
        auto env_cli = env;
        env_cli["ORVANTA_DATA_DIR"] = env["VTX_DATA_DIR"];
        env_cli["ORVANTA_SECRETS_FILE"] = (root.path() / "data" / "secrets.json").string();
        Program cli({(session.home() / ".local/bin/orvanta").string(), "list"}, env_cli,
                    root.path() / "cli.err");
        std::string out;
        while (auto line = cli.read_line(limits.answer)) out += *line + "\n";
        EXPECT_EQ(cli.wait_exit(limits.exit), std::optional<int>(0)) << cli.standard_error();
        EXPECT_NE(out.find("Project kickoff"), std::string::npos) << out;
    } else {
        // This build carries no tool: the settings say so.
        EXPECT_EQ(installed, "这个版本里没有带命令行工具，请使用正式打包的Orvanta");
    }
    w.op("quit");
    EXPECT_EQ(app.wait_exit(limits.exit), std::optional<int>(0)) << app.standard_error();
}

}  // namespace
}  // namespace orvanta::shell::testing
