/*
 * Turns an account into the credential its login needs. Password accounts read the secret store on
 * each call. OAuth accounts try the engine's token cache first, and otherwise exchange the stored
 * refresh token for an access token, save any rotated refresh token, and cache the new access
 * token before returning it.
 */
#include "engine/core/credential.h"

#include <algorithm>
#include <chrono>

#include "credentials/token_client.h"
#include "engine/core/blocking.h"
#include "engine/core/errors.h"

namespace mail_core::engine {

namespace {

constexpr const char* no_client_text = "需要配置 Google Client ID";
constexpr const char* no_refresh_token_text = "Google 授权已失效，请在账号设置中重新授权";

runtime::awaitable<Result<model::LoginCredential>> password_credential(
    std::shared_ptr<Engine> engine, std::string account_id) {
    auto secrets = engine->secrets;
    CO_TRY(auto password,
           co_await run_store_call([&] { return secrets->get_password(account_id); }));
    // A failed read has already returned through CO_TRY; an empty result means the store answered
    // but holds no password.
    if (!password) co_return fail(not_found(kNoPasswordText));
    co_return model::LoginCredential{model::Password{std::move(*password)}};
}

runtime::awaitable<Result<model::LoginCredential>> google_credential(std::shared_ptr<Engine> engine,
                                                                     std::string account_id) {
    // One reading of the clock serves the freshness test and the new expiry.
    const std::int64_t now = engine->now_millis();
    // With expires_at 1,000,000 the cached token serves while now is below 940,000; at exactly
    // 940,000 it is refreshed.
    if (auto cached = engine->access_tokens.get(account_id);
        cached && cached->expires_at - access_token_margin_ms > now) {
        co_return model::LoginCredential{model::OAuthToken{cached->token}};
    }

    auto config = engine->oauth_client_config();
    if (!config) co_return fail(ErrorKind::other, std::string(no_client_text));

    auto secrets = engine->secrets;
    CO_TRY(auto refresh_token,
           co_await run_store_call([&] { return secrets->get_refresh_token(account_id); }));
    if (!refresh_token) co_return fail(ErrorKind::other, std::string(no_refresh_token_text));

    net::HttpClientOptions http;
    http.trust = engine->trust;
    http.timeout =
        std::chrono::duration_cast<std::chrono::milliseconds>(engine->timings.google_request);
    CO_TRY(
        auto answer,
        co_await credentials::request_google_token(
            *config, credentials::refresh_token_grant(*config, std::move(*refresh_token)), http));

    // A rotated refresh token is stored before the access token is used: if
    // the write fails, the next call must not find a token the store lacks.
    if (answer.refresh_token) {
        // This is a named copy because the lambda captures by reference, and it lives in this
        // frame until the call ends.
        auto rotated = *answer.refresh_token;
        CO_TRY_VOID(co_await run_store_call(
            [&] { return secrets->set_refresh_token(account_id, rotated); }));
    }

    // The expiry counts from the reading taken before the request, so time spent on the network
    // shortens the cached life instead of overstating it.
    cache_access_token(*engine, account_id, answer.access_token, answer.expires_in, now);
    co_return model::LoginCredential{model::OAuthToken{std::move(answer.access_token)}};
}

}  // namespace

// A lifetime of 3600 s expires at now + 3,600,000. The cap of 2^40 s gives about 1.1e15 ms, which
// fits the signed 64-bit sum with a wall-clock now.
void cache_access_token(Engine& engine, std::string_view account_id, std::string token,
                        std::uint64_t lifetime_s, std::int64_t now) {
    // A lifetime beyond any real one is capped so that the product cannot overflow.
    const auto lifetime_ms = static_cast<std::int64_t>(
        std::min<std::uint64_t>(lifetime_s, std::uint64_t{1} << 40) * 1000);
    engine.access_tokens.put(account_id, {std::move(token), now + lifetime_ms});
}

// Every auth_type other than oauth2 takes the password path, so a new kind of login needs its own
// branch here.
runtime::awaitable<Result<model::LoginCredential>> account_credential(
    std::shared_ptr<Engine> engine, model::Account account) {
    if (account.auth_type == model::AuthType::oauth2) {
        co_return co_await google_credential(std::move(engine), std::move(account.id));
    }
    co_return co_await password_credential(std::move(engine), std::move(account.id));
}

}  // namespace mail_core::engine
