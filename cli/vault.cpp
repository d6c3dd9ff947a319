/*
 * Builds a vault over the given backend, with old entries left unmoved and a hint supplied for
 * read failures.
 */
#include "cli/vault.h"

namespace orvanta::cli {

namespace cred = mail_core::credentials;

namespace {

// Begins with a full stop, so the text before it needs none.
constexpr std::string_view kReadFailureSuffix = "。请确认允许 orvanta 访问钥匙串";

}  // namespace

std::shared_ptr<cred::KeychainVault> make_tool_vault(
    std::shared_ptr<cred::KeychainBackend> backend) {
    return std::make_shared<cred::KeychainVault>(
        std::move(backend),
        cred::VaultRules{.move_old_entries = false,
                         .read_failure_suffix = std::string(kReadFailureSuffix)});
}

}  // namespace orvanta::cli
