// The keychain as the vault sees it: text items addressed by service and account,
// with "no such item" kept apart from every other failure. Production uses the
// Secret Service (secret_service_backend.h); tests use an in-memory backend.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace mail_core::credentials {

class KeychainBackend {
  public:
    virtual ~KeychainBackend() = default;

    // The item's text; none when no such item exists; an error text for every
    // other failure (access refused, data that is not UTF-8, keychain unavailable).
    virtual Result<std::optional<std::string>> lookup(std::string_view service,
                                                      std::string_view account) = 0;
    // Creates the item or replaces its text.
    virtual Result<void> store(std::string_view service, std::string_view account,
                               std::string_view text) = 0;
    // Deletes the item: true when it existed, false when there was none.
    virtual Result<bool> remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace mail_core::credentials
