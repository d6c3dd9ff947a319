/*
 * Builds and decodes the texts that a Google sign-in exchanges with the browser, without any
 * network traffic. A sign-in takes the client configuration, a fresh state and a PKCE pair, and
 * google_authorization_url joins them with the redirect address into one link. The form encoder
 * writes that link's parameters and the form decoder reads those of the redirect that comes back.
 * The state and the verifier must be kept by the caller until then, since nothing is stored here.
 */
#include "credentials/oauth.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "net/curl.h"
#include "text/case.h"
#include "text/encoding.h"

namespace mail_core::credentials {

namespace detail {
// A const at namespace scope is private to its source file by default; extern lets these two be
// defined in another one.
extern const std::string_view google_client_id;
extern const std::string_view google_client_secret;
}  // namespace detail

namespace {

constexpr std::string_view kGoogleAuthorizationEndpoint =
    "https://accounts.google.com/o/oauth2/v2/auth";
constexpr std::string_view kGoogleTokenEndpoint = "https://oauth2.googleapis.com/token";
constexpr std::string_view kGoogleUserinfoEndpoint =
    "https://openidconnect.googleapis.com/v1/userinfo";

// Spelled out as ranges instead of isalnum, whose answer depends on the locale. "~" is not in the
// set and becomes %7E.
bool form_safe(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

void append_form_encoded(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char ch : s) {
        // Plain char may be signed, and a byte above 0x7F would then give a negative index into
        // the digit table. As unsigned, 0xC3 gives 12 and 3, written "%C3".
        auto c = static_cast<unsigned char>(ch);
        if (form_safe(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xf]);
        }
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in one pass, so decoded text is not decoded again: "a%2Bb+c" becomes "a+b c". The length
// test comes before the two digits are read, which keeps "100%" or "%4" at the end of the input
// within bounds.
std::string form_decode_part(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
                   hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(c);  // a stray "%" stays as it is
        }
    }
    return out;
}

}  // namespace

OAuthClientConfig build_google_client_config(std::string client_id,
                                             std::optional<std::string> client_secret) {
    return OAuthClientConfig{
        std::move(client_id), std::move(client_secret), std::string(kGoogleAuthorizationEndpoint),
        std::string(kGoogleTokenEndpoint), std::string(kGoogleUserinfoEndpoint)};
}

// An empty identifier means no configuration at all, while an empty secret still gives one, with
// the secret absent rather than an empty string.
std::optional<OAuthClientConfig> default_google_client_config() {
    if (detail::google_client_id.empty()) return std::nullopt;
    std::optional<std::string> secret;
    if (!detail::google_client_secret.empty()) secret = std::string(detail::google_client_secret);
    return build_google_client_config(std::string(detail::google_client_id), std::move(secret));
}

// Hashes the verifier's text as it will be sent, not the random bytes behind it, because the
// server repeats the hash over the text it receives. The digest's 32 bytes are 256 bits, so at 6
// bits a character the result has 43.
std::string pkce_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return text::base64url_encode(
        std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

PkcePair pkce_pair() {
    PkcePair pair;
    pair.verifier = text::base64url_encode(text::random_bytes(32));
    pair.challenge = pkce_challenge(pair.verifier);
    return pair;
}

std::string new_oauth_state() {
    auto b = text::random_bytes(16);
    // Overwrites the high half of byte 6, for example 0xAB to 0x4B, which makes the 13th digit
    // "4". With the two bits set in byte 8, 122 of the 128 bits stay random.
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xf]);
    }
    return out;
}

// The path must stay equal to the one wait_for_redirect accepts, or the browser's return is
// answered with 404.
std::string redirect_uri(std::uint16_t port) {
    return fmt::format("http://127.0.0.1:{}/callback", port);
}

std::string form_urlencode(const FormFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // Testing the output for emptiness is enough to place the separators, because even a pair
        // with empty name and value has left a "=" behind.
        if (!out.empty()) out.push_back('&');
        append_form_encoded(out, name);
        out.push_back('=');
        append_form_encoded(out, value);
    }
    return out;
}

