// One-time GMime set-up shared by the parser and the builder of this module.
#pragma once

#include <gmime/gmime.h>

#include <memory>
#include <string_view>

namespace mail_core::mime::detail {

// Initialises GMime once per process (thread-safe).
void ensure_gmime();

// Parser options used for every parse: lenient RFC 2047/2231 handling, and the
// fallback charsets UTF-8 then GB18030 for undeclared 8-bit header text.
GMimeParserOptions* parser_options();

// Releases a GObject when the holder goes out of scope.
struct GObjectDeleter {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectDeleter>;

// A parser of the message in `bytes` (copied into the parser's own stream).
GPtr<GMimeParser> message_parser(std::string_view bytes);

}  // namespace mail_core::mime::detail
