// The keychain of the Linux build: the desktop's Secret Service (gnome-keyring,
// KWallet, ...) through libsecret, one item per service and account.
#pragma once

#include <memory>

#include "credentials/keychain_backend.h"

namespace mail_core::credentials {

// Items of the schema "com.vortaplex.orvanta.Secret" with the string attributes
// `service` and `account`, stored in the default collection.
std::shared_ptr<KeychainBackend> make_secret_service_backend();

}  // namespace mail_core::credentials
