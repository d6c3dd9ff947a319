// KeychainVault: the desktop program's SecretStore. Every secret lives in one
// keychain item, the vault ("__vault__" in the bundle identifier's service), as a
// JSON object; secrets of the older one-item-per-secret layout are copied into it
// when first read. Each change re-reads the vault and merges, so the command-line
// tool's changes made in between survive.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "credentials/keychain_backend.h"
#include "credentials/secret_store.h"
#include "credentials/strict_json.h"

namespace mail_core::credentials {

// The vault map as this process last read or wrote it, behind the lock that
// serialises every vault operation. One per process (`process_vault_cache`);
// tests make more to play several programs.
struct VaultCache {
    std::mutex mutex;
    std::optional<StringMap> secrets;
};

VaultCache& process_vault_cache();

class KeychainVault final : public SecretStore {
  public:
    explicit KeychainVault(std::shared_ptr<KeychainBackend> backend,
                           VaultCache& cache = process_vault_cache());

    Result<std::optional<std::string>> get_password(const std::string& account_id) override;
    Result<void> set_password(const std::string& account_id, const std::string& password) override;
    Result<void> delete_password(const std::string& account_id) override;
    Result<std::optional<std::string>> get_refresh_token(const std::string& account_id) override;
    Result<void> set_refresh_token(const std::string& account_id,
                                   const std::string& token) override;
    Result<void> delete_refresh_token(const std::string& account_id) override;

  private:
    Result<std::optional<std::string>> get(std::string_view prefix, std::string_view legacy_service,
                                           const std::string& account_id);
    Result<void> set(std::string_view prefix, const std::string& account_id,
                     const std::string& value);
    Result<void> remove(std::string_view prefix, std::string_view legacy_service,
                        const std::string& account_id);

    // Both run with the cache lock held.
    Result<void> load();
    Result<void> commit(const StringMap& modified);

    std::shared_ptr<KeychainBackend> backend_;
    VaultCache& cache_;
};

}  // namespace mail_core::credentials
