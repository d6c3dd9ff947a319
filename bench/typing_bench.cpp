// Typing into the real window on a busy machine: 200 characters at 30 a second
// into the quick reply, the compose body, the compose subject and the search box
// of orvanta-desktop (its test probe) under a private Xvfb over a large store,
// the program pinned to two cores with a busy loop on one of them. For each key
// it reports the time from the key to the first frame whose field holds it
// (p50/p95/max) and how many characters are still unshown 100 ms after the last
// key. See bench/README.md for how the two ends are measured.
//
// Usage: bench_typing [--messages N] [--corpus DIR] [--chars N] [--rate PER_S]
// The store is the one bench_desktop_startup builds (built here when missing).
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop_corpus.h"
#include "desktop_session.h"
#include "fixture/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvanta::shell::testing::DesktopLimits;
using orvanta::shell::testing::DesktopSession;
using orvanta::shell::testing::Json;
using orvanta::shell::testing::Program;
using orvanta::shell::testing::two_cores;
using Clock = std::chrono::system_clock;

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

// Lower-case words and single spaces: every character one key, none a chord.
std::string typed_text(std::size_t n) {
    const std::string words =
        "the outage is fixed now and the report goes out on friday with the figures we "
        "measured last week please check them before the meeting ";
    std::string text;
    while (text.size() < n) text += words;
    text.resize(n);
    if (text.back() == ' ') text.back() = 'x';
    return text;
}

struct FieldResult {
    std::string name;
    std::vector<double> latencies;  // ms, one per key shown
    std::vector<double> delivery;   // ms, from the key to its keydown in the page
    int unshown_at_100ms = 0;
    int missing = 0;        // keys never shown before the log ended
    double frame_ms = 0;    // median interval between frames while typing
    double xdotool_ms = 0;  // median run time of one xdotool key
};

class Bench {
  public:
    Bench(DesktopSession& session, Program& app, const DesktopLimits& limits)
        : session_(session), app_(app), limits_(limits) {}

