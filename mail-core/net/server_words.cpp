/*
 * Judges a refusal by searching an ASCII-lower-cased copy of it for fixed phrases.
 */
#include "net/server_words.h"

#include <initializer_list>
#include <string>

#include "text/case.h"

namespace mail_core::net {

bool server_says_service_disabled(std::string_view words, bool about_imap) {
    const std::string lower = text::ascii_lower(words);
    auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
    auto any = [&](std::initializer_list<std::string_view> parts) {
        for (auto p : parts)
            if (has(p)) return true;
        return false;
    };
    if (any({"未开启", "not enabled"})) return true;
    // These looser words count only where IMAP is the subject: "Service denied" gives false
    // without `about_imap`, "IMAP access denied" gives true.
    return (about_imap || has("imap")) && any({"disabled", "denied", "service"});
}

}  // namespace mail_core::net
