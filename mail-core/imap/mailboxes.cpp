/*
 * Lists a server's mailboxes and works out what each one is for, and finds the prefix and
 * delimiter under which the account's own folders live. Each LIST answer is split into attributes,
 * delimiter and path. The attributes are reduced to plain words first, since role detection
 * compares against those words, and the path's last component is decoded into a readable name.
 * Paths stay in the server's encoded form, because later commands must send them back as listed.
 * Response handlers write into locals of the coroutine that awaits the exchange, so results are
 * read after it completes.
 */
#include "imap/mailboxes.h"

#include <array>

#include "imap/exchange.h"
#include "imap/text.h"
#include "text/utf8.h"

namespace mail_core::imap {

namespace {

// Modified UTF-7 puts ',' where ordinary base64 has '/', which leaves '/' free as a hierarchy
// delimiter. The order must stay the exact inverse of base64_value.
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    // '/' and '=' land here too, so ordinary base64 with either of them is rejected by the
    // decoder.
    return -1;
}

struct RoleName {
    std::string_view name;
    FolderRole role;
};

// Compared for equality with a trimmed, lower-cased name, so entries must be lower case. The array
// size must equal the number of entries: a spare slot would have an empty name and match a path
// that ends in its delimiter.
constexpr std::array<RoleName, 36> kRoleNames = {{
    {"sent", FolderRole::sent},           {"sent mail", FolderRole::sent},
    {"sent items", FolderRole::sent},     {"sent messages", FolderRole::sent},
    {"已发送", FolderRole::sent},         {"已发送邮件", FolderRole::sent},
    {"发件箱", FolderRole::sent},         {"draft", FolderRole::drafts},
    {"drafts", FolderRole::drafts},       {"草稿", FolderRole::drafts},
    {"草稿箱", FolderRole::drafts},       {"bin", FolderRole::trash},
    {"trash", FolderRole::trash},         {"deleted", FolderRole::trash},
    {"deleted items", FolderRole::trash}, {"deleted messages", FolderRole::trash},
    {"已删除", FolderRole::trash},        {"已删除邮件", FolderRole::trash},
    {"废纸篓", FolderRole::trash},        {"回收站", FolderRole::trash},
    {"junk", FolderRole::junk},           {"spam", FolderRole::junk},
    {"junk email", FolderRole::junk},     {"junk e-mail", FolderRole::junk},
    {"bulk mail", FolderRole::junk},      {"垃圾邮件", FolderRole::junk},
    {"垃圾箱", FolderRole::junk},         {"archive", FolderRole::archive},
    {"archives", FolderRole::archive},    {"archived", FolderRole::archive},
    {"归档", FolderRole::archive},        {"存档", FolderRole::archive},
    {"已归档", FolderRole::archive},      {"orvanta归档", FolderRole::archive},
    {"所有邮件", FolderRole::all},        {"all mail", FolderRole::all},
}};

}  // namespace

// Known attributes need their backslash: "\Sent" becomes "sent", while "Sent" becomes
// "extensionsent" and so gives no role. Unknown ones keep just their ASCII letters, as in
// "\HasNoChildren" to "extensionhasnochildren".
std::string normalize_mailbox_attribute(std::string_view attribute) {
    static constexpr std::array<std::string_view, 11> named = {
        "noinferiors", "noselect", "marked", "unmarked", "all",  "archive",
        "drafts",      "flagged",  "junk",   "sent",     "trash"};
    std::string letters;
    for (char c : attribute) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) letters += c;
    }
    letters = ascii_lower(letters);
    std::string plain = ascii_lower(attribute);
    if (!plain.empty() && plain[0] == '\\') {
        std::string_view word = std::string_view(plain).substr(1);
        for (auto n : named) {
            if (word == n) return std::string(n);
        }
    }
    return "extension" + letters;
}

std::string last_path_component(std::string_view path, std::optional<std::string_view> delimiter) {
    // An empty delimiter must be caught here: rfind would find it at the end of the path and the
    // name would come out empty.
    if (!delimiter || delimiter->empty()) return std::string(path);
    auto pos = path.rfind(*delimiter);
    if (pos == std::string_view::npos) return std::string(path);
    return std::string(path.substr(pos + delimiter->size()));
}