// Splits first and decodes afterwards, so an escaped "&" or "=" inside a value doesn't divide it.
// "a=1&&b=c=d&e" gives (a, 1), (b, c=d) and (e, empty). Repeated names are kept in their order;
// the caller chooses between them.
FormFields form_urldecode(std::string_view query) {
    FormFields out;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        out.emplace_back(form_decode_part(name), form_decode_part(value));
    }
    return out;
}

Result<std::string> google_authorization_url(const OAuthClientConfig& config,
                                             std::string_view redirect, std::string_view state,
                                             std::string_view code_challenge) {
    net::CurlUrl url(curl_url());
    if (!url) return fail(ErrorKind::other, "授权地址无效：内存不足");
    if (CURLUcode rc =
            curl_url_set(url.get(), CURLUPART_URL, config.authorization_endpoint.c_str(), 0);
        rc != CURLUE_OK) {
        return fail(ErrorKind::other, fmt::format("授权地址无效：{}", curl_url_strerror(rc)));
    }
    // Reads a part in its encoded form and then removes it from the URL, so that the base address
    // read further down has neither query nor fragment. A part that isn't there yields an empty
    // string.
    auto take_part = [&](CURLUPart part) {
        std::string text;
        char* value = nullptr;
        if (curl_url_get(url.get(), part, &value, 0) == CURLUE_OK && value) {
            net::CurlString owned(value);
            text = value;
        }
        curl_url_set(url.get(), part, nullptr, 0);
        return text;
    };
    // The endpoint's own query and fragment are kept byte for byte; the
    // parameters follow its query, the fragment stays last.
    std::string query = take_part(CURLUPART_QUERY);
    std::string fragment = take_part(CURLUPART_FRAGMENT);
    char* base = nullptr;
    if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &base, 0); rc != CURLUE_OK || !base) {
        return fail(ErrorKind::other, fmt::format("授权地址无效：{}", curl_url_strerror(rc)));
    }
    net::CurlString owned(base);
    if (!query.empty()) query.push_back('&');
    // Encoding happens here, so the arguments must come in plain; an already encoded redirect
    // would be encoded twice. "offline" asks Google for a refresh token and "consent" shows the
    // consent page even to a user who agreed before.
    query += form_urlencode({
        {"client_id", config.client_id},
        {"redirect_uri", std::string(redirect)},
        {"response_type", "code"},
        {"scope", std::string(kGoogleScope)},
        {"state", std::string(state)},
        {"code_challenge", std::string(code_challenge)},
        {"code_challenge_method", "S256"},
        {"access_type", "offline"},
        {"prompt", "consent"},
    });
    std::string result = std::string(base) + "?" + query;
    if (!fragment.empty()) result += "#" + fragment;
    return result;
}

namespace {

// The message is put into the HTML unescaped, so it must be fixed text without markup; the failure
// page accordingly doesn't repeat what Google reported.
std::string page(std::string_view message) {
    return fmt::format(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Orvanta</title></head>"
        "<body "
        "style=\"font-family:-apple-system,sans-serif;padding:48px\"><h2>{}</h2></body></html>",
        message);
}

}  // namespace

std::string oauth_success_page() {
    return page("授权成功，可以关闭此页面返回Orvanta");
}
std::string oauth_failure_page() {
    return page("授权未完成，请回到Orvanta重试");
}

// Content-Length counts bytes, and size() does too; a Chinese character takes three in UTF-8. An
// empty body gives a length of 0, which is what the error answers use.
std::string build_loopback_response(std::string_view status, std::string_view body) {
    return fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
        "{}\r\nConnection: close\r\n\r\n{}",
        status, body.size(), body);
}

std::optional<std::string> extract_auth_code(std::string_view text) {
    // Codes copied from a web page often carry a no-break space or an ideographic one.
    text = text::trim_unicode_white_space(text);
    // The length is tested after trimming, in bytes. Spaces between groups of letters are not
    // removed, so "abcd efgh ijkl mnop" has 19 and gives none, as does a capital letter.
    if (text.size() != 16) return std::nullopt;
    for (char c : text) {
        if (c < 'a' || c > 'z') return std::nullopt;
    }
    return std::string(text);
}

}  // namespace mail_core::credentials
