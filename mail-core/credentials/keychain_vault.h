// KeychainVault: the SecretStore of both programs. Every secret lives in one
// keychain item, the vault ("__vault__" in the bundle identifier's service), as a
// JSON object; secrets of the older one-item-per-secret layout are read when the
// vault lacks them. Gets read the vault once and keep it; sets and deletes read
// the vault again right before they write and apply only their own change to
// what they find, so the other program's writes in between are kept.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "credentials/keychain_backend.h"
#include "credentials/secret_store.h"
#include "credentials/strict_json.h"
#include "credentials/vault_format.h"

namespace mail_core::credentials {

// The vault map as this process last read or wrote it, behind the lock that
// serialises every vault operation. One per process (`process_vault_cache`);
// tests make more to play several programs.
struct VaultCache {
    std::mutex mutex;
    std::optional<StringMap> secrets;
};

VaultCache& process_vault_cache();

// What differs between the programs that use the vault.
struct VaultRules {
    // The desktop program copies a secret of the older layout into the vault
    // when it first reads it, and deletes its old item with the secret. The
    // command-line tool reads such a secret where it is and leaves it there.
    bool move_old_entries = true;
    // Appended to the text of a failed vault read.
    std::string read_failure_suffix;
};

class KeychainVault final : public SecretStore {
  public:
    explicit KeychainVault(std::shared_ptr<KeychainBackend> backend,
                           VaultCache& cache = process_vault_cache(), VaultRules rules = {});
    // A vault with a cache of its own.
    KeychainVault(std::shared_ptr<KeychainBackend> backend, VaultRules rules);

    Result<std::optional<std::string>> get_password(const std::string& account_id) override;
    Result<void> set_password(const std::string& account_id, const std::string& password) override;
    Result<void> delete_password(const std::string& account_id) override;
    Result<std::optional<std::string>> get_refresh_token(const std::string& account_id) override;
    Result<void> set_refresh_token(const std::string& account_id,
                                   const std::string& token) override;
    Result<void> delete_refresh_token(const std::string& account_id) override;

    // Every secret text this vault has handed out or written, so that a program
    // can keep them out of what it prints.
    std::vector<std::string> secrets_seen() const;

    // From now on every operation fails with `why` and the keychain is not
    // touched (the command-line tool over a data directory that is not the
    // user's own).
    void refuse_secrets(std::string why);

  private:
    Result<std::optional<std::string>> get(std::string_view prefix, std::string_view old_service,
                                           const std::string& account_id);
    Result<void> remove(std::string_view prefix, std::string_view old_service,
                        const std::string& account_id);

    // These run with the cache lock held.
    Result<void> put(const std::string& name, std::optional<std::string> value);
    std::string read_error_text(const VaultReadError& e) const;
    void note_secret(const std::string& text);

    std::shared_ptr<KeychainBackend> backend_;
    std::unique_ptr<VaultCache> own_cache_;
    VaultCache& cache_;
    const VaultRules rules_;
    std::vector<std::string> seen_;
    std::optional<std::string> refusal_;
};

}  // namespace mail_core::credentials
