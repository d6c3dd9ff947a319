// orvanta_web_host: the browser test bench (a test program, never shipped). It serves
// the test build of the interface from its embedded asset table on loopback with the
// desktop's path rules and content security policy, answers POST /ipc/<command>
// through the real permission check and the real dispatcher over an engine on a
// temporary data directory, and streams the engine's events as Server-Sent Events on
// GET /events.
//
// Bench controls, for the test runner only (refused to browser pages):
// - POST /__bench/window {"label": L}: the window label the following calls claim
//   ("main" at start; null claims none);
// - POST /__bench/seed {...}: writes a data set into the store (seed.h);
// - POST /__bench/emit {"event": NAME, "payload": P}: sends an interface event that has
//   no engine form (menu://…, update://check);
// - GET /__bench/calls: every command received so far, as {name, args, ok, answer}.
//
// Usage: orvanta_web_host [--port N] [--mail] [--outbox-tick-ms N] [--snooze-tick-ms N].
// Prints "listening http://127.0.0.1:PORT" once it accepts connections and runs until
// SIGINT or SIGTERM.
//
// Mail mode (--mail) puts real mail servers behind the engine (mail_bench.h): the
// fixture's Dovecot and SMTP server on loopback, with users alice@example.test
// (alice-pw), bob@example.test (bob-pw) and carol@example.test (carol-pw). Alice's
// mailbox holds about 330 letters over INBOX, Projects and Archive (plus empty Sent,
// Drafts, Trash and Junk): generated letter i (0..279) has the subject
// "<topic> <i>", the date corpusBase - (i + 1) * 150 min, lies in Projects when
// i % 10 is 3 or 7, in Archive when it is 5, else in INBOX; it is unread when i % 3
// is 0, flagged when i % 11 is 1, has a CSV attachment when i % 9 is 4, and when
// i % 12 is 2 it starts a thread with two "Re: " replies 25 and 50 minutes later.
// On top of the Inbox lies the thread "Offsite agenda for Friday" (Carol, Priya, Carol;
// the replies unread), and there are letters in Chinese ("季度预算评审会议" in INBOX
// with budget.csv, "会议纪要：产品路线图" in Projects) and Japanese
// ("出張の予定について" in INBOX). Bob has 36 letters over INBOX and Travel; carol
// has no account (a correspondent, and a login for adding one through the interface). Both accounts
// are added through the engine (IMAP and SMTP on the plain loopback ports) and their first sync
// round and the download of every body have run to their end before the host listens; then alice's
// letters 4 and 18 are pinned and 6 and 20 snoozed for three days. The engine is started (outbox,
// snooze and remote-operation workers), but an account's loop runs one round (and the body fill)
// per wake-up and watches no Inbox, so the stored mail changes only when the interface or a test
// asks. Before the "listening" line the host prints
//   mail {"imapPort", "imapsPort", "smtpPort" (plain, AUTH in the clear),
//         "smtpStarttlsPort", "smtpsPort", "lmtpPort", "corpusBase" (ms),
//         "users": [{login, password, accountId (null for carol)}]}
// Timings of mail mode: the outbox worker's tick (--outbox-tick-ms, 100 by default)
// and the snooze worker's (--snooze-tick-ms, 1000); the undo-send delay is the
// stored setting undoSendSeconds (0 unless a test seeds another).
// Mail controls, for the test runner only like the others:
// - POST /__bench/mail/deliver {"login", "raw"}: delivers a message to the INBOX
//   over LMTP;
// - GET /__bench/mail/messages?login=L&mailbox=M: [{uid, subject (decoded),
//   messageId, flags: ["\\Seen", ...]}] as doveadm fetches them;
// - POST /__bench/mail/doveadm {"args": [...]}: runs doveadm on the instance
//   (e.g. ["mailbox", "delete", "-u", L, "Projects"]); answers {"output"};
// - POST /__bench/mail/smtp {"reject": {"stage", "code", "text"}} or
//   {"acceptAll": true}: the SMTP server refuses at a stage from now on, or
//   accepts again (stages as in mail_server.h);
// - GET /__bench/mail/smtp_received: [{authLogin, mailFrom, rcptTo, data}];
// - POST /__bench/sync {"accountId"}: one real sync round of the account, answered
//   when it has ended (204, or 500 with the round's error).
// Errors of the controls are 400 with a JSON text.
#include <boost/asio.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "commands/service_options.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "config/permissions.h"
#include "credentials/file_secret_store.h"
#include "engine/core/engine.h"
#include "engine/core/startup.h"
#include "fixture/temp_dir.h"
#include "platform/testing/recording_platform.h"
#include "runtime/runtime.h"
#include "web_host/event_hub.h"
#include "web_host/frame_proof.h"
#include "web_host/mail_bench.h"
#include "web_host/seed.h"

