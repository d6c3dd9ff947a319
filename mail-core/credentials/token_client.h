// The client of Google's token endpoint: posts a grant as a form and turns every
// outcome into a TokenResponse or a text for the user. Nothing sent or received
// here is logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "credentials/oauth.h"
#include "net/http_client.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::credentials {

// The endpoint's JSON answer; every member optional, others ignored.
struct RawToken {
    std::optional<std::string> access_token;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> refresh_token;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
};

struct TokenResponse {
    std::string access_token;  // never empty
    std::uint64_t expires_in = 3600;
    std::optional<std::string> refresh_token;
};

// Strict reading of the answer: one JSON object, no member given twice, each
// listed member of its type (null counts as absent). The error describes the fault
// by position only.
Result<RawToken> parse_raw_token(std::string_view body);

// The outcome of a parsed answer: an error member wins over everything else.
Result<TokenResponse> token_response_from(const RawToken& raw);

// The fields of the two grants, in the order they are sent; the client secret
// only when the configuration has one.
FormFields authorization_code_grant(const OAuthClientConfig& config, std::string code,
                                    std::string code_verifier, std::string redirect_uri);
FormFields refresh_token_grant(const OAuthClientConfig& config, std::string refresh_token);

// Posts `fields` to the configuration's token endpoint. `http` carries the time
// limit and the trust (tests pass their CA there).
runtime::awaitable<Result<TokenResponse>> request_google_token(OAuthClientConfig config,
                                                               FormFields fields,
                                                               net::HttpClientOptions http = {});

}  // namespace mail_core::credentials
