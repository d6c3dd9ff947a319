// Base64 (standard and URL-safe, through OpenSSL) and random bytes from OpenSSL's
// random source.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mail_core::text {

// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);
// Strict: the length a multiple of four, only the standard alphabet, padding
// only at the end (at most two); none otherwise. No white space is accepted.
std::optional<std::string> base64_decode(std::string_view text);
// The URL-safe alphabet ("-", "_") without padding (RFC 4648 §5, as PKCE uses).
std::string base64url_encode(std::string_view bytes);

// `n` bytes from OpenSSL's random source. Ends the program when the source
// fails: no caller may fall back to predictable bytes.
std::string random_bytes(std::size_t n);
// `n` random bytes as 2n lower-case hexadecimal digits.
std::string random_hex(std::size_t n);

}  // namespace mail_core::text
