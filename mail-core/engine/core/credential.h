// The login credential of an account: a password account's password from the
// secret store, or a Google account's access token from the engine's cache,
// refreshed at the token endpoint when less than a minute of it is left.
#pragma once

#include "engine/core/engine.h"
#include "imap/session.h"
#include "result.h"
#include "runtime/runtime.h"
#include "store/accounts.h"

namespace mail_core::engine {

// A cached token is used while more than this many milliseconds of it remain.
inline constexpr std::int64_t access_token_margin_ms = 60'000;

// Puts `token` into the engine's cache, valid until `now` plus `lifetime_s`
// seconds.
void cache_access_token(Engine& engine, std::string_view account_id, std::string token,
                        std::uint64_t lifetime_s, std::int64_t now);

// Any task, any number at once. Errors are texts for the user: the secret
// store's, the token endpoint's, "找不到该账号的授权码，请重新添加账号",
// "需要配置 Google Client ID" or "Google 授权已失效，请在账号设置中重新授权".
runtime::awaitable<Result<model::LoginCredential>> account_credential(
    std::shared_ptr<Engine> engine, model::Account account);

}  // namespace mail_core::engine
