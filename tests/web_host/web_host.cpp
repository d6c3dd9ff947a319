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
// Usage: orvanta_web_host [--port N]. Prints "listening http://127.0.0.1:PORT" once
// it accepts connections and runs until SIGINT or SIGTERM.
#include <boost/asio.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "commands/testing/offline_services.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "config/permissions.h"
#include "credentials/file_secret_store.h"
#include "engine/engine.h"
#include "fixture/temp_dir.h"
#include "platform/testing/recording_platform.h"
#include "runtime/runtime.h"
#include "web_host/event_hub.h"
#include "web_host/frame_proof.h"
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

// The value of `key` in the query part of a request target, decoded.
std::string query_value(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) == key)
            return eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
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
        record_call(host, name, req, false, Json(allowed.error()));
        co_return json_response(req, http::status::forbidden, Json(allowed.error()));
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
        if (!seeded) return json_response(req, http::status::bad_request, Json(seeded.error()));
        return empty_response(req, http::status::no_content);
    }
    if (path == "/__bench/emit") {
        host.hub.send({body->value("event", std::string()), body->value("payload", Json())});
        return empty_response(req, http::status::no_content);
    }
    return empty_response(req, http::status::not_found);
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

int run(unsigned short port) {
    orvanta::testing::TempDir dir("orvanta-web-host");
    auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    // Commands that find the data directory by themselves (pasted files) must use
    // this one, not the user's own.
    ::setenv("VTX_DATA_DIR", data.c_str(), 1);
    mail_core::runtime::Runtime runtime{2};
    auto hub = std::make_shared<EventHub>();
    auto secrets = mail_core::credentials::open_file_secret_store(data);
    if (!secrets) {
        std::cerr << secrets.error() << "\n";
        return 1;
    }
    mail_core::engine::EngineOptions options;
    options.executor = runtime.get_executor();
    auto engine = mail_core::engine::open_engine(data, *secrets, hub, std::move(options));
    if (!engine) {
        std::cerr << engine.error() << "\n";
        return 1;
    }
    commands::ManagedStates states;
    states.manage(commands::AppState{*engine});
    platform::testing::RecordingPlatform platform;
    commands::CommandEnv env{states, platform, runtime.get_executor(),
                             commands::testing::offline_services()};

    auto io = std::make_unique<asio::io_context>(1);
    tcp::acceptor acceptor(*io, {asio::ip::address_v4::loopback(), port});
    auto origin = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    Host host(bench_assets(), origin, env, **engine, *hub);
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
    unsigned short port = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "--port")
            port = static_cast<unsigned short>(std::stoi(argv[i + 1]));
    return orvanta::web_host::run(port);
}
