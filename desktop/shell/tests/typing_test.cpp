// Typing into the real window on a busy machine: the program pinned to two cores
// with a busy loop on one of them, keys and clicks given by xdotool as a person
// gives them (keys typed, then a click at once, with no pause between). What the
// SMTP server receives must be exactly what was typed, and no key typed into an
// editor may act as a shortcut of the list or the reader.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <memory>
#include <random>

#include "desktop_session.h"
#include "fixture/mail_server.h"
#include "fixture/temp_dir.h"
#include "store/settings.h"
#include "window_driver.h"

namespace orvanta::shell::testing {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::MailServer;
using orvanta::testing::TempDir;

struct TypingProgram {
    DesktopLimits limits;
    MailServer& server = SharedMailServer::fresh();
    TempDir root{"orvanta-desktop-typing"};
    fs::path data = root.path() / "data";
    std::unique_ptr<DesktopSession> session;
    std::unique_ptr<Program> busy;
    std::unique_ptr<Program> app;
    std::unique_ptr<Window> w;
    std::string xid;
    int top = 0;
};

class DesktopTyping : public ProgramSuite<TypingProgram> {
  protected:
    static void SetUpTestSuite() {
        auto r = std::make_unique<TypingProgram>();
        r->server.deliver("alice@example.test",
                          letter("Bob <bob@example.test>", "Server outage", "o1", "the outage"));
        r->server.deliver("alice@example.test",
                          letter("Carol <carol@example.test>", "Team lunch", "t1", "lunch"));
        seed_account(r->data, r->server);
        {
            // A one-second undo delay for every send of the suite.
            auto st = mail_core::store::open_store(r->data);
            ASSERT_TRUE(st) << st.error();
            auto settings = mail_core::store::load_settings(**st);
            ASSERT_TRUE(settings) << settings.error();
            settings->undo_send_seconds = 1;
            ASSERT_TRUE(mail_core::store::save_settings(**st, *settings));
        }
        r->session = std::make_unique<DesktopSession>(r->root.path(), r->limits);
        auto env = r->session->environment();
        env["VTX_DATA_DIR"] = r->data.string();
        const auto [a, b] = two_cores();
        const std::string cores = std::to_string(a) + "," + std::to_string(b);
        // A busy loop beside the program, on one of its two cores.
        r->busy =
            std::make_unique<Program>(std::vector<std::string>{"taskset", "-c", std::to_string(b),
                                                               "sh", "-c", "while :; do :; done"},
                                      env, r->root.path() / "busy.err");
        r->app = std::make_unique<Program>(
            std::vector<std::string>{"taskset", "-c", cores, ORVANTA_DESKTOP_PROBE}, env,
            r->root.path() / "app.err");
        ASSERT_TRUE(r->app->wait_event("ready", r->limits.window_ready))
            << r->app->standard_error();
        r->w = std::make_unique<Window>(*r->app, r->limits);
        r->xid = std::to_string(r->w->op("window")["xid"].get<std::uint64_t>());
        ASSERT_TRUE(r->w->wait_for("window.__orvantaEmit && document.body", r->limits.answer));
        auto geometry = r->session->run({"xdotool", "getwindowgeometry", "--shell", r->xid});
        const int height = std::stoi(geometry.substr(geometry.find("HEIGHT=") + 7));
        r->top = height - r->w->value("return innerHeight;").get<int>();
        running_ = std::move(r);
    }

