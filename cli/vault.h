// The tool's keychain vault: the credentials module's KeychainVault with the
// tool's rules (a secret of the older one-item layout is read where it is and
// never moved or deleted; a read failure asks the user to let orvanta reach the
// keychain), and the check of the data directory whose accounts it may serve.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "credentials/keychain_backend.h"
#include "credentials/keychain_vault.h"

namespace orvanta::cli {

// A vault with a cache of its own over `backend`.
std::shared_ptr<mail_core::credentials::KeychainVault> make_tool_vault(
    std::shared_ptr<mail_core::credentials::KeychainBackend> backend);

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