// Expects attributes already passed through normalize_mailbox_attribute. They outrank the name,
// and the first one in the server's order that maps to a role wins.
FolderRole detect_folder_role(std::string_view path, std::optional<std::string_view> delimiter,
                              const std::vector<std::string>& attributes) {
    for (const auto& a : attributes) {
        if (a == "all") return FolderRole::all;
        if (a == "sent") return FolderRole::sent;
        if (a == "junk") return FolderRole::junk;
        if (a == "trash") return FolderRole::trash;
        if (a == "drafts") return FolderRole::drafts;
        if (a == "archive") return FolderRole::archive;
    }
    // Tests the whole path, so "Archive/INBOX" is not taken for the inbox.
    if (path.size() == 5 && ascii_lower(path) == "inbox") return FolderRole::inbox;
    std::string name =
        unicode_lower(unicode_trim(decode_mailbox_utf7(last_path_component(path, delimiter))));
    for (const auto& entry : kRoleNames) {
        if (entry.name == name) return entry.role;
    }
    return FolderRole::other;
}

std::string decode_mailbox_utf7(std::string_view name) {
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        auto amp = name.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(name.substr(i));
            break;
        }
        out.append(name.substr(i, amp - i));
        // "&-" stands for a literal ampersand and carries no base64.
        if (amp + 1 < name.size() && name[amp + 1] == '-') {
            out += '&';
            i = amp + 2;
            continue;
        }
        auto dash = name.find('-', amp + 1);
        // From here on, a malformed section returns the whole input, dropping parts already
        // decoded, so the result is never half decoded.
        if (dash == std::string_view::npos) return std::string(name);
        // The section is collected whole before conversion, which keeps both halves of a surrogate
        // pair together.
        std::u16string units;
        std::uint32_t bits = 0;
        int count = 0;
        for (std::size_t k = amp + 1; k < dash; ++k) {
            int v = base64_value(name[k]);
            if (v < 0) return std::string(name);
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
            count += 6;
            // Each character adds 6 bits and a unit leaves once 16 are there. For "U,B" the values
            // 20, 63 and 1 give 18 bits; the upper 16 are 0x53F0 and 2 bits stay for the next
            // unit.
            if (count >= 16) {
                count -= 16;
                units.push_back(static_cast<char16_t>((bits >> count) & 0xFFFF));
            }
            // Drops the bits already emitted. Fewer than 16 remain, so the next shift cannot
            // overflow; bits left at the end of a section are ignored.
            bits &= (1u << count) - 1;
        }
        auto decoded = text::utf16_to_utf8(units);
        if (!decoded) return std::string(name);
        out += *decoded;
        i = dash + 1;
    }
    return out;
}

std::string encode_mailbox_utf7(std::string_view name) {
    std::string out;
    std::u16string pending;
    // Writes the collected units as one "&...-" section, high byte first. It does nothing when
    // none are pending, so it can be called before each printable character.
    auto flush = [&] {
        if (pending.empty()) return;
        out += '&';
        std::uint32_t bits = 0;
        int count = 0;
        for (char16_t u : pending) {
            for (int shift : {8, 0}) {
                bits = (bits << 8) | ((u >> shift) & 0xFF);
                count += 8;
                while (count >= 6) {
                    count -= 6;
                    out += kBase64[(bits >> count) & 0x3F];
                }
                bits &= (1u << count) - 1;
            }
        }
        // Pads the last group with zero bits. 0x53F0 alone gives "U" and ",", then the 4 remaining
        // bits become "A": "&U,A-".
        if (count > 0) out += kBase64[(bits << (6 - count)) & 0x3F];
        out += '-';
        pending.clear();
    };
    for (char16_t u : text::utf8_to_utf16(name)) {
        if (u >= 0x20 && u <= 0x7E) {
            // Closes the open section first, so that output keeps the input's order.
            flush();
            if (u == '&')
                out += "&-";
            else
                out += static_cast<char>(u);
        } else {
            pending.push_back(u);
        }
    }
    flush();
    return out;
}

runtime::awaitable<Result<std::vector<ListedMailbox>>> list_mailboxes(ImapSession& session) {
    std::vector<ListedMailbox> out;
    UntaggedHandler read = [&out](Response& r) {
        // The fields are the attribute list, the delimiter and the path. A line lacking this shape
        // or a readable path is skipped without failing the listing.
        if (r.name != "LIST" || r.data.size() < 3 || !r.data[0].is_list()) return;
        auto path = r.data[2].as_text();
        if (!path) return;
        ListedMailbox m;
        m.path = std::string(*path);
        for (const auto& a : r.data[0].items) {
            if (auto t = a.as_text()) m.attributes.push_back(normalize_mailbox_attribute(*t));
        }
        for (const auto& a : m.attributes) {
            if (a == "noselect") m.selectable = false;
        }
        std::optional<std::string_view> delimiter = r.data[1].as_text();
        m.role = detect_folder_role(m.path, delimiter, m.attributes);
        m.name = decode_mailbox_utf7(last_path_component(m.path, delimiter));
        out.push_back(std::move(m));
    };
    Command cmd("LIST");
    // Empty reference name and the pattern "*", which in IMAP matches across hierarchy levels,
    // unlike "%".
    cmd.raw("\"\" *");
    CO_TRY_VOID(
        co_await exchange(session, cmd, session.timings.command, session.timings.answers, read));
    co_return out;
}