    // The xdotool words that move the pointer to the middle of `element` and click.
    std::vector<std::string> click_words(const std::string& element) {
        auto at = w().value("const r = (" + element +
                            ").getBoundingClientRect();\n"
                            "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / "
                            "2)];");
        EXPECT_TRUE(at.is_array()) << element;
        if (!at.is_array()) return {};
        return {"mousemove",
                "--window",
                r().xid,
                std::to_string(at[0].get<int>()),
                std::to_string(at[1].get<int>() + r().top),
                "click",
                "1"};
    }
    void xdotool(std::vector<std::string> words) {
        words.insert(words.begin(), "xdotool");
        session().run(words);
    }
    void click_on(const std::string& element) {
        auto words = click_words(element);
        ASSERT_FALSE(words.empty());
        xdotool(words);
    }
    // Types `text` and at once clicks `element` (one xdotool run: the X server
    // gets the keys and the click in this order, with no pause between).
    void type_then_click(const std::string& text, const std::string& element) {
        auto words = click_words(element);
        ASSERT_FALSE(words.empty());
        session().run({"sh", "-c",
                       "xdotool type --delay 8 \"$1\" && xdotool mousemove --window \"$2\" "
                       "\"$3\" \"$4\" click 1",
                       "sh", text, words[2], words[3], words[4]});
    }
    std::string row(const std::string& subject) {
        return "[...document.querySelectorAll('.msg-row')].find((r) => r.innerText.includes(" +
               Json(subject).dump() + "))";
    }
    void open_message(const std::string& subject) {
        ASSERT_TRUE(w().wait_for(row(subject), limits().mail_shows)) << subject;
        click_on(row(subject) + ".querySelector('.row-main')");
        ASSERT_TRUE(w().wait_for(
            "document.querySelector('.reader-head h2')?.textContent === " + Json(subject).dump(),
            limits().answer))
            << subject;
    }
    // The message the SMTP server got with `subject` in its header.
    std::optional<std::string> received(const std::string& subject) {
        std::optional<std::string> found;
        eventually(
            [&] {
                for (const auto& m : r().server.smtp_received())
                    if (m.data.find("Subject: " + subject + "\r\n") != std::string::npos)
                        found = m.data;
                return found.has_value();
            },
            limits().mail_shows);
        return found;
    }
};

// The text of a received message with quoted-printable soft breaks joined.
std::string joined(std::string data) {
    for (auto at = data.find("=\r\n"); at != std::string::npos; at = data.find("=\r\n", at))
        data.erase(at, 3);
    return data;
}

// Neither a shortcut's window nor its action: no compose window or forward
// opened, the message still in the list.
std::string no_shortcut_acted(const std::string& row) {
    return "!document.querySelector('.compose') && !document.querySelector('.snooze-picker, "
           ".palette') && !!(" +
           row + ")";
}

TEST_F(DesktopTyping, AQuickReplySentAtOnceCarriesEveryKeyAndNoneActsAsAShortcut) {
    open_message("Server outage");
    xdotool({"windowfocus", "--sync", r().xid});
    // A click into the message's text first: its frame has the keys then, and they
    // must still reach the shortcuts.
    const std::string body = "document.querySelector('.card.open .body-frame')";
    ASSERT_TRUE(w().wait_for(body, limits().answer));
    click_on(body);
    ASSERT_TRUE(w().wait_for("document.activeElement === " + body, limits().answer));
    xdotool({"key", "r"});
    ASSERT_TRUE(
        w().wait_for("document.activeElement === document.querySelector('.quick-reply .qr-editor')",
                     limits().answer))
        << w().value(
                  "return [document.activeElement?.outerHTML.slice(0, 200), "
                  "document.querySelector('.quick-reply')?.outerHTML.slice(0, 300)];")
               .dump();
    // f forwards, e archives, # deletes, r replies, s stars in the list.
    const std::string text =
        "Yes, it is down for me too. I'll look into it, fix it and send a report #2 soon.";
    type_then_click(text, "document.querySelector('.quick-reply .qr-send')");
    auto got = received("Re: Server outage");
    ASSERT_TRUE(got) << "nothing sent";
    EXPECT_NE(joined(*got).find(text), std::string::npos) << *got;
    ASSERT_TRUE(w().wait_for("!document.querySelector('.quick-reply')", limits().answer));
    EXPECT_TRUE(w().value("return " + no_shortcut_acted(row("Server outage")) + ";") == Json(true))
        << w().value("return document.body.innerText;").dump();
    w().snapshot("typing-quick-reply-sent.png");
}

TEST_F(DesktopTyping, ASubjectTypedBeforeTheClickIntoTheBodyStaysTheSubject) {
    ASSERT_TRUE(w().wait_for(row("Team lunch"), limits().mail_shows));
    click_on("document.querySelector('button[data-tip-key=\"C\"]')");
    ASSERT_TRUE(w().wait_for("document.querySelector('.compose .chip-input')", limits().answer));
    click_on("document.querySelector('.compose .chip-input')");
    // As a person does, typing once the caret shows where the click put it.
    ASSERT_TRUE(
        w().wait_for("document.activeElement === document.querySelector('.compose .chip-input')",
                     limits().answer));
    // An address the contacts do not suggest, taken with Return.
    xdotool({"type", "--delay", "8", "dave@example.test"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(
        w().wait_for("document.querySelector('.compose .chip')?.innerText.includes('dave') && "
                     "!document.querySelector('.compose .suggestions')",
                     limits().answer))
        << w().value("return document.querySelector('.compose .cw-recipients')?.outerHTML;").dump();
    click_on("document.querySelector('.compose .cw-subject')");
    ASSERT_TRUE(
        w().wait_for("document.activeElement === document.querySelector('.compose .cw-subject')",
                     limits().answer));
    const std::string subject = "Undo must never be typed into the body";
    const std::string body = "This should arrive in one piece, every key of it.";
    type_then_click(subject, "document.querySelector('.compose .cw-editor')");
    ASSERT_TRUE(
        w().wait_for("document.activeElement === document.querySelector('.compose .cw-editor')",
                     limits().answer));
    type_then_click(body, "document.querySelector('.compose .cw-send')");
    auto got = received(subject);
    ASSERT_TRUE(got) << "nothing sent with the subject; the last: "
                     << (r().server.smtp_received().empty()
                             ? std::string("none")
                             : r().server.smtp_received().back().data);
    EXPECT_NE(joined(*got).find(body), std::string::npos) << *got;
    EXPECT_TRUE(w().wait_for("!document.querySelector('.compose')", limits().answer));
    w().snapshot("typing-compose-sent.png");
}

// Undo at random moments of a one-second delay: an undo while the bar offers it
// keeps the mail (the draft comes back in the compose window, and the next try
// sends it again with one more line); one after it finds the mail gone out, and
// the next try starts a new message.
TEST_F(DesktopTyping, UndoAtRandomMomentsOfTheDelay) {
    ASSERT_TRUE(w().wait_for(row("Team lunch"), limits().mail_shows));
    const std::string editor = "document.querySelector('.compose .cw-editor')";
    auto compose_new = [&](int n) {
        click_on("document.querySelector('button[data-tip-key=\"C\"]')");
        ASSERT_TRUE(
            w().wait_for("document.querySelector('.compose .chip-input')", limits().answer));
        click_on("document.querySelector('.compose .chip-input')");
        ASSERT_TRUE(w().wait_for(
            "document.activeElement === document.querySelector('.compose .chip-input')",
            limits().answer));
        xdotool({"type", "--delay", "8", "erin@example.test"});
        xdotool({"key", "Return"});
        ASSERT_TRUE(
            w().wait_for("document.querySelector('.compose .chip')?.innerText.includes('erin')",
                         limits().answer));
        click_on("document.querySelector('.compose .cw-subject')");
        ASSERT_TRUE(w().wait_for(
            "document.activeElement === document.querySelector('.compose .cw-subject')",
            limits().answer));
        xdotool({"type", "--delay", "8", "Undo " + std::to_string(n)});
    };
    std::mt19937 random(20260);
    // Moments on both sides of the end of the offer (half a second before the
    // send time), where the race was.
    std::uniform_int_distribution<int> moment(150, 900);
    int kept = 0, gone = 0;
    bool open = false;
    for (int i = 0; i < 20; ++i) {
        if (!open) compose_new(i);
        if (HasFatalFailure()) return;
        const std::string mark = "[" + std::to_string(i) + "]";
        click_on(editor);
        ASSERT_TRUE(w().wait_for("document.activeElement === " + editor, limits().answer)) << i;
        xdotool({"key", "ctrl+End"});
        xdotool({"type", "--delay", "8", " " + mark});
        ASSERT_TRUE(w().wait_for(editor + "?.innerText.includes(" + Json(mark).dump() + ")",
                                 limits().answer))
            << i;
        xdotool({"key", "ctrl+Return"});
        ASSERT_TRUE(
            w().wait_for("document.querySelector('.send-bar-pending .bar-btn')", limits().answer))
            << i;
        auto outbox = w().value(
            "return (await window.__orvantaIpc.post(JSON.stringify({cmd: 'list_outbox'})))"
            ".find((o) => o.draft.text.includes(" +
            Json(mark).dump() + "))?.sendAt ?? 0;");
        ASSERT_TRUE(outbox.is_number()) << outbox.dump();
        const auto send_at = std::chrono::system_clock::time_point(
            std::chrono::milliseconds(outbox.get<std::int64_t>()));
        auto words = click_words("document.querySelector('.send-bar-pending .bar-btn')");
        std::this_thread::sleep_until(send_at - std::chrono::milliseconds(1000) +
                                      std::chrono::milliseconds(moment(random)));
        const auto clicked = std::chrono::system_clock::now();
        xdotool(words);
        // Offered until the last half second: a click before then must win.
        const bool inside = clicked < send_at - std::chrono::milliseconds(550);
        auto sent = [&] {
            for (const auto& m : r().server.smtp_received())
                if (joined(m.data).find(mark) != std::string::npos) return true;
            return false;
        };
        bool back = false;
        ASSERT_TRUE(eventually(
            [&] {
                back = w().value("return !!" + editor + "?.innerText.includes(" +
                                 Json(mark).dump() + ");") == Json(true);
                return back || sent();
            },
            limits().mail_shows))
            << "try " << i << ": neither undone nor sent";
        if (inside) {
            EXPECT_TRUE(back) << "try " << i << ": an undo inside the delay lost the mail";
        }
        if (back) {
            ++kept;
            EXPECT_FALSE(sent()) << "try " << i << ": undone and sent";
        } else {
            ++gone;
            ASSERT_TRUE(w().wait_for("!document.querySelector('.send-bar')", limits().answer));
        }
        open = back;
    }
    EXPECT_GT(kept, 0);
    std::cerr << kept << " undone, " << gone << " sent\n";
}

}  // namespace
}  // namespace orvanta::shell::testing
