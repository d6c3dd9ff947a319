/*
 * Turns bytes into Base64 or hexadecimal text and back through OpenSSL. The URL-safe form is the
 * standard encoding rewritten, and the hexadecimal digits are spelled from freshly drawn random
 * bytes. Decoding checks length, padding and alphabet before OpenSSL sees the text, then trims
 * what the padding added.
 */
#include "text/encoding.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>

namespace mail_core::text {

namespace {

bool in_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    // Four characters per started group of three bytes: 4 bytes give (4 + 2) / 3 = 2 groups, 8
    // characters. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
    // terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return std::string();
    // Counts at most two, so in "Z===" the third "=" stays in the body and fails the alphabet
    // check.
    std::size_t pad = 0;
    while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
    for (std::size_t i = 0; i < text.size() - pad; ++i)
        if (!in_alphabet(text[i])) return std::nullopt;
    // EVP_DecodeBlock checks nothing of the above that matters here, and
    // writes the padding's zero bytes too.
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // "Zg==" decodes to n = 3 with pad = 2, leaving the single byte "f".
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

std::string base64url_encode(std::string_view bytes) {
    std::string out = base64_encode(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        std::abort();
    return out;
}

std::string random_hex(std::size_t n) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (char c : random_bytes(n)) {
        // Without the cast, a byte from 0x80 up could be a negative char and index before the
        // table.
        auto b = static_cast<unsigned char>(c);
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace mail_core::text
