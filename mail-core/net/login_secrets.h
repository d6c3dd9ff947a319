// Every form in which a login sends its secret to a server, and what becomes of
// a server's answer to a login before it is shown or logged: a server may quote
// back what it was sent, and the base64 of a password is as good as the password.
// The IMAP and SMTP clients share this one table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/credential.h"

namespace mail_core::net {

struct LoginSecrets {
    // The password as typed and as IMAP's LOGIN quotes it, or the access token.
    std::vector<std::string> clear;
    // The base64 arguments of the SASL mechanisms: PLAIN ("\0user\0password"),
    // LOGIN's user name and password, XOAUTH2's initial response.
    std::vector<std::string> encoded;
};

// The forms of `credential` when `user` logs in with it.
LoginSecrets login_secrets(std::string_view user, const model::LoginCredential& credential);

// SASL XOAUTH2's initial response: the base64 of "user=" and the user name,
// 0x01, "auth=Bearer " and the token, 0x01 0x01.
std::string xoauth2_argument(std::string_view user, std::string_view token);

// What is shown in place of a server's line that repeated a login argument.
inline constexpr std::string_view kOmittedLine = "[已略去：服务器的回复复述了登录凭据]";

// A line (or a text) from a server, fit to be shown or logged: kOmittedLine when
// it repeats one of the encoded arguments, whole or a piece of at least 8
// characters of one (a server that quotes the start of a long command line);
// otherwise every whole form of the secret replaced by "******".
std::string scrub_server_line(std::string line, const LoginSecrets& secrets);

}  // namespace mail_core::net
