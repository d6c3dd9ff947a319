#include "credentials/keychain_vault.h"

#include <fmt/format.h>

#include "credentials/vault_format.h"
#include "runtime/log.h"

namespace mail_core::credentials {

namespace {

constexpr std::string_view kLogTarget = "orvanta_lib::commands";

}  // namespace

VaultCache& process_vault_cache() {
    static VaultCache cache;
    return cache;
}

KeychainVault::KeychainVault(std::shared_ptr<KeychainBackend> backend, VaultCache& cache)
    : backend_(std::move(backend)), cache_(cache) {}

Result<void> KeychainVault::load() {
    if (cache_.secrets) return {};
    auto map = read_vault_map(*backend_);
    if (!map) return fail(ErrorKind::other, describe_vault_read_error(map.error()));
    log::logger(kLogTarget)->info("钥匙串保险库已读取（{} 项）", map->size());
    cache_.secrets = std::move(*map);
    return {};
}

Result<void> KeychainVault::commit(const StringMap& modified) {
    auto fresh = read_vault_map(*backend_);
    if (!fresh) return fail(ErrorKind::other, describe_vault_read_error(fresh.error()));
    StringMap merged = merge_vault(*fresh, *cache_.secrets, modified);
    if (auto written = write_vault(*backend_, serialize_string_map(merged)); !written) {
        return fail(written.error().with_context("保存到钥匙串失败："));
    }
    cache_.secrets = std::move(merged);
    return {};
}

Result<std::optional<std::string>> KeychainVault::get(std::string_view prefix,
                                                      std::string_view legacy_service,
                                                      const std::string& account_id) {
    std::lock_guard lock(cache_.mutex);
    if (auto loaded = load(); !loaded) return fail(std::move(loaded.error()));
    std::string name = secret_name(prefix, account_id);
    if (auto it = cache_.secrets->find(name); it != cache_.secrets->end()) return it->second;

    auto legacy = backend_->lookup(legacy_service, account_id);
    if (!legacy || !*legacy) return std::optional<std::string>{};
    log::logger(kLogTarget)->info("迁移旧钥匙串记录 {}/{}", legacy_service, account_id);
    StringMap modified = *cache_.secrets;
    modified.insert_or_assign(name, **legacy);
    if (auto committed = commit(modified); !committed) return fail(std::move(committed.error()));
    return std::move(*legacy);
}

Result<void> KeychainVault::set(std::string_view prefix, const std::string& account_id,
                                const std::string& value) {
    std::lock_guard lock(cache_.mutex);
    if (auto loaded = load(); !loaded) return loaded;
    std::string name = secret_name(prefix, account_id);
    if (auto it = cache_.secrets->find(name); it != cache_.secrets->end() && it->second == value)
        return {};
    StringMap modified = *cache_.secrets;
    modified.insert_or_assign(std::move(name), value);
    return commit(modified);
}

Result<void> KeychainVault::remove(std::string_view prefix, std::string_view legacy_service,
                                   const std::string& account_id) {
    {
        std::lock_guard lock(cache_.mutex);
        if (auto loaded = load(); !loaded) return loaded;
        std::string name = secret_name(prefix, account_id);
        if (cache_.secrets->contains(name)) {
            StringMap modified = *cache_.secrets;
            modified.erase(name);
            if (auto committed = commit(modified); !committed) return committed;
        }
    }
    (void)backend_->remove(legacy_service, account_id);
    return {};
}

Result<std::optional<std::string>> KeychainVault::get_password(const std::string& id) {
    return get(kPasswordPrefix, kVaultService, id);
}
Result<void> KeychainVault::set_password(const std::string& id, const std::string& password) {
    return set(kPasswordPrefix, id, password);
}
Result<void> KeychainVault::delete_password(const std::string& id) {
    return remove(kPasswordPrefix, kVaultService, id);
}
Result<std::optional<std::string>> KeychainVault::get_refresh_token(const std::string& id) {
    return get(kRefreshTokenPrefix, kOAuthService, id);
}
Result<void> KeychainVault::set_refresh_token(const std::string& id, const std::string& token) {
    return set(kRefreshTokenPrefix, id, token);
}
Result<void> KeychainVault::delete_refresh_token(const std::string& id) {
    return remove(kRefreshTokenPrefix, kOAuthService, id);
}

}  // namespace mail_core::credentials
