// CliVault: the tool's SecretStore over the keychain vault the desktop program
// keeps (one item "__vault__", older shards read as well). Gets read the vault
// once per run and keep it; a secret the vault lacks is read from its old
// one-item entry, which the tool never moves or deletes. Sets and deletes read
// the vault again right before they write and apply only their own change to
// what they find, so the desktop program's writes in between are kept.
#pragma once

#include <filesystem>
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

namespace orvanta::cli {

using mail_core::Result;

class CliVault final : public mail_core::credentials::SecretStore {
  public:
    explicit CliVault(std::shared_ptr<mail_core::credentials::KeychainBackend> backend);

    Result<std::optional<std::string>> get_password(const std::string& account_id) override;
    Result<void> set_password(const std::string& account_id, const std::string& password) override;
    Result<void> delete_password(const std::string& account_id) override;
    Result<std::optional<std::string>> get_refresh_token(const std::string& account_id) override;
    Result<void> set_refresh_token(const std::string& account_id,
                                   const std::string& token) override;
    Result<void> delete_refresh_token(const std::string& account_id) override;

    // Every secret text this vault has handed out or written during the run, so
    // that the tool can keep them out of what it prints.
    std::vector<std::string> secrets_seen() const;

    // From now on every operation fails with `why` and the keychain is not
    // touched: the accounts of this run come from a data directory that is not
    // the user's own (see untrusted_data_dir).
    void refuse_secrets(std::string why);

  private:
    Result<std::optional<std::string>> get(std::string_view prefix, std::string_view old_service,
                                           const std::string& account_id);
    Result<void> put(std::string_view prefix, const std::string& account_id,
                     std::optional<std::string> value);
    void note_secret(const std::string& text);

    std::shared_ptr<mail_core::credentials::KeychainBackend> backend_;
    mutable std::mutex mutex_;
    std::optional<mail_core::credentials::StringMap> cache_;
    std::vector<std::string> seen_;
    std::optional<std::string> refusal_;
};

// Why the secrets of the keychain must not serve the accounts stored in
// `data_dir`, or none when the folder is the user's own: the folder (symbolic
// links followed) and, where they exist, its mail.db (not a symbolic link) and
// mail.db-wal must belong to the user running the tool and be writable by nobody
// else. The vault is found by account id alone, so whoever wrote a mail.db the
// tool opens could otherwise send the user's password to a server of their
// choosing. Examined before the database is opened, as it was found (SQLite,
// running as root, gives a log file the database's owner when it opens it).
std::optional<std::string> untrusted_data_dir(const std::filesystem::path& data_dir);

}  // namespace orvanta::cli
