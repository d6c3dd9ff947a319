// libFuzzer entry: frames a byte stream into responses and parses each one, with
// small caps so that the limits themselves are exercised.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "imap/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mail_core::imap;
    CodecLimits limits;
    limits.max_line = 4096;
    limits.max_literal = 1 << 16;
    limits.max_depth = 32;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    Framer framer(limits);
    while (!input.empty()) {
        auto frame = framer.next(input);
        if (!frame.error.empty() || frame.length == 0) break;
        auto parsed = parse_response(input.substr(0, frame.length), limits);
        if (parsed.ok()) {
            (void)parsed.response.summary();
            (void)fetch_item(parsed.response, "BODY[]");
        }
        input.remove_prefix(frame.length);
    }
    // The parser must also survive input that the framer never delimited.
    (void)parse_response(std::string_view(reinterpret_cast<const char*>(data), size), limits);
    return 0;
}
