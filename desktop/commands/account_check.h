// The check several commands make of an optional account argument: none means
// every account; a given id must name a stored account.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/blocking.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "result.h"
#include "runtime/runtime.h"
#include "store/accounts.h"

namespace orvanta::commands {

// Nothing, the store's text, or "找不到这个账号，可能已被删除".
inline mail_core::runtime::awaitable<mail_core::Result<void>> require_account(
    mail_core::engine::Engine& engine, const std::optional<std::string>& account_id) {
    if (!account_id) co_return mail_core::Result<void>{};
    auto account = co_await mail_core::engine::run_store_call(
        [&] { return mail_core::store::load_account(*engine.store, *account_id); });
    if (!account) co_return mail_core::fail(account.error());
    if (!*account)
        co_return mail_core::fail(
            mail_core::engine::not_found(mail_core::engine::kAccountGoneText));
    co_return mail_core::Result<void>{};
}

inline std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

}  // namespace orvanta::commands
