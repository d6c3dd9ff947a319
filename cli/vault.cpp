#include "cli/vault.h"

#include <fmt/format.h>

#include <algorithm>

namespace orvanta::cli {

namespace cred = mail_core::credentials;
using mail_core::fail;

namespace {

constexpr std::string_view kReadFailureSuffix = "。请确认允许 orvanta 访问钥匙串";

std::string read_error_text(const cred::VaultReadError& e) {
    return cred::describe_vault_read_error(e, kReadFailureSuffix);
}

}  // namespace

CliVault::CliVault(std::shared_ptr<cred::KeychainBackend> backend) : backend_(std::move(backend)) {}

void CliVault::note_secret(const std::string& text) {
    if (std::ranges::find(seen_, text) == seen_.end()) seen_.push_back(text);
}

std::vector<std::string> CliVault::secrets_seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

Result<std::optional<std::string>> CliVault::get(std::string_view prefix,
                                                 std::string_view old_service,
                                                 const std::string& account_id) {
    // Held throughout, keychain reads included: concurrent gets run one by one,
    // and all but the first use the map it cached.
    std::lock_guard lock(mutex_);
    if (!cache_) {
        auto map = cred::read_vault_map(*backend_);
        if (!map) return fail(read_error_text(map.error()));
        cache_ = std::move(*map);
    }
    const std::string name = cred::secret_name(prefix, account_id);
    if (auto it = cache_->find(name); it != cache_->end()) {
        note_secret(it->second);
        return it->second;
    }
    // The entry of the layout before the vault; any failure reading it is none.
    auto old = backend_->lookup(old_service, account_id);
    if (!old || !*old) return std::optional<std::string>{};
    note_secret(**old);
    return std::move(*old);
}

Result<void> CliVault::put(std::string_view prefix, const std::string& account_id,
                           std::optional<std::string> value) {
    auto base = cred::read_vault_map(*backend_);
    if (!base) return fail(read_error_text(base.error()));
    const std::string name = cred::secret_name(prefix, account_id);
    cred::StringMap mine = *base;
    if (value)
        mine.insert_or_assign(name, *value);
    else
        mine.erase(name);
    if (mine == *base) return {};

    // The vault as it is right now, with its layout, so that what another program
    // wrote since the first read is kept: only this change is applied to it.
    auto current = cred::read_vault_snapshot(*backend_);
    if (!current) return fail(read_error_text(current.error()));
    cred::StringMap merged = cred::merge_vault(current->secrets, *base, mine);
    if (auto written =
            cred::write_vault_over(*backend_, cred::serialize_string_map(merged), current->header);
        !written)
        return fail(fmt::format("保存到钥匙串失败：{}", written.error()));

    std::lock_guard lock(mutex_);
    if (value) note_secret(*value);
    cache_ = std::move(merged);
    return {};
}

Result<std::optional<std::string>> CliVault::get_password(const std::string& id) {
    return get(cred::kPasswordPrefix, cred::kVaultService, id);
}
Result<void> CliVault::set_password(const std::string& id, const std::string& password) {
    return put(cred::kPasswordPrefix, id, password);
}
Result<void> CliVault::delete_password(const std::string& id) {
    return put(cred::kPasswordPrefix, id, std::nullopt);
}
Result<std::optional<std::string>> CliVault::get_refresh_token(const std::string& id) {
    return get(cred::kRefreshTokenPrefix, cred::kOAuthService, id);
}
Result<void> CliVault::set_refresh_token(const std::string& id, const std::string& token) {
    return put(cred::kRefreshTokenPrefix, id, token);
}
Result<void> CliVault::delete_refresh_token(const std::string& id) {
    return put(cred::kRefreshTokenPrefix, id, std::nullopt);
}

}  // namespace orvanta::cli
