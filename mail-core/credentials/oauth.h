// The Google OAuth pieces that are not HTTP calls: the client configuration, the
// redirect address, state and PKCE pair, the authorisation address, the answers of
// the loopback listener, and the check of a provider authorisation code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace mail_core::credentials {

struct OAuthClientConfig {
    std::string client_id;
    std::optional<std::string> client_secret;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::string userinfo_endpoint;
    bool operator==(const OAuthClientConfig&) const = default;
};

// The configuration of `client_id` with Google's three endpoints.
OAuthClientConfig build_google_client_config(std::string client_id,
                                             std::optional<std::string> client_secret);

// The client compiled in through the build settings ORVANTA_GOOGLE_CLIENT_ID and
// ORVANTA_GOOGLE_CLIENT_SECRET; none when no identifier was set (Google sign-in
// is then not configured).
std::optional<OAuthClientConfig> default_google_client_config();

// Google's full-access Gmail scope (IMAP and SMTP) followed by the OpenID scopes.
inline constexpr std::string_view kGoogleScope = "https://mail.google.com/ openid email profile";

struct PkcePair {
    std::string verifier;   // 43 characters of base64url
    std::string challenge;  // base64url of the verifier's SHA-256, method S256
};

// A fresh pair; the verifier encodes 32 bytes of the system's cryptographic
// random source.
PkcePair pkce_pair();

// The S256 challenge of `verifier`.
std::string pkce_challenge(std::string_view verifier);

// A fresh random (version 4) UUID as 32 lower-case hexadecimal digits.
std::string new_oauth_state();

// "http://127.0.0.1:{port}/callback".
std::string redirect_uri(std::uint16_t port);

using FormFields = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded as the WHATWG URL standard serialises it:
// ASCII letters, digits and "*-._" unchanged, space as "+", every other byte as
// %XX; pairs joined with "&".
std::string form_urlencode(const FormFields& fields);

// Decodes an application/x-www-form-urlencoded query into pairs ("+" is a space,
// percent escapes decoded, empty pieces skipped, a piece without "=" has an empty
// value). The bytes are returned as decoded.
FormFields form_urldecode(std::string_view query);

// The address to open in the browser; "授权地址无效：{}" when the configured
// endpoint is not a usable URL.
Result<std::string> google_authorization_url(const OAuthClientConfig& config,
                                             std::string_view redirect_uri, std::string_view state,
                                             std::string_view code_challenge);

// The loopback listener's pages.
std::string oauth_success_page();
std::string oauth_failure_page();

// "HTTP/1.1 {status}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length:
// {n}\r\nConnection: close\r\n\r\n{body}".
std::string build_loopback_response(std::string_view status, std::string_view body);

// The provider authorisation code in `text`: trimmed of white space, exactly 16
// letters "a" to "z"; none otherwise.
std::optional<std::string> extract_auth_code(std::string_view text);

}  // namespace mail_core::credentials
