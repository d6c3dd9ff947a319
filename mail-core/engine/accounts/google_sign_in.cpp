// The Google sign-in, step by step; any failure ends it with its text. Nothing is
// stored before the refresh token, and a failure after that removes what was
// stored, so a failed sign-in leaves no secret behind. No code, token or
// verifier reaches a log line, an event or an error text.
#include "engine/accounts/google_sign_in.h"

#include <fmt/format.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>

#include "credentials/loopback.h"
#include "credentials/providers.h"
#include "credentials/token_client.h"
#include "engine/accounts/accounts.h"
#include "engine/core/blocking.h"
#include "engine/core/credential.h"
#include "engine/core/log.h"
#include "imap/commands.h"
#include "model/json.h"
#include "model/uuid.h"
#include "net/http_client.h"
#include "net/server_calls.h"
#include "smtp/transport.h"
#include "text/case.h"
#include "text/files.h"

namespace mail_core::engine {

namespace {

using boost::asio::ip::tcp;

constexpr std::string_view kWaitingText = "等待浏览器授权…";
constexpr std::string_view kCancelledText = "已取消 Google 授权";
constexpr std::string_view kTimedOutText = "授权超时（5 分钟内未完成），请重试";
constexpr std::string_view kNoUserinfoText = "无法获取 Google 账号信息，请检查网络后重试";
constexpr std::string_view kDuplicateText = "这个邮箱已经添加过了";
constexpr std::string_view kNoRefreshTokenText =
    "Google 没有返回刷新令牌，请撤销Orvanta的授权后重新授权";
constexpr std::string_view kBusyText = "已有一个授权正在进行，请先完成或取消";

std::string gmail_check_failed(std::string_view cause) {
    return fmt::format("连接 Gmail 失败：{}", cause);
}

std::chrono::milliseconds millis(Duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

// Discards a cancel that was notified after the wait for the browser had ended:
// left in the signal, it would end the next sign-in's wait at once.
struct DiscardLateCancel {
    runtime::Notifier signal;
    // Whether a late cancel was there changes nothing: it is only cleared.
    ~DiscardLateCancel() { (void)signal.try_take(); }
};

// A header value carries no control character but tab (RFC 9110 field-value).
bool fits_header_value(std::string_view s) {
    for (unsigned char c : s) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

// A text member, or null for an absent one; false for any other type.
bool read_text_member(const model::json::Json& v, std::optional<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

// The browser's answer: the first of the cancel signal, the redirect and the
// time limit. The listener is closed by the caller once this returns.
runtime::awaitable<Result<std::string>> wait_for_code(Engine& engine, tcp::acceptor& listener,
                                                      std::string state) {
    using namespace boost::asio::experimental::awaitable_operators;
    credentials::LoopbackTimings loopback;
    loopback.read_limit = millis(engine.timings.sign_in_read);
    // wait_for decides the time limit and the notification in one place, so the
    // race with the redirect needs no timer of its own.
    auto outcome = co_await (engine.sign_in_cancel.wait_for(engine.timings.sign_in) ||
                             credentials::wait_for_redirect(listener, std::move(state), loopback));
    if (outcome.index() == 0) {
        co_return fail(ErrorKind::other,
                       std::string(std::get<0>(outcome) ? kCancelledText : kTimedOutText));
    }
    co_return std::move(std::get<1>(outcome));
}

// The address and name of the signed-in user, from the userinfo endpoint.
runtime::awaitable<Result<RawUserinfo>> fetch_google_userinfo(std::string endpoint,
                                                              std::string access_token,
                                                              net::HttpClientOptions http) {
    auto client = net::build_http_client(std::move(http));
    if (!client) co_return fail(std::move(client.error()));
    if (!fits_header_value(access_token))
        co_return fail(ErrorKind::other, std::string(kNoUserinfoText));
    net::HttpRequest request;
    request.method = "GET";
    request.url = std::move(endpoint);
    request.headers = {{"Authorization", "Bearer " + access_token}};
    auto response = co_await runtime::run_on_call_pool<net::ServerCalls>(
        [&client, &request] { return client->send(request); });
    if (!response || response->status < 200 || response->status > 299)
        co_return fail(ErrorKind::other, std::string(kNoUserinfoText));
    auto info = parse_raw_userinfo(response->body);
    if (!info || !info->email || info->email->find('@') == std::string::npos)
        co_return fail(ErrorKind::other, std::string(kNoUserinfoText));
    co_return std::move(*info);
}

model::Account new_google_account(const RawUserinfo& info, const GoogleSignInOptions& options) {
    const auto gmail = credentials::gmail_preset();
    model::Account a;
    a.id = model::new_uuid();
    a.email = *info.email;
    a.display_name = google_display_name(*info.email, info.name);
    a.color = account_color(a.id);
    a.imap = options.imap.value_or(gmail.imap);
    a.smtp = options.smtp.value_or(gmail.smtp);
    a.username = a.email;
    a.auth_type = model::AuthType::oauth2;
    a.status = model::AccountStatus::syncing;
    a.enabled = true;
    return a;
}

// IMAP and SMTP both accept the access token.
runtime::awaitable<Result<void>> check_gmail_servers(model::Account account,
                                                     std::string access_token,
                                                     ServerCheckOptions options) {
    // Built as named values: g++ 12 mishandles a converted temporary passed to a
    // coroutine inside co_await.
    model::LoginCredential imap_credential = model::OAuthToken{access_token};
    auto session = co_await imap::imap_connect_and_login(account.imap, account.username,
                                                         std::move(imap_credential), options.imap);
    if (!session) co_return fail(session.error().kind, gmail_check_failed(session.error().text));
    co_await imap::imap_logout(std::move(*session));

    model::LoginCredential smtp_credential = model::OAuthToken{std::move(access_token)};
    auto smtp = co_await smtp::smtp_connect_check(account.smtp, account.username,
                                                  std::move(smtp_credential), options.smtp);
    if (!smtp) co_return fail(smtp.error().kind, gmail_check_failed(smtp.error().text));
    co_return Result<void>{};
}

// What the browser is sent to, with what the code exchange needs later: a
// loopback listener on a free port, its redirect address, a PKCE pair and the
// state that the redirect must carry back.
struct AuthorizationRequest {
    tcp::acceptor listener;
    std::string redirect;
    credentials::PkcePair pkce;
    std::string state;
    std::string address;
};

runtime::awaitable<Result<AuthorizationRequest>> prepare_authorization(
    const credentials::OAuthClientConfig& config) {
    CO_TRY(auto bound,
           credentials::bind_loopback_listener(co_await boost::asio::this_coro::executor));
    tcp::acceptor listener = std::move(bound);
    boost::system::error_code ec;
    const auto endpoint = listener.local_endpoint(ec);
    if (ec) co_return fail(text::file_error(ec));
    std::string redirect = credentials::redirect_uri(endpoint.port());
    credentials::PkcePair pkce = credentials::pkce_pair();
    std::string state = credentials::new_oauth_state();
    CO_TRY(auto address,
           credentials::google_authorization_url(config, redirect, state, pkce.challenge));
    co_return AuthorizationRequest{std::move(listener), std::move(redirect), std::move(pkce),
                                   std::move(state), std::move(address)};
}

// Keeps the checked account: its refresh token in the secret store, its access
// token in the cache, its record in the store; then announces it (its loop
// starts once the engine runs, and it is woken).
runtime::awaitable<Result<model::Account>> save_google_account(
    std::shared_ptr<Engine> engine, model::Account account,
    const credentials::TokenResponse& tokens) {
    auto& secrets = *engine->secrets;
    const std::string& refresh_token = *tokens.refresh_token;
    CO_TRY_VOID(co_await run_store_call(
        [&] { return secrets.set_refresh_token(account.id, refresh_token); }));
    cache_access_token(*engine, account.id, tokens.access_token, tokens.expires_in,
                       engine->now_millis());
    auto& db = *engine->store;
    auto upserted = co_await run_store_call([&] { return store::upsert_account(db, account); });
    if (!upserted) {
        // No account uses this id: neither token may stay behind. The store's text
        // is what the user needs to see; a token that cannot be deleted is logged.
        engine->access_tokens.erase(account.id);
        auto deleted =
            co_await run_store_call([&] { return secrets.delete_refresh_token(account.id); });
        if (!deleted) engine_log()->warn("删除未保存账号的 Google 授权失败：{}", deleted.error());
        co_return fail(std::move(upserted.error()));
    }
    co_await run_store_call([&] { announce_new_account(engine, account.id); });
    co_return account;
}

}  // namespace

Result<RawUserinfo> parse_raw_userinfo(std::string_view body) {
    namespace json = model::json;
    auto document = json::read_document(body, json::ParseOptions{.require_object = true});
    if (!document) return fail(ErrorKind::other, json::describe_fault_zh(document.error()));
    RawUserinfo info;
    for (const auto& m : document->members) {
        const json::Json& v = document->root.at(m.key);
        bool ok = true;
        if (m.key == "email") ok = read_text_member(v, info.email);
        if (m.key == "name") ok = read_text_member(v, info.name);
        if (!ok)
            return fail(
                ErrorKind::other,
                json::fault_at_zh(body, m.offset, fmt::format("成员 {} 的类型不对", m.key)));
    }
    return info;
}

std::string google_display_name(const std::string& email, const std::optional<std::string>& name) {
    if (name && !text::trim_unicode_white_space(*name).empty()) return *name;
    return email;
}

runtime::awaitable<Result<model::Account>> run_google_oauth(std::shared_ptr<Engine> engine,
                                                            credentials::OAuthClientConfig config,
                                                            OpenAddress open_address,
                                                            GoogleSignInOptions options) {
    DiscardLateCancel discard{engine->sign_in_cancel};

    CO_TRY(auto request, co_await prepare_authorization(config));
    auto& listener = request.listener;
    const auto& pkce = request.pkce;
    const auto& redirect = request.redirect;

    // The user signs in in the browser, which comes back with a code.
    engine->sink->emit(
        EngineEvent{EngineEvent::OAuth{std::string(kWaitingText), OAuthStage::waiting}});
    CO_TRY_VOID(open_address(request.address));
    auto code = co_await wait_for_code(*engine, listener, request.state);
    boost::system::error_code ec;
    listener.close(ec);
    if (!code) co_return fail(std::move(code.error()));

    // The code for tokens.
    net::HttpClientOptions http;
    http.trust = engine->trust;
    http.timeout = millis(engine->timings.google_request);
    auto grant =
        credentials::authorization_code_grant(config, std::move(*code), pkce.verifier, redirect);
    CO_TRY(auto tokens, co_await credentials::request_google_token(config, std::move(grant), http));

    // Who signed in.
    CO_TRY(auto info,
           co_await fetch_google_userinfo(config.userinfo_endpoint, tokens.access_token, http));

    // Each address once, whatever the case of its letters.
    auto& db = *engine->store;
    CO_TRY(auto accounts, co_await run_store_call([&] { return store::load_accounts(db); }));
    for (const auto& a : accounts) {
        if (text::ascii_iequals(a.email, *info.email))
            co_return fail(ErrorKind::other, std::string(kDuplicateText));
    }

    // Without a refresh token the account could not sign in again later.
    if (!tokens.refresh_token) co_return fail(ErrorKind::other, std::string(kNoRefreshTokenText));

    // The new account, and both servers accepting the token.
    model::Account account = new_google_account(info, options);
    CO_TRY_VOID(
        co_await check_gmail_servers(account, tokens.access_token, server_check_options(*engine)));

    co_return co_await save_google_account(engine, std::move(account), tokens);
}

SignInClaim::~SignInClaim() {
    if (!engine_) return;
    engine_->sign_in_running.store(false);
    // A cancel that arrived while the sign-in was finishing belongs to it; whether
    // one was there changes nothing.
    (void)engine_->sign_in_cancel.try_take();
}

Result<SignInClaim> claim_google_sign_in(std::shared_ptr<Engine> engine) {
    if (engine->sign_in_running.exchange(true))
        return fail(ErrorKind::other, std::string(kBusyText));
    return SignInClaim(std::move(engine));
}

bool google_sign_in_configured(const Engine& engine) {
    return engine.oauth_client_config().has_value();
}

runtime::awaitable<Result<model::Account>> sign_in_with_google(std::shared_ptr<Engine> engine,
                                                               OpenAddress open_address) {
    auto config = engine->oauth_client_config();
    if (!config) co_return fail(ErrorKind::other, "需要配置 Google Client ID");
    // Held until the end of this frame, also when the task ends early, so the
    // flag is always cleared.
    CO_TRY(auto claim, claim_google_sign_in(engine));
    // A cancel left over from an earlier sign-in must not end this one. Whether
    // one was left over does not matter: either way none is pending now.
    (void)engine->sign_in_cancel.try_take();
    auto account = co_await run_google_oauth(engine, std::move(*config), std::move(open_address));
    if (account) {
        engine->sink->emit({EngineEvent::OAuth{std::nullopt, OAuthStage::done}});
        co_return account;
    }
    engine->sink->emit({EngineEvent::OAuth{account.error().text, OAuthStage::failed}});
    co_return fail(account.error());
}

void cancel_google_sign_in(Engine& engine) {
    if (engine.sign_in_running.load()) engine.sign_in_cancel.notify();
}

}  // namespace mail_core::engine
