// What an account logs in with at its IMAP and SMTP servers: a password, or a
// Google access token. Held in memory for one login only; never stored here.
#pragma once

#include <string>
#include <variant>

namespace mail_core::model {

struct Password {
    std::string value;
};
struct OAuthToken {
    std::string value;
};
using LoginCredential = std::variant<Password, OAuthToken>;

}  // namespace mail_core::model