    Json value(const std::string& js) {
        auto r = app_.request(Json{{"op", "eval"}, {"js", js}}, limits_.answer);
        if (!r.value("ok", false)) throw std::runtime_error(js + "\n" + r.dump());
        return r.value("value", Json());
    }
    void wait_for(const std::string& js, const std::string& what) {
        auto end = std::chrono::steady_clock::now() + limits_.mail_shows;
        while (std::chrono::steady_clock::now() < end) {
            if (value("return !!(" + js + ");") == Json(true)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const auto shot = fs::temp_directory_path() / "bench_typing-failure.png";
        app_.request(Json{{"op", "snapshot"}, {"path", shot.string()}}, limits_.answer);
        throw std::runtime_error(
            "not reached: " + what + " (the window: " + shot.string() + ")" + "; focus: " +
            value("return document.activeElement?.outerHTML.slice(0, 200) ?? '';").dump() +
            "; page: " + value("return document.body.innerText.slice(0, 600);").dump());
    }
    void prepare() {
        xid_ = std::to_string(
            app_.request(Json{{"op", "window"}}, limits_.answer)["xid"].get<std::uint64_t>());
        wait_for("window.__orvantaEmit && document.body", "the page");
        auto geometry = session_.run({"xdotool", "getwindowgeometry", "--shell", xid_});
        const int height = std::stoi(geometry.substr(geometry.find("HEIGHT=") + 7));
        top_ = height - value("return innerHeight;").get<int>();
        focus();
    }
    void focus() { xdotool({"windowfocus", "--sync", xid_}); }
    void xdotool(std::vector<std::string> words) {
        words.insert(words.begin(), "xdotool");
        session_.run(words);
    }
    // Moves the pointer to the middle of `element` and clicks, as a person does.
    // The element's middle is read until two readings 100 ms apart agree: a body frame
    // that is still growing moves what lies below it.
    void click_on(const std::string& element) {
        wait_for(element, element);
        const std::string middle =
            "const r = (" + element +
            ").getBoundingClientRect();\n"
            "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];";
        auto at = value(middle);
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto again = value(middle);
            if (again == at) break;
            at = again;
        }
        xdotool({"mousemove", "--window", xid_, std::to_string(at[0].get<int>()),
                 std::to_string(at[1].get<int>() + top_), "click", "1"});
    }
    void wait_focus(const std::string& selector) {
        wait_for("document.activeElement === document.querySelector(" + Json(selector).dump() + ")",
                 "focus in " + selector);
    }

    // Types `text` into the focused field `selector` at `rate` keys a second while
    // the page logs, at each animation frame, the time and the field's length.
    FieldResult type_into(const std::string& name, const std::string& selector,
                          const std::string& text, double rate) {
        const std::string sel = Json(selector).dump();
        const int base =
            value("const sel = " + sel +
                  ";\n"
                  "const len = () => { const e = document.querySelector(sel);\n"
                  "  return e ? (e.isContentEditable ? e.textContent : e.value).length : -1; };\n"
                  "const log = [];\n"
                  "window.__typingLog = log;\n"
                  "window.__typingOn = true;\n"
                  "const keys = [];\n"
                  "window.__typingKeys = keys;\n"
                  "window.__typingKey?.();\n"
                  "const onKey = () => keys.push(Date.now());\n"
                  "document.addEventListener('keydown', onKey, true);\n"
                  "window.__typingKey = () => document.removeEventListener('keydown', onKey, "
                  "true);\n"
                  "const tick = () => { if (!window.__typingOn) return;\n"
                  "  log.push(Date.now(), len()); requestAnimationFrame(tick); };\n"
                  "requestAnimationFrame(tick);\n"
                  "return len();")
                .get<int>();
        std::vector<double> sent(text.size()), spawn;
        const double step = 1000.0 / rate;
        const auto start = Clock::now() + std::chrono::milliseconds(200);
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(
                            static_cast<std::int64_t>(static_cast<double>(i) * step * 1000)));
            sent[i] = now_ms();
            xdotool({"type", "--delay", "0", "--", std::string(1, text[i])});
            spawn.push_back(now_ms() - sent[i]);
        }
        const double last = sent.back();
        // Let the page settle (or give up after a while) before the log is read.
        const int want = base + static_cast<int>(text.size());
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end &&
               value("const e = document.querySelector(" + sel +
                     ");\nreturn e ? (e.isContentEditable ? e.textContent : e.value).length : -1;")
                       .get<int>() < want)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_until(
            Clock::now() +
            std::chrono::milliseconds(std::max(0, static_cast<int>(last + 150 - now_ms()))));
        auto log = value("window.__typingOn = false; return window.__typingLog;");
        auto keys = value("window.__typingKey(); return window.__typingKeys;");
        FieldResult r;
        r.name = name;
        for (std::size_t k = 0; k < keys.size() && k < sent.size(); ++k)
            r.delivery.push_back(std::max(0.0, keys[k].get<double>() - sent[k]));
        r.xdotool_ms = percentile(spawn, 0.5);
        std::vector<std::pair<double, int>> frames;
        for (std::size_t i = 0; i + 1 < log.size(); i += 2)
            frames.emplace_back(log[i].get<double>(), log[i + 1].get<int>());
        std::vector<double> gaps;
        for (std::size_t i = 1; i < frames.size(); ++i)
            if (frames[i].first >= sent.front() && frames[i].first <= last)
                gaps.push_back(frames[i].first - frames[i - 1].first);
        r.frame_ms = percentile(gaps, 0.5);
        std::size_t f = 0;
        for (std::size_t k = 0; k < text.size(); ++k) {
            const int need = base + static_cast<int>(k) + 1;
            while (f < frames.size() && frames[f].second < need) ++f;
            if (f == frames.size()) {
                r.missing = static_cast<int>(text.size() - k);
                break;
            }
            r.latencies.push_back(std::max(0.0, frames[f].first - sent[k]));
        }
        int shown = base;
        for (const auto& [at, len] : frames)
            if (at <= last + 100) shown = std::max(shown, len);
        r.unshown_at_100ms = want - shown;
        return r;
    }

  private:
    DesktopSession& session_;
    Program& app_;
    const DesktopLimits& limits_;
    std::string xid_;
    int top_ = 0;
};

