// The tool's keychain vault: the credentials module's KeychainVault with the
// tool's rules (a secret of the older one-item layout is read where it is and
// never moved or deleted; a read failure asks the user to let orvanta reach the
// keychain).
#pragma once

#include <memory>

#include "credentials/keychain_backend.h"
#include "credentials/keychain_vault.h"

namespace orvanta::cli {

// A vault with a cache of its own over `backend`.
std::shared_ptr<mail_core::credentials::KeychainVault> make_tool_vault(
    std::shared_ptr<mail_core::credentials::KeychainBackend> backend);

}  // namespace orvanta::cli