namespace {

// LIST "" with `pattern`: the delimiter and path of each line, in order.
runtime::awaitable<Result<std::vector<std::pair<std::string, std::string>>>> list_pattern(
    ImapSession& session, std::string pattern) {
    std::vector<std::pair<std::string, std::string>> out;
    UntaggedHandler read = [&out](Response& r) {
        if (r.name != "LIST" || r.data.size() < 3) return;
        auto path = r.data[2].as_text();
        if (!path) return;
        // A missing delimiter is stored as an empty string, which namespace_from_listing reads as
        // no hierarchy.
        out.emplace_back(std::string(r.data[1].as_text().value_or("")), std::string(*path));
    };
    Command cmd("LIST");
    cmd.raw("\"\"").string(pattern);
    CO_TRY_VOID(
        co_await exchange(session, cmd, session.timings.command, session.timings.answers, read));
    co_return out;
}

}  // namespace

// The path goes out as given, so it must already be in modified UTF-7. It is taken by value so
// that it outlives the suspension and can be compared afterwards.
runtime::awaitable<Result<bool>> mailbox_exists(ImapSession& session, std::string path) {
    // The path is the pattern: a "%" or "*" in it may list other mailboxes too,
    // so only an answer of exactly the path counts.
    CO_TRY(auto listed, co_await list_pattern(session, path));
    co_return std::ranges::any_of(listed, [&](const auto& line) { return line.second == path; });
}

// For (("INBOX." ".")) as the first field, the prefix is "INBOX." and the delimiter ".". Further
// entries are ignored. A missing prefix means no result, whereas a missing delimiter becomes
// empty.
std::optional<PersonalNamespace> namespace_of_answer(const Response& response) {
    if (response.name != "NAMESPACE" || response.data.empty()) return std::nullopt;
    const Value& personal = response.data[0];
    if (!personal.is_list() || personal.items.empty() || !personal.items[0].is_list())
        return std::nullopt;
    const Value& first = personal.items[0];
    if (first.items.size() < 2) return std::nullopt;
    auto prefix = first.items[0].as_text();
    if (!prefix) return std::nullopt;
    auto delimiter = first.items[1].as_text();
    return PersonalNamespace{std::string(*prefix), std::string(delimiter.value_or(""))};
}

std::string personal_path(const PersonalNamespace& ns, std::string_view name) {
    // No delimiter is inserted, so the prefix must bring its own: "INBOX." and "Sent" give
    // "INBOX.Sent".
    return ns.prefix + std::string(name);
}

namespace {

// Without NAMESPACE: INBOX's delimiter, and "INBOX" and the delimiter as the
// prefix when folders are listed below it.
runtime::awaitable<Result<PersonalNamespace>> namespace_from_listing(ImapSession& session) {
    CO_TRY(auto inbox, co_await list_pattern(session, "INBOX"));
    PersonalNamespace ns;
    for (const auto& [delimiter, path] : inbox) {
        if (ascii_lower(path) == "inbox") ns.delimiter = delimiter;
    }
    // Without a delimiter the next pattern would be "INBOX%", which also matches siblings such as
    // "INBOX2".
    if (ns.delimiter.empty()) co_return ns;
    // With "." this asks for "INBOX.%", one level below INBOX; a single answer is enough to set
    // the prefix.
    CO_TRY(auto below, co_await list_pattern(session, "INBOX" + ns.delimiter + "%"));
    if (!below.empty()) ns.prefix = "INBOX" + ns.delimiter;
    co_return ns;
}

}  // namespace

runtime::awaitable<Result<PersonalNamespace>> personal_namespace(ImapSession& session) {
    if (has_capability(session, "NAMESPACE")) {
        std::optional<PersonalNamespace> found;
        UntaggedHandler read = [&found](Response& r) {
            // Keeps the first usable answer; later ones do not replace it.
            if (!found) found = namespace_of_answer(r);
        };
        Command cmd("NAMESPACE");
        auto r = co_await exchange_within(session, cmd, session.timings.command, read);
        // Both are required: an answer followed by a failed command is not used.
        if (r && found) co_return *found;
        // A refusal, or no personal namespace in the answer: LIST tells instead.
        if (!r && connection_lost(session, r.error())) co_return fail(r.error());
    }
    // Reached when the capability is absent, the command failed on a live connection, or its
    // answer held no usable entry.
    co_return co_await namespace_from_listing(session);
}

}  // namespace mail_core::imap
