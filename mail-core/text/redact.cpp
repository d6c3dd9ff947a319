/*
 * Masks each secret in turn, working on the text the previous one left; bytes outside ASCII
 * letters and digits count as word boundaries.
 */
#include "text/redact.h"

namespace mail_core::text {

std::string redact_secrets(std::string text, const std::vector<std::string>& secrets) {
    const auto word_byte = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
            const std::size_t end = at + secret.size();
            // Part of a longer run of letters and digits: not this secret.
            if ((at > 0 && word_byte(text[at - 1])) || (end < text.size() && word_byte(text[end])))
                continue;
            text.replace(at, secret.size(), kRedacted);
            // With the loop's `at + 1`, the search resumes just after the mask, so a secret made
            // of asterisks cannot match it again and loop forever.
            at += kRedacted.size() - 1;
        }
    }
    return text;
}

}  // namespace mail_core::text