namespace orvanta::web_host {

// The asset table of the interface's test build, generated at build time.
const config::AssetTableData& bench_assets();

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = mail_core::model::json;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using AnswerChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, bool, Json)>;
using EventChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
using asio::awaitable;
using asio::use_awaitable;

struct Host {
    Host(const config::AssetTableData& table, std::string origin, const commands::CommandEnv& env,
         mail_core::engine::Engine& engine, EventHub& hub)
        : config(config::app_config()),
          assets(table),
          permissions(config::permission_authority(std::move(origin))),
          env(env),
          engine(engine),
          hub(hub) {}

    config::AppConfig config;
    config::AssetTable assets;
    config::PermissionAuthority permissions;
    const commands::CommandEnv& env;
    mail_core::engine::Engine& engine;
    EventHub& hub;
    FrameProofs proofs;
    MailBench* mail = nullptr;  // in mail mode

    std::mutex mutex;
    std::optional<std::string> window_label = std::string(config::kMainWindowLabel);
    Json calls = Json::array();
};

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            auto hex = std::string(text.substr(i + 1, 2));
            char* end = nullptr;
            long v = std::strtol(hex.c_str(), &end, 16);
            if (hex.size() == 2 && end == hex.c_str() + 2) {
                out.push_back(static_cast<char>(v));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The parameters of the query part of a request target, decoded; the first of
// repeated keys counts.
std::map<std::string, std::string> query_map(std::string_view query) {
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        auto eq = pair.find('=');
        out.try_emplace(percent_decode(pair.substr(0, eq)),
                        eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

// The value of `key` in the query part of a request target, decoded.
std::string query_value(std::string_view query, std::string_view key) {
    auto params = query_map(query);
    auto it = params.find(std::string(key));
    return it == params.end() ? std::string() : it->second;
}

std::string header(const Request& req, std::string_view name) {
    auto it = req.find(beast::string_view(name.data(), name.size()));
    return it == req.end() ? std::string() : std::string(it->value());
}

Response json_response(const Request& req, http::status status, const Json& value) {
    Response res{status, req.version()};
    res.set(http::field::content_type, "application/json");
    res.set(http::field::cache_control, "no-store");
    auto text = json::dump(value);
    res.body() = text ? *text : "null";
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
}

Response empty_response(const Request& req, http::status status) {
    Response res{status, req.version()};
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
}

void record_call(Host& host, const std::string& name, const Request& req, bool ok,
                 const Json& answer) {
    auto args = json::parse(req.body().empty() ? "{}" : req.body());
    std::lock_guard lock(host.mutex);
    host.calls.push_back(
        Json{{"name", name}, {"args", args ? *args : Json()}, {"ok", ok}, {"answer", answer}});
}

awaitable<Response> command(Host& host, const Request& req, std::string name) {
    std::optional<std::string> label;
    {
        std::lock_guard lock(host.mutex);
        label = host.window_label;
    }
    auto origin = header(req, "origin");
    auto page_url = origin.empty() ? header(req, "referer") : origin + "/";
    config::Caller caller{label ? std::string_view(*label) : std::string_view(),
                          host.proofs.valid(header(req, kFrameHeader)), page_url};
    if (auto allowed = host.permissions.check(name, caller); !allowed) {
        record_call(host, name, req, false, Json(allowed.error().text));
        co_return json_response(req, http::status::forbidden, Json(allowed.error().text));
    }

    commands::Invocation inv;
    inv.name = name;
    auto type = header(req, "content-type");
    if (type.empty() || type.starts_with("application/json"))
        inv.body = commands::JsonBody{req.body().empty() ? "{}" : req.body()};
    else
        inv.body = commands::RawBody{req.body()};
    for (const auto& field : req) {
        std::string key(field.name_string());
        for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        inv.headers[key] = std::string(field.value());
    }
    inv.window_label = label;
    inv.webview_label = label.value_or("");
    auto executor = co_await asio::this_coro::executor;
    auto channel = std::make_shared<AnswerChannel>(executor, 1);
    inv.reply = commands::Reply([channel](bool ok, Json value) {
        channel->try_send(boost::system::error_code{}, ok, std::move(value));
    });
    if (!commands::dispatch_command(inv, host.env)) {
        auto text = Json(commands::not_found_text(name));
        record_call(host, name, req, false, text);
        co_return json_response(req, http::status::not_found, text);
    }
    auto [ec, ok, value] = co_await channel->async_receive(asio::as_tuple(use_awaitable));
    if (ec) co_return empty_response(req, http::status::service_unavailable);
    record_call(host, name, req, ok, value);
    co_return json_response(req, ok ? http::status::ok : http::status::internal_server_error,
                            value);
}

Response asset(Host& host, const Request& req, const std::string& path) {
    auto found = config::serve_asset(host.assets, host.config.csp, path);
    if (!found) return empty_response(req, http::status::not_found);
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, found->mime_type);
    res.set(http::field::cache_control, "no-store");
    if (found->content_security_policy) {
        res.set("Content-Security-Policy", *found->content_security_policy);
        if (is_top_level_navigation(header(req, "sec-fetch-dest")))
            found->body = with_frame_token(found->body, host.proofs.issue());
    }
    res.body() = std::move(found->body);
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
}

// Whether a request comes from a browser page: browsers send Sec-Fetch-Site with
// every request and an Origin with every POST, the test runner neither.
bool from_browser(const Request& req) {
    return !header(req, "sec-fetch-site").empty() || !header(req, "origin").empty();
}

Response bench_control(Host& host, const Request& req, std::string_view path) {
    // The controls change what the page may do (its window label, the store): no page,
    // and so no frame of one, may reach them.
    if (from_browser(req))
        return json_response(req, http::status::forbidden,
                             Json("bench controls are for the test runner only"));
    if (path == "/__bench/calls") {
        std::lock_guard lock(host.mutex);
        return json_response(req, http::status::ok, host.calls);
    }
    auto body = json::parse(req.body().empty() ? "{}" : req.body());
    if (!body || !body->is_object())
        return json_response(req, http::status::bad_request, Json("the body is not a JSON object"));
    if (path == "/__bench/window") {
        auto label = body->value("label", Json());
        std::lock_guard lock(host.mutex);
        host.window_label =
            label.is_string() ? std::optional(label.get<std::string>()) : std::nullopt;
        return empty_response(req, http::status::no_content);
    }
    if (path == "/__bench/seed") {
        auto seeded = seed_store(host.engine, *body);
        if (!seeded)
            return json_response(req, http::status::bad_request, Json(seeded.error().text));
        return empty_response(req, http::status::no_content);
    }
    if (path == "/__bench/emit") {
        host.hub.send({body->value("event", std::string()), body->value("payload", Json())});
        return empty_response(req, http::status::no_content);
    }
    return empty_response(req, http::status::not_found);
}

// The mail controls and /__bench/sync (see the header comment).
awaitable<Response> mail_control(Host& host, const Request& req, std::string path,
                                 std::string_view query) {
    if (from_browser(req))
        co_return json_response(req, http::status::forbidden,
                                Json("bench controls are for the test runner only"));
    if (!host.mail)
        co_return json_response(req, http::status::not_found, Json("the host runs without --mail"));
    auto body = json::parse(req.body().empty() ? "{}" : req.body());
    if (!body || !body->is_object())
        co_return json_response(req, http::status::bad_request,
                                Json("the body is not a JSON object"));
    if (path == "/__bench/sync") {
        auto account = body->value("accountId", std::string());
        if (account.empty())
            co_return json_response(req, http::status::bad_request,
                                    Json("missing text \"accountId\""));
        using Done =
            asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
        auto done = std::make_shared<Done>(co_await asio::this_coro::executor, 1);
        host.mail->request_round(host.engine, account, [done](std::string error) {
            done->try_send(boost::system::error_code{}, std::move(error));
        });
        auto [ec, error] = co_await done->async_receive(asio::as_tuple(use_awaitable));
        if (ec) co_return empty_response(req, http::status::service_unavailable);
        if (!error.empty())
            co_return json_response(req, http::status::internal_server_error, Json(error));
        co_return empty_response(req, http::status::no_content);
    }
    auto name = path.substr(std::string_view("/__bench/mail/").size());
    auto params = query_map(query);
    auto call = [&] { return host.mail->control(name, *body, params); };
    auto result = co_await mail_core::runtime::run_blocking(call);
    if (!result) co_return json_response(req, http::status::bad_request, Json(result.error().text));
    co_return json_response(req, http::status::ok, *result);
}

// Removes the stream's subscription however the coroutine ends.
struct Subscription {
    EventHub& hub;
    int id;
    ~Subscription() { hub.unsubscribe(id); }
};

// Answers GET /events: the response head, then one SSE message per event until the
// page goes away. The stream has no length, so the connection ends with it.
awaitable<void> event_stream(beast::tcp_stream& stream, Host& host, const Request& req,
                             std::string_view query) {
    if (!host.proofs.valid(query_value(query, kFrameQueryKey))) {
        auto res = empty_response(req, http::status::forbidden);
        res.keep_alive(false);
        co_await http::async_write(stream, res, asio::as_tuple(use_awaitable));
        co_return;
    }
    http::response<http::empty_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "text/event-stream");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(false);
    http::response_serializer<http::empty_body> head{res};
    auto [ec, n] = co_await http::async_write_header(stream, head, asio::as_tuple(use_awaitable));
    if (ec) co_return;
    auto channel = std::make_shared<EventChannel>(co_await asio::this_coro::executor, 1024);
    Subscription sub{host.hub, host.hub.subscribe([channel](const std::string& message) {
                         channel->try_send(boost::system::error_code{}, message);
                     })};
    std::string message = ": open\n\n";
    for (;;) {
        auto [wec, written] = co_await asio::async_write(stream, asio::buffer(message),
                                                         asio::as_tuple(use_awaitable));
        if (wec) co_return;
        auto [rec, next] = co_await channel->async_receive(asio::as_tuple(use_awaitable));
        if (rec) co_return;
        message = std::move(next);
    }
}

awaitable<void> session(tcp::socket socket, Host& host) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        Request req;
        http::request_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        auto [ec, n] =
            co_await http::async_read(stream, buffer, parser, asio::as_tuple(use_awaitable));
        if (ec) co_return;
        req = parser.release();
        std::string_view target(req.target().data(), req.target().size());
        auto q = target.find('?');
        auto path = percent_decode(target.substr(0, q));
        auto query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);

        Response res;
        if (req.method() == http::verb::post && path.starts_with("/ipc/")) {
            res = co_await command(host, req, path.substr(5));
        } else if (req.method() == http::verb::get && path == "/events") {
            co_await event_stream(stream, host, req, query);
            co_return;
        } else if (path.starts_with("/__bench/mail/") || path == "/__bench/sync") {
            res = co_await mail_control(host, req, path, query);
        } else if (path.starts_with("/__bench/")) {
            res = bench_control(host, req, path);
        } else if (req.method() == http::verb::get || req.method() == http::verb::head) {
            res = asset(host, req, path);
        } else {
            res = empty_response(req, http::status::method_not_allowed);
        }
        auto keep = res.keep_alive();
        auto [wec, written] =
            co_await http::async_write(stream, res, asio::as_tuple(use_awaitable));
        if (wec || !keep) co_return;
    }
}