void print(const FieldResult& r) {
    std::printf(
        "%-14s p50 %5.1f ms  p95 %5.1f ms  max %6.1f ms  unshown 100 ms after the last key: %d"
        "  (never shown: %d; keydown in the page p50 %.1f p95 %.1f ms; frame %.1f ms; xdotool "
        "%.1f ms a key)\n",
        r.name.c_str(), percentile(r.latencies, 0.5), percentile(r.latencies, 0.95),
        percentile(r.latencies, 1.0), r.unshown_at_100ms, r.missing, percentile(r.delivery, 0.5),
        percentile(r.delivery, 0.95), r.frame_ms, r.xdotool_ms);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t messages = 100'000;
    std::size_t chars = 200;
    double rate = 30;
    fs::path corpus;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view arg = argv[i];
        if (arg == "--messages") messages = std::stoll(argv[i + 1]);
        if (arg == "--corpus") corpus = argv[i + 1];
        if (arg == "--chars") chars = std::stoul(argv[i + 1]);
        if (arg == "--rate") rate = std::stod(argv[i + 1]);
    }
    if (corpus.empty())
        corpus = fs::path(argv[0]).parent_path() / ("desktop-corpus-" + std::to_string(messages));
    try {
        orvanta::bench::build_corpus(corpus, messages);
        orvanta::testing::TempDir root("orvanta-bench-typing");
        // The program writes into its store (settings, drafts): type over a copy.
        const fs::path data = root.path() / "data";
        fs::copy(corpus, data, fs::copy_options::recursive);
        DesktopLimits limits;
        limits.mail_shows = std::chrono::seconds(30);
        DesktopSession session(root.path(), limits);
        auto env = session.environment();
        env["VTX_DATA_DIR"] = data.string();
        const auto [a, b] = two_cores();
        Program busy({"taskset", "-c", std::to_string(b), "sh", "-c", "while :; do :; done"}, env,
                     root.path() / "busy.err");
        Program app(
            {"taskset", "-c", std::to_string(a) + "," + std::to_string(b), ORVANTA_DESKTOP_PROBE},
            env, root.path() / "app.err");
        if (!app.wait_event("ready", limits.window_ready))
            throw std::runtime_error("no window: " + app.standard_error());
        Bench bench(session, app, limits);
        bench.prepare();
        const std::string text = typed_text(chars);
        std::printf(
            "%zu characters at %.0f a second, %lld messages, cores %d,%d (busy loop on %d)\n",
            chars, rate, static_cast<long long>(messages), a, b, b);

        // The quick reply of the first message in the list, opened with its Reply button.
        bench.click_on("document.querySelector('.msg-row .row-main')");
        bench.wait_for("document.querySelector('.reader-head h2')", "the reader");
        bench.click_on("document.querySelector('.pill[data-tip-key=\"R\"]')");
        bench.wait_focus(".quick-reply .qr-editor");
        print(bench.type_into("quick reply", ".quick-reply .qr-editor", text, rate));

        // The search box, opened with its button; Escape closes it again.
        bench.click_on("document.querySelector('.search-btn')");
        bench.wait_focus(".search-box input");
        print(bench.type_into("search box", ".search-box input", text, rate));
        bench.xdotool({"key", "Escape"});
        bench.wait_for("!document.querySelector('.search-box')", "the search box closed");

        // A new message: its body, then its subject.
        bench.click_on("document.querySelector('button[data-tip-key=\"C\"]')");
        bench.click_on("document.querySelector('.compose .cw-editor')");
        bench.wait_focus(".compose .cw-editor");
        print(bench.type_into("compose body", ".compose .cw-editor", text, rate));
        bench.click_on("document.querySelector('.compose .cw-subject')");
        bench.wait_focus(".compose .cw-subject");
        print(bench.type_into("subject", ".compose .cw-subject", text, rate));

        auto children = app.children();
        app.request(Json{{"op", "quit"}}, limits.answer);
        app.wait_exit(limits.exit);
        orvanta::shell::testing::wait_gone(children, limits.children_gone);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_typing: %s\n", e.what());
        return 1;
    }
    return 0;
}
