/*
 * Builds the account entries of a diagnostics report and hides secrets, mail addresses and server
 * names in each account's last error. diagnostics_accounts reads the accounts and, when there is a
 * secret store, their password and refresh token; diagnostics_account then works on one account
 * without touching any store. Its passes run in a fixed order, secrets, then addresses, then
 * names, each on the result of the one before.
 */
#include "engine/api/diagnostics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "credentials/secret_store.h"
#include "engine/core/engine.h"
#include "store/accounts.h"
#include "text/case.h"
#include "text/utf8.h"

namespace mail_core::engine {

namespace {

// `text` with every occurrence of `what` replaced.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    // An empty `what` would match at `from` again and again without moving it forward, and the
    // loop would not end.
    if (what.empty()) return text;
    std::string out;
    std::size_t from = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        out.append(text, from, at - from);
        out += with;
        // The search goes on behind the match in the original text, so an inserted replacement is
        // not searched again.
        from = at + what.size();
    }
    out.append(text, from);
    return out;
}

bool is_address_local_char(unsigned char c) {
    return std::isalnum(c) || c >= 0x80 ||
           std::string_view("._%+-!#$&'*/=?^`{|}~").find(c) != std::string_view::npos;
}

bool is_address_domain_char(unsigned char c) {
    return std::isalnum(c) || c >= 0x80 || c == '.' || c == '-';
}

// Every "local@domain" in `text` in its masked form.
std::string mask_addresses_in(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = text.find('@'); at != std::string_view::npos;
         at = text.find('@', at + 1)) {
        if (at < copied) continue;
        std::size_t begin = at;
        // Stopping at `copied` keeps a second "@" from claiming characters that belong to an
        // address already masked.
        while (begin > copied && is_address_local_char(static_cast<unsigned char>(text[begin - 1])))
            --begin;
        std::size_t end = at + 1;
        while (end < text.size() && is_address_domain_char(static_cast<unsigned char>(text[end])))
            ++end;
        // A trailing dot ends the sentence, not the domain.
        while (end > at + 1 && text[end - 1] == '.') --end;
        // An "@" with nothing usable on one side is no address; it stays in the text and is copied
        // with the next piece.
        if (begin == at || end == at + 1) continue;
        out.append(text.substr(copied, begin - copied));
        out += mask_address(text.substr(begin, end - begin));
        copied = end;
        at = end - 1;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::string mask_address(std::string_view address) {
    auto at = address.find('@');
    if (at == std::string_view::npos) return "***";
    std::string first;
    if (at > 0) {
        char32_t cp = 0;
        std::size_t n = text::utf8_sequence_at(address, 0, &cp);
        // Keeps the whole first character, which may take several bytes, and at least one byte
        // even when the sequence length comes back as 0.
        first = address.substr(0, std::max<std::size_t>(n, 1));
    }
    return fmt::format("{}***@{}", first, address.substr(at + 1));
}

DiagnosticsAccount diagnostics_account(const model::Account& account,
                                       std::span<const std::string> secrets) {
    DiagnosticsAccount d{account.email, account.status, account.last_sync_at, std::nullopt};
    if (!account.last_error) return d;
    std::string text = *account.last_error;
    // Secrets first (a password may hold an "@" or a server name), longest first
    // so that one holding another is replaced whole.
    std::vector<std::string> hidden(secrets.begin(), secrets.end());
    std::ranges::sort(hidden, [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& secret : hidden) text = replace_all(std::move(text), secret, "***");
    text = mask_addresses_in(text);
    // Server names beyond the address's domain, which the text shows anyway.
    const auto at = account.email.find('@');
    // For an account at example.org, a host named "example.org" stays readable while
    // "imap.example.org" is replaced. An email without an "@" gives an empty domain, so both hosts
    // are hidden.
    const std::string domain = at == std::string::npos ? "" : account.email.substr(at + 1);
    std::vector<std::string> names;
    for (const auto& name : {account.imap.host, account.smtp.host})
        if (!name.empty() && !text::ascii_iequals(name, domain)) names.push_back(name);
    // A username with an "@" is left to the address pass above.
    if (account.username.find('@') == std::string::npos) names.push_back(account.username);
    std::ranges::sort(names, [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& name : names) text = replace_all(std::move(text), name, "***");
    d.last_error = std::move(text);
    return d;
}

std::vector<DiagnosticsAccount> diagnostics_accounts(Engine& engine) {
    std::vector<DiagnosticsAccount> accounts;
    auto stored = store::load_accounts(*engine.store);
    // A store that cannot be read gives an empty list, not an error.
    if (!stored) return accounts;
    for (const auto& a : *stored) {
        std::vector<std::string> secrets;
        if (engine.secrets) {
            // The first test is whether the lookup succeeded, the second whether a value is
            // stored.
            if (auto pw = engine.secrets->get_password(a.id); pw && *pw) secrets.push_back(**pw);
            if (auto rt = engine.secrets->get_refresh_token(a.id); rt && *rt)
                secrets.push_back(**rt);
        }
        accounts.push_back(diagnostics_account(a, secrets));
    }
    return accounts;
}

}  // namespace mail_core::engine
