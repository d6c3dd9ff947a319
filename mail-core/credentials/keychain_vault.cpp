/*
 * Keeps account secrets as one map in the keychain, with a cached copy that several vaults may
 * share. A get fills the cache on first use, searches it, then falls back to the item of the older
 * layout. Sets and deletes go through put, which rereads the keychain, merges, writes and then
 * refreshes the cache. The cache's mutex guards that map and also each vault's refusal and seen
 * secrets; put and note_secret do not lock it themselves and rely on their callers.
 */
#include "credentials/keychain_vault.h"

#include <fmt/format.h>

#include <algorithm>

#include "runtime/log.h"

namespace mail_core::credentials {

namespace {

constexpr std::string_view kLogTarget = "orvanta_lib::commands";

}  // namespace

VaultCache& process_vault_cache() {
    static VaultCache cache;
    return cache;
}

KeychainVault::KeychainVault(std::shared_ptr<KeychainBackend> backend, VaultCache& cache,
                             VaultRules rules)
    : backend_(std::move(backend)), cache_(cache), rules_(std::move(rules)) {}

// cache_ refers to the object own_cache_ points to, so own_cache_ must be declared before it in
// the class: members are initialised in declaration order, not in the order written here.
KeychainVault::KeychainVault(std::shared_ptr<KeychainBackend> backend, VaultRules rules)
    : backend_(std::move(backend)),
      own_cache_(std::make_unique<VaultCache>()),
      cache_(*own_cache_),
      rules_(std::move(rules)) {}

std::string KeychainVault::read_error_text(const VaultReadError& e) const {
    return describe_vault_read_error(e, rules_.read_failure_suffix);
}

void KeychainVault::note_secret(const std::string& text) {
    if (std::ranges::find(seen_, text) == seen_.end()) seen_.push_back(text);
}

std::vector<std::string> KeychainVault::secrets_seen() const {
    std::lock_guard lock(cache_.mutex);
    return seen_;
}

// Once this is set, gets, sets and deletes return the given text before touching the cache or the
// keychain.
void KeychainVault::refuse_secrets(std::string why) {
    std::lock_guard lock(cache_.mutex);
    refusal_ = std::move(why);
}

// Call with cache_.mutex held; no value means delete the name. base is the first read, mine is
// base with this change, and current is what the keychain holds just before the write. If base has
// a, this call adds b and another program has meanwhile added c, the merge is to keep all three.
Result<void> KeychainVault::put(const std::string& name, std::optional<std::string> value) {
    // The vault as it is now, not as the cache has it: only this change is
    // applied, and nothing is written when the keychain already holds it.
    auto base = read_vault_map(*backend_);
    if (!base) return fail(mail_core::ErrorKind::other, read_error_text(base.error()));
    StringMap mine = *base;
    if (value)
        mine.insert_or_assign(name, *value);
    else
        mine.erase(name);
    // Deleting a name the keychain does not hold ends here, without a write.
    if (mine == *base) return {};

    // Read once more with its layout, right before the write, so that what
    // another program wrote since is kept and its shards are replaced.
    auto current = read_vault_snapshot(*backend_);
    if (!current) return fail(mail_core::ErrorKind::other, read_error_text(current.error()));
    StringMap merged = merge_vault(current->secrets, *base, mine);
    if (auto written = write_vault_over(*backend_, serialize_string_map(merged), current->header);
        !written)
        return fail(written.error().with_context("保存到钥匙串失败："));
    if (value) note_secret(*value);
    // Reached only after a successful write, so a failed one leaves the cache as it was.
    cache_.secrets = std::move(merged);
    return {};
}

Result<std::optional<std::string>> KeychainVault::get(std::string_view prefix,
                                                      std::string_view old_service,
                                                      const std::string& account_id) {
    // Held throughout, keychain reads included: concurrent gets run one by one,
    // and all but the first use the map it cached.
    std::lock_guard lock(cache_.mutex);
    if (refusal_) return fail(mail_core::ErrorKind::other, *refusal_);
    if (!cache_.secrets) {
        auto map = read_vault_map(*backend_);
        if (!map) return fail(mail_core::ErrorKind::other, read_error_text(map.error()));
        log::logger(kLogTarget)->info("钥匙串保险库已读取（{} 项）", map->size());
        // A failed read has already returned with the cache still unset, so the next get tries the
        // keychain again.
        cache_.secrets = std::move(*map);
    }
    const std::string name = secret_name(prefix, account_id);
    if (auto it = cache_.secrets->find(name); it != cache_.secrets->end()) {
        note_secret(it->second);
        return it->second;
    }
    // The entry of the layout before the vault; any failure reading it is none.
    auto old = backend_->lookup(old_service, account_id);
    if (!old || !*old) return std::optional<std::string>{};
    if (rules_.move_old_entries) {
        log::logger(kLogTarget)->info("迁移旧钥匙串记录 {}/{}", old_service, account_id);
        // The move only copies: the old item stays until remove deletes it. If the copy fails, its
        // error is returned in place of the secret.
        TRY(put(name, **old));
    }
    note_secret(**old);
    return std::move(*old);
}

Result<void> KeychainVault::remove(std::string_view prefix, std::string_view old_service,
                                   const std::string& account_id) {
    std::lock_guard lock(cache_.mutex);
    if (refusal_) return fail(mail_core::ErrorKind::other, *refusal_);
    if (auto removed = put(secret_name(prefix, account_id), std::nullopt); !removed) return removed;
    // With the vault entry gone, a surviving old item would be found by the fallback in get and
    // copied back into the vault.
    if (rules_.move_old_entries) (void)backend_->remove(old_service, account_id);
    return {};
}

Result<std::optional<std::string>> KeychainVault::get_password(const std::string& id) {
    // Old password items sit under kVaultService and old tokens under kOAuthService, both looked
    // up by the bare account id rather than the prefixed name.
    return get(kPasswordPrefix, kVaultService, id);
}
Result<void> KeychainVault::set_password(const std::string& id, const std::string& password) {
    std::lock_guard lock(cache_.mutex);
    if (refusal_) return fail(mail_core::ErrorKind::other, *refusal_);
    return put(secret_name(kPasswordPrefix, id), password);
}
Result<void> KeychainVault::delete_password(const std::string& id) {
    return remove(kPasswordPrefix, kVaultService, id);
}
Result<std::optional<std::string>> KeychainVault::get_refresh_token(const std::string& id) {
    return get(kRefreshTokenPrefix, kOAuthService, id);
}
Result<void> KeychainVault::set_refresh_token(const std::string& id, const std::string& token) {
    std::lock_guard lock(cache_.mutex);
    if (refusal_) return fail(mail_core::ErrorKind::other, *refusal_);
    return put(secret_name(kRefreshTokenPrefix, id), token);
}
Result<void> KeychainVault::delete_refresh_token(const std::string& id) {
    return remove(kRefreshTokenPrefix, kOAuthService, id);
}

}  // namespace mail_core::credentials
