// Canonical addresses and block patterns; pure text work except the two
// store lookups at the end.
#include "engine/rules/block_list.h"

#include <algorithm>

#include "text/case.h"

namespace mail_core::engine {

namespace {

// Turns sender addresses and typed text into canonical patterns, and compares them by exact text
// or by domain suffix. Patterns come from parse_block_pattern or block_pattern_for_selection, and
// message senders come through block_candidate_addresses. All of these pass addresses through
// normalize_address, and block_rule_matches relies on both sides having that one form. A leading
// "@" marks a domain pattern; anything else is a whole address. find_block_matches puts the steps
// together over stored mail, and nothing is kept between calls.
bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The text after the last "@", or the empty text without one.
std::string_view domain_of(std::string_view address) {
    // The last "@" is also where normalize_address splits, so both agree on where the domain
    // starts.
    auto at = address.rfind('@');
    return at == std::string_view::npos ? std::string_view() : address.substr(at + 1);
}

// `domain` is `d` or a subdomain of it.
bool in_domain(std::string_view domain, std::string_view d) {
    if (domain == d) return true;
    // The size test comes first so that the index below stays in range. The dot test keeps
    // "badexample.com" out of "example.com", while "mail.example.com" is in it.
    return domain.size() > d.size() && domain.ends_with(d) &&
           domain[domain.size() - d.size() - 1] == '.';
}

}  // namespace

bool is_valid_domain(std::string_view text) {
    if (text.find('.') == std::string_view::npos) return false;
    std::size_t start = 0;
    // With "<=" a trailing dot gets one more pass: "example.com." has size 12, start becomes 12,
    // and the empty last label is refused.
    while (start <= text.size()) {
        auto end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        auto label = text.substr(start, end - start);
        if (label.empty() || label.front() == '-' || label.back() == '-') return false;
        if (!std::all_of(label.begin(), label.end(), is_label_char)) return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> normalize_address(std::string_view text) {
    auto lowered = text::ascii_lower(text::trim_unicode(text));
    auto at = lowered.rfind('@');
    if (at == std::string::npos) return std::nullopt;
    std::string local = lowered.substr(0, at);
    if (auto plus = local.find('+'); plus != std::string::npos) local.resize(plus);
    std::string domain = lowered.substr(at + 1);
    if (domain == kGoogleMailDomain) domain = kGmailDomain;
    if (domain == kGmailDomain) std::erase(local, '.');
    if (local.empty() || !is_valid_domain(domain)) return std::nullopt;
    return local + "@" + domain;
}

std::vector<std::string> block_candidate_addresses(const model::StoredMessage& message) {
    std::vector<std::string> out;
    auto add = [&](const std::string& email) {
        auto canonical = normalize_address(email);
        if (canonical && std::find(out.begin(), out.end(), *canonical) == out.end()) {
            out.push_back(std::move(*canonical));
        }
    };
    add(message.summary.from.email);
    for (const auto* list :
         {&message.extra.from_all, &message.extra.sender, &message.extra.reply_to}) {
        for (const auto& a : *list) add(a.email);
    }
    return out;
}

bool block_rule_matches(std::string_view pattern, const std::vector<std::string>& candidates) {
    if (pattern.starts_with('@')) {
        auto d = pattern.substr(1);
        return std::any_of(candidates.begin(), candidates.end(),
                           [&](const std::string& c) { return in_domain(domain_of(c), d); });
    }
    // The pattern is compared as it stands, so one with capitals or a "+" suffix would not equal a
    // canonical candidate.
    return std::find(candidates.begin(), candidates.end(), pattern) != candidates.end();
}

Result<std::string> parse_block_pattern(std::string_view typed) {
    auto trimmed = text::trim_unicode(typed);
    if (trimmed.empty()) return fail(ErrorKind::other, "请输入要拉黑的邮箱地址或域名");
    if (trimmed.starts_with('@')) {
        // Trimmed a second time so that "@ Example.com" becomes "@example.com". An invalid domain
        // falls through to the shared refusal at the end.
        auto domain = text::ascii_lower(text::trim_unicode(std::string_view(trimmed).substr(1)));
        if (is_valid_domain(domain)) return "@" + domain;
    } else if (auto address = normalize_address(trimmed)) {
        return *address;
    }
    return fail(ErrorKind::other, "格式不对：邮箱写作 name@example.com，域名写作 @example.com");
}

Result<std::string> block_pattern_for_selection(store::Store& store,
                                                const std::vector<std::string>& ids,
                                                BlockScope scope) {
    if (ids.empty()) return fail(ErrorKind::other, "请先选择要拉黑的邮件");
    std::optional<std::string> first_address;
    std::optional<std::string> first_key;
    for (const auto& id : ids) {
        auto m = TRY(store::load_message(store, id));
        if (!m) return fail(ErrorKind::not_found, "邮件不存在，可能已被删除");
        auto address = normalize_address(m->summary.from.email);
        if (!address) return fail(ErrorKind::other, "这封邮件没有可用的发件人地址");
        // Under domain scope the keys are compared exactly: senders at "mail.example.com" and
        // "example.com" count as different, although a pattern for the latter would match both.
        std::string key = scope == BlockScope::domain ? std::string(domain_of(*address)) : *address;
        if (!first_key) {
            first_key = key;
            first_address = *address;
        } else if (key != *first_key) {
            return fail(ErrorKind::other, "选中的邮件来自不同发件人，请分开拉黑");
        }
    }
    // Both optionals are set here: ids is not empty, and each pass either returned or left the
    // first key and address filled.
    return scope == BlockScope::domain ? "@" + *first_key : *first_address;
}

Result<std::vector<model::StoredMessage>> find_block_matches(
    store::Store& store, std::string_view pattern, std::optional<std::string_view> account_id) {
    auto all = TRY(store::load_all_messages_with_role(store, account_id));
    std::vector<model::StoredMessage> out;
    for (auto& m : all) {
        using model::FolderRole;
        if (m.role == FolderRole::sent || m.role == FolderRole::drafts ||
            m.role == FolderRole::trash || m.role == FolderRole::junk) {
            continue;
        }
        if (block_rule_matches(pattern, block_candidate_addresses(m.message))) {
            out.push_back(std::move(m.message));
        }
    }
    return out;
}

}  // namespace mail_core::engine