awaitable<void> accept_loop(tcp::acceptor acceptor, Host& host) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
        if (ec) co_return;
        asio::co_spawn(acceptor.get_executor(), session(std::move(socket), host), asio::detached);
    }
}

struct HostOptions {
    unsigned short port = 0;
    bool mail = false;
    int outbox_tick_ms = 100;
    int snooze_tick_ms = 1000;
};

int run(const HostOptions& host_options) {
    orvanta::testing::TempDir dir("orvanta-web-host");
    auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    // Commands that find the data directory by themselves (pasted files) must use
    // this one, not the user's own.
    ::setenv("VTX_DATA_DIR", data.c_str(), 1);
    std::optional<MailBench> mail;
    if (host_options.mail) {
        // The servers are on loopback: no proxy of the environment may sit between.
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(v);
        try {
            mail.emplace();
        } catch (const std::exception& e) {
            std::cerr << "mail servers: " << e.what() << "\n";
            return 1;
        }
    }
    mail_core::runtime::Runtime runtime{2};
    auto hub = std::make_shared<EventHub>();
    auto secrets = mail_core::credentials::open_file_secret_store(data);
    if (!secrets) {
        std::cerr << secrets.error() << "\n";
        return 1;
    }
    mail_core::engine::EngineOptions options;
    options.executor = runtime.get_executor();
    if (mail) {
        options.hooks.account_loop = mail->account_loop();
        options.timings.outbox_tick = std::chrono::milliseconds(host_options.outbox_tick_ms);
        options.timings.snooze_tick = std::chrono::milliseconds(host_options.snooze_tick_ms);
        options.timings.sent_rewake_first = std::chrono::milliseconds(200);
        options.timings.sent_rewake_second = std::chrono::milliseconds(400);
        options.timings.smtp_step = std::chrono::seconds(10);
    }
    auto engine = mail_core::engine::open_engine(data, *secrets, hub, std::move(options));
    if (!engine) {
        std::cerr << engine.error() << "\n";
        return 1;
    }
    if (mail) {
        if (auto prepared = mail->prepare(runtime, *engine); !prepared) {
            std::cerr << prepared.error() << "\n";
            mail_core::engine::shutdown_engine(**engine, std::chrono::seconds(10));
            runtime.stop();
            return 1;
        }
        mail_core::engine::start_engine(*engine);
    }
    commands::AppStateSlot states;
    states.manage(commands::AppState{*engine});
    platform::testing::RecordingPlatform platform;
    commands::CommandEnv env{states, platform, runtime.get_executor(),
                             commands::offline_services()};

    auto io = std::make_unique<asio::io_context>(1);
    // The mail controls block (doveadm, the SMTP server's control): they run on a
    // pool of the host's own, which waits for them when the io_context ends.
    asio::make_service<mail_core::runtime::BlockingPool>(*io, 2u);
    tcp::acceptor acceptor(*io, {asio::ip::address_v4::loopback(), host_options.port});
    auto origin = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    Host host(bench_assets(), origin, env, **engine, *hub);
    if (mail) {
        host.mail = &*mail;
        auto info = json::dump(mail->info());
        std::cout << "mail " << (info ? *info : "{}") << std::endl;
    }
    asio::co_spawn(*io, accept_loop(std::move(acceptor), host), asio::detached);
    std::optional<asio::signal_set> signals(std::in_place, *io, SIGINT, SIGTERM);
    signals->async_wait([&](const boost::system::error_code&, int) { io->stop(); });
    std::cout << "listening " << origin << std::endl;
    io->run();

    // Commands still running answer (or reject) before the connections go away.
    mail_core::engine::shutdown_engine(**engine, std::chrono::seconds(10));
    runtime.stop();
    signals.reset();
    io.reset();
    return 0;
}

}  // namespace
}  // namespace orvanta::web_host

int main(int argc, char** argv) {
    orvanta::web_host::HostOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        bool has_value = i + 1 < argc;
        if (arg == "--mail") {
            options.mail = true;
        } else if (arg == "--port" && has_value) {
            options.port = static_cast<unsigned short>(std::stoi(argv[++i]));
        } else if (arg == "--outbox-tick-ms" && has_value) {
            options.outbox_tick_ms = std::stoi(argv[++i]);
        } else if (arg == "--snooze-tick-ms" && has_value) {
            options.snooze_tick_ms = std::stoi(argv[++i]);
        } else {
            std::cerr << "unknown argument: " << arg << "\n";
            return 2;
        }
    }
    return orvanta::web_host::run(options);
}
