// The web root certificates built into the program, and how a TLS client gets
// its trust: the built-in roots in production, or a test CA that only tests pass.
#pragma once

#include <openssl/ssl.h>

#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace mail_core::net {

// The PEM text of the built-in root bundle.
std::string_view builtin_root_certificates();

// What a TLS client trusts. Production code uses the default (the built-in
// roots); tests pass the PEM text of their own CA. No setting of the program
// reaches `test_ca_pem`.
struct TrustAnchors {
    std::optional<std::string> test_ca_pem;
};

// Loads the trust anchors into `ctx`'s certificate store.
Result<void> load_trust(SSL_CTX* ctx, const TrustAnchors& anchors = {});

}  // namespace mail_core::net
