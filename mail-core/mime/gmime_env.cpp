/*
 * Sets up GMime on first use and hands out parsers and one shared options object. Both accessors
 * go through ensure_gmime(), so callers need no set-up call of their own.
 */
#include "mime/gmime_env.h"

#include <mutex>

namespace mail_core::mime::detail {

namespace {
GMimeParserOptions* g_options = nullptr;
std::once_flag g_once;

void init() {
    g_mime_init();
    g_options = g_mime_parser_options_new();
    g_mime_parser_options_set_address_compliance_mode(g_options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(g_options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_rfc2047_compliance_mode(g_options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_allow_addresses_without_domain(g_options, TRUE);
    // The null entry marks the end of the list.
    const char* fallback[] = {"utf-8", "gb18030", nullptr};
    g_mime_parser_options_set_fallback_charsets(g_options, fallback);
}
}  // namespace

void ensure_gmime() {
    // Concurrent first callers wait here until init has finished, so none sees a half-filled
    // g_options.
    std::call_once(g_once, init);
}

GMimeParserOptions* parser_options() {
    ensure_gmime();
    return g_options;
}

GPtr<GMimeParser> message_parser(std::string_view bytes) {
    ensure_gmime();
    // The parser holds its own reference to the stream, so this one may go at return.
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    return parser;
}

}  // namespace mail_core::mime::detail
