// Block-list patterns: the canonical form of sender addresses, patterns typed by
// the user or derived from selected messages, and matching messages against a
// pattern (an address, or "@" and a domain that also covers its subdomains).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api/rules.h"
#include "result.h"
#include "store/message_store.h"

namespace mail_core::engine {

inline constexpr std::string_view kGmailDomain = "gmail.com";
inline constexpr std::string_view kGoogleMailDomain = "googlemail.com";

// Lower-case, without "+" suffix, the Gmail domain without dots in the local
// part; none when there is no "@", the local part is empty or the domain invalid.
std::optional<std::string> normalize_address(std::string_view text);
// Dot-separated labels of ASCII letters, digits and "-", none empty or starting
// or ending with "-", at least two labels.
bool is_valid_domain(std::string_view text);
// The canonical addresses of From, every From, Sender and Reply-To, without repeats.
std::vector<std::string> block_candidate_addresses(const model::StoredMessage& message);
bool block_rule_matches(std::string_view pattern, const std::vector<std::string>& candidates);
// A pattern from what the user typed, or a text for the user.
Result<std::string> parse_block_pattern(std::string_view text);

// The one sender (or domain) of the selected messages. A store call.
Result<std::string> block_pattern_for_selection(store::Store& store,
                                                const std::vector<std::string>& ids,
                                                BlockScope scope);
// Stored messages the pattern matches, leaving out Sent, Drafts, Trash and Junk.
// A store call.
Result<std::vector<model::StoredMessage>> find_block_matches(
    store::Store& store, std::string_view pattern, std::optional<std::string_view> account_id);

}  // namespace mail_core::engine
