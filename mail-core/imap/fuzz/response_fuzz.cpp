// libFuzzer entry: frames a byte stream into responses and parses each one, with
// small caps so that the limits themselves are exercised.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "imap/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mail_core::imap;
    CodecLimits limits;
    limits.max_line = 4096;
    limits.max_literal = 1 << 16;
    limits.max_depth = 32;
    limits.max_response = 1 << 17;
    limits.max_fetch_items = 64;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first byte chooses how the stream is cut into reads, so that framing
    // across pieces (inside lines and literals) is exercised too.
    std::size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
    Framer framer(limits);
    std::string_view rest = input;
    while (true) {
        auto out = framer.next();
        if (!out.error.empty()) break;
        if (out.frame) {
            auto parsed = parse_response(std::move(*out.frame), limits);
            if (parsed.ok()) {
                (void)parsed.response.summary();
                (void)fetch_item(parsed.response, "BODY[]");
            }
            continue;
        }
        if (rest.empty()) break;
        std::string_view chunk = rest.substr(0, piece);
        framer.feed(chunk);
        rest.remove_prefix(chunk.size());
    }
    // The whole input as one response, fed to the framer in one piece.
    (void)parse_response(input, limits);
    return 0;
}
