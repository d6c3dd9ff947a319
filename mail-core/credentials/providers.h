// The built-in mail provider presets (servers, domains, help link, password hint)
// and the detection of a provider from an e-mail address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/account.h"

namespace mail_core::credentials {

// How a connection to a mail server is secured (TLS from the start, STARTTLS, or
// none for the local host only) and where it goes: the account record's own types.
using model::Security;
using model::ServerConfig;

std::string_view security_name(Security s);  // "tls", "starttls", "none"

// The one provider with the built-in Google sign-in.
enum class OAuthProvider { gmail };

struct Provider {
    std::string id;
    std::string name;
    std::vector<std::string> domains;  // lower case
    ServerConfig imap;
    ServerConfig smtp;
    std::optional<std::string> help_url;
    std::string auth_hint;
    std::optional<OAuthProvider> oauth_provider;
    bool operator==(const Provider&) const = default;
};

Provider make_provider(std::string id, std::string name, std::vector<std::string> domains,
                       ServerConfig imap, ServerConfig smtp, std::optional<std::string> help_url,
                       std::string auth_hint);

// The thirteen presets in list order; a fresh copy on every call.
std::vector<Provider> provider_presets();

// The Gmail preset.
Provider gmail_preset();

// The preset whose domains hold the part after the address's last "@" (trimmed,
// ASCII lower-cased), compared as a whole domain; none otherwise.
std::optional<Provider> provider_for_address(std::string_view address);

}  // namespace mail_core::credentials
