/*
 * Decides whether a server may be used without encryption, and converts accounts to and from JSON.
 * The refusal check builds on the exact, case-sensitive host comparison, so "LOCALHOST" counts as
 * remote.
 */
#include "model/account.h"

namespace mail_core::model {

bool is_loopback_host(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

bool plaintext_refused(const ServerConfig& server) {
    return server.security == Security::none && !is_loopback_host(server.host);
}

Result<void> check_plaintext_allowed(const ServerConfig& server) {
    if (plaintext_refused(server))
        return fail(ErrorKind::other, std::string(kPlaintextRefusedText));
    return {};
}

Result<std::string> encode_account(const Account& account) {
    return json::encode(account);
}

Result<Account> decode_account(std::string_view text) {
    return json::decode<Account>(text);
}

}  // namespace mail_core::model
