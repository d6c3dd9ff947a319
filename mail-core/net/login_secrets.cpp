/*
 * Builds the clear and base64 forms in which a login's secret travels, then uses them to clean
 * lines that come back from the server. login_secrets makes the table once per credential, and
 * scrub_server_line first looks for pieces of the encoded forms, dropping the line if one is
 * found, and only then replaces whole forms.
 */
#include "net/login_secrets.h"

#include <variant>

#include "text/encoding.h"
#include "text/redact.h"

namespace mail_core::net {

namespace {

// The shortest piece of an encoded argument that counts as repeating it: six
// bytes of what was encoded.
constexpr std::size_t kRepeatedPiece = 8;

// A quoted string's content as IMAP's LOGIN sends it: backslash and double
// quote escaped by a backslash.
std::string quoted_form(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// Slides a window of 8 characters over form, so any shared run of 8 or more is found wherever it
// starts. Forms shorter than that never match here: the user name "ann" encodes to the 4
// characters "YW5u".
bool repeats(std::string_view line, std::string_view form) {
    if (form.size() < kRepeatedPiece) return false;
    for (std::size_t at = 0; at + kRepeatedPiece <= form.size(); ++at)
        if (line.find(form.substr(at, kRepeatedPiece)) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::string xoauth2_argument(std::string_view user, std::string_view token) {
    // The 0x01 stands in its own literal because a hex escape takes in every hex digit after it,
    // and the a of "auth" is one.
    std::string raw =
        "user=" + std::string(user) + "\x01" + "auth=Bearer " + std::string(token) + "\x01\x01";
    return text::base64_encode(raw);
}

LoginSecrets login_secrets(std::string_view user, const model::LoginCredential& credential) {
    LoginSecrets secrets;
    if (const auto* password = std::get_if<model::Password>(&credential)) {
        const std::string& p = password->value;
        secrets.clear = {p};
        // Added only when escaping changed something: a"b also yields a\"b, while a plain password
        // would just be listed twice.
        if (auto quoted = quoted_form(p); quoted != p) secrets.clear.push_back(std::move(quoted));
        // The first NUL is built by count, since a "\0" literal would convert to an empty string.
        secrets.encoded = {text::base64_encode(std::string(1, '\0') + std::string(user) + '\0' + p),
                           text::base64_encode(user), text::base64_encode(p)};
    } else {
        const std::string& token = std::get<model::OAuthToken>(credential).value;
        secrets.clear = {token};
        secrets.encoded = {xoauth2_argument(user, token)};
    }
    return secrets;
}

std::string scrub_server_line(std::string line, const LoginSecrets& secrets) {
    for (const auto& form : secrets.encoded)
        if (repeats(line, form)) return std::string(kOmittedLine);
    // The order matters: the check above needs the line as received, before any replacement breaks
    // up an encoded run.
    line = text::redact_secrets(std::move(line), secrets.clear);
    // A whole form of 8 or more characters has already led to the return above, so this call is
    // for the shorter ones.
    return text::redact_secrets(std::move(line), secrets.encoded);
}

}  // namespace mail_core::net
