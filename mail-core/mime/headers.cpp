#include "mime/headers.h"

#include <algorithm>
#include <array>

#include "mime/gmime_env.h"
#include "mime/parse.h"
#include "mime/text_util.h"

namespace mail_core::mime {

using detail::GPtr;
using model::Address;

namespace {

void flatten(InternetAddressList* list, std::vector<Address>& out) {
    const int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            if (InternetAddressList* members =
                    internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)))
                flatten(members, out);
            continue;
        }
        if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
        const char* email = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
        if (email == nullptr || *email == '\0') continue;
        Address entry;
        entry.email = detail::utf8_lossy(email);
        const char* name = internet_address_get_name(address);
        if (name != nullptr && !detail::trim_unicode(name).empty())
            entry.name = detail::utf8_lossy(name);
        out.push_back(std::move(entry));
    }
}

// The header's raw value with folding undone.
std::string unfolded_raw(GMimeHeader* header) {
    const char* raw = g_mime_header_get_raw_value(header);
    std::string out;
    if (raw == nullptr) return out;
    for (const char* p = raw; *p; ++p)
        if (*p != '\r' && *p != '\n') out.push_back(*p);
    return out;
}

std::vector<Address> addresses(GMimeHeader* header) {
    std::vector<Address> out;
    if (header == nullptr) return out;
    const std::string raw = unfolded_raw(header);
    if (InternetAddressList* parsed =
            internet_address_list_parse(detail::parser_options(), raw.c_str())) {
        flatten(parsed, out);
        g_object_unref(parsed);
    }
    return out;
}

// The ids of a Message-ID, In-Reply-To or References header, brackets kept.
// GMime's own list parser stops at the first id without an '@', so ids are
// taken here: every <...> token, or the words of a value without brackets.
std::vector<std::string> message_ids(GMimeHeader* header) {
    std::vector<std::string> out;
    if (header == nullptr) return out;
    const std::string raw = unfolded_raw(header);
    if (raw.find('<') != std::string::npos) {
        std::size_t pos = raw.find('<');
        while (pos != std::string::npos) {
            std::size_t close = raw.find('>', pos + 1);
            std::size_t next_open = raw.find('<', pos + 1);
            if (close == std::string::npos) {
                out.push_back(raw.substr(pos));
                break;
            }
            if (next_open != std::string::npos && next_open < close) {
                // "<<id>>": the run of brackets belongs to one id.
                if (next_open == pos + 1) {
                    std::size_t end = close;
                    while (end + 1 < raw.size() && raw[end + 1] == '>') ++end;
                    out.push_back(raw.substr(pos, end - pos + 1));
                    pos = raw.find('<', end + 1);
                    continue;
                }
                out.push_back(raw.substr(pos, next_open - pos));
                pos = next_open;
                continue;
            }
            out.push_back(raw.substr(pos, close - pos + 1));
            pos = raw.find('<', close + 1);
        }
        return out;
    }
    std::size_t i = 0;
    while (i < raw.size()) {
        while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t' || raw[i] == ',')) ++i;
        std::size_t w = i;
        while (i < raw.size() && raw[i] != ' ' && raw[i] != '\t' && raw[i] != ',') ++i;
        if (i > w) out.push_back(raw.substr(w, i - w));
    }
    return out;
}

// Trim, then drop '<' at the start and '>' at the end; empty ids are left out.
std::vector<std::string> clean_ids(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const std::string& id : ids) {
        std::string_view v = detail::trim_ascii(id);
        std::string t = detail::trim_unicode(v);
        std::size_t b = 0, e = t.size();
        while (b < e && t[b] == '<') ++b;
        while (e > b && t[e - 1] == '>') --e;
        if (e > b) out.push_back(t.substr(b, e - b));
    }
    return out;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Date forms some senders write that the parser library reads as midnight:
// fractional seconds ("22:23:35.882"), a zone glued to the time
// ("00:01:30+0000") and a zone without its sign ("0000"). They are rewritten
// into the standard form.
std::string normalise_date(std::string_view value) {
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        // A time: h:mm or hh:mm, optionally :ss.
        if (is_digit(value[i]) && (i == 0 || !is_digit(value[i - 1]))) {
            std::size_t j = i;
            while (j < value.size() && is_digit(value[j])) ++j;
            if (j - i <= 2 && j + 2 < value.size() && value[j] == ':' && is_digit(value[j + 1]) &&
                is_digit(value[j + 2])) {
                j += 3;
                if (j + 2 < value.size() && value[j] == ':' && is_digit(value[j + 1]) &&
                    is_digit(value[j + 2]))
                    j += 3;
                out.append(value.substr(i, j - i));
                if (j < value.size() && (value[j] == '.' || value[j] == ',')) {
                    ++j;
                    while (j < value.size() && is_digit(value[j])) ++j;
                }
                if (j < value.size() && (value[j] == '+' || value[j] == '-')) out += ' ';
                std::size_t k = j;
                while (k < value.size() && (value[k] == ' ' || value[k] == '\t')) ++k;
                // Four digits after the time are a zone only when they read as
                // one (a year, as in asctime's form, does not).
                if (k + 4 <= value.size() &&
                    std::all_of(value.begin() + k, value.begin() + k + 4, is_digit) &&
                    (k + 4 == value.size() || !is_digit(value[k + 4])) &&
                    std::stoi(std::string(value.substr(k, 2))) <= 14 &&
                    std::stoi(std::string(value.substr(k + 2, 2))) < 60) {
                    out += " +";
                    out.append(value.substr(k, 4));
                    j = k + 4;
                }
                i = j;
                continue;
            }
        }
        out.push_back(value[i]);
        ++i;
    }
    return out;
}

// The hours and minutes written in the date's time, when it has one.
std::optional<std::pair<int, int>> written_time(std::string_view value) {
    for (std::size_t i = 0; i + 2 < value.size(); ++i) {
        if (value[i] != ':' || !is_digit(value[i + 1]) || !is_digit(value[i + 2])) continue;
        std::size_t b = i;
        while (b > 0 && is_digit(value[b - 1]) && i - b < 2) --b;
        if (b == i) continue;
        return std::pair{std::stoi(std::string(value.substr(b, i - b))),
                         std::stoi(std::string(value.substr(i + 1, 2)))};
    }
    return std::nullopt;
}

// Milliseconds since the epoch in UTC; 0 when the date cannot be read. A date
// whose written time the parser did not take is unknown rather than midnight.
std::int64_t parse_date(std::string_view value) {
    const std::string normalised = normalise_date(value);
    GDateTime* parsed = g_mime_utils_header_decode_date(normalised.c_str());
    if (parsed == nullptr) return 0;
    std::int64_t ms = static_cast<std::int64_t>(g_date_time_to_unix(parsed)) * 1000;
    if (auto time = written_time(normalised)) {
        if (g_date_time_get_hour(parsed) != time->first ||
            g_date_time_get_minute(parsed) != time->second)
            ms = 0;
    }
    g_date_time_unref(parsed);
    return ms;
}

// The header fields a record reads, each the last occurrence of its name.
struct RecordHeaders {
    GMimeHeader* subject = nullptr;
    GMimeHeader* from = nullptr;
    GMimeHeader* sender = nullptr;
    GMimeHeader* to = nullptr;
    GMimeHeader* cc = nullptr;
    GMimeHeader* bcc = nullptr;
    GMimeHeader* reply_to = nullptr;
    GMimeHeader* date = nullptr;
    GMimeHeader* message_id = nullptr;
    GMimeHeader* in_reply_to = nullptr;
    GMimeHeader* references = nullptr;
};

// One pass over the list; names compare without regard to ASCII case.
RecordHeaders record_headers(GMimeHeaderList* list) {
    static constexpr std::pair<const char*, GMimeHeader * RecordHeaders::*> kNames[] = {
        {"Subject", &RecordHeaders::subject},
        {"From", &RecordHeaders::from},
        {"Sender", &RecordHeaders::sender},
        {"To", &RecordHeaders::to},
        {"Cc", &RecordHeaders::cc},
        {"Bcc", &RecordHeaders::bcc},
        {"Reply-To", &RecordHeaders::reply_to},
        {"Date", &RecordHeaders::date},
        {"Message-ID", &RecordHeaders::message_id},
        {"In-Reply-To", &RecordHeaders::in_reply_to},
        {"References", &RecordHeaders::references},
    };
    RecordHeaders found;
    const int count = g_mime_header_list_get_count(list);
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
        const char* name = g_mime_header_get_name(header);
        if (name == nullptr) continue;
        const char first = g_ascii_tolower(*name);
        for (const auto& [wanted, member] : kNames) {
            if (g_ascii_tolower(*wanted) == first && g_ascii_strcasecmp(name, wanted) == 0) {
                found.*member = header;
                break;
            }
        }
    }
    return found;
}

// The record's fields from a parsed header list.
ParsedHeaders fields_of(GMimeHeaderList* list) {
    ParsedHeaders result;
    const RecordHeaders h = record_headers(list);
    if (h.subject != nullptr) {
        if (const char* raw = g_mime_header_get_raw_value(h.subject)) {
            char* decoded = g_mime_utils_header_decode_text(detail::parser_options(), raw);
            if (decoded) {
                // Folding is undone; the text itself is kept as sent.
                std::string text = decoded;
                g_free(decoded);
                std::string unfolded;
                for (std::size_t i = 0; i < text.size(); ++i) {
                    if (text[i] == '\r' || text[i] == '\n') continue;
                    unfolded.push_back(text[i]);
                }
                std::size_t b = 0;
                while (b < unfolded.size() && (unfolded[b] == ' ' || unfolded[b] == '\t')) ++b;
                result.subject = detail::utf8_lossy(std::string_view(unfolded).substr(b));
            }
        }
    }
    result.from = addresses(h.from);
    result.sender = addresses(h.sender);
    result.to = addresses(h.to);
    result.cc = addresses(h.cc);
    result.bcc = addresses(h.bcc);
    result.reply_to = addresses(h.reply_to);

    if (h.date != nullptr) {
        const char* value = g_mime_header_get_value(h.date);
        if (value != nullptr) result.date = parse_date(value);
    }

    std::vector<std::string> own_ids = message_ids(h.message_id);
    if (!own_ids.empty())
        result.message_id =
            detail::utf8_lossy(detail::strip_angles(detail::trim_ascii(own_ids.back())));
    result.references = clean_ids(message_ids(h.references));
    std::vector<std::string> replies = clean_ids(message_ids(h.in_reply_to));
    if (!replies.empty()) result.in_reply_to = replies.front();
    return result;
}

// Where the header block ends: at the first empty line ("" or "\r" between line
// feeds), else at the end of the bytes. `lone_cr` marks a block cut at a "\r"
// that is the last byte, with no line feed after it.
struct BlockCut {
    std::size_t end = 0;
    bool lone_cr = false;
};

BlockCut cut_header_block(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t eol = bytes.find('\n', pos);
        const std::string_view line =
            bytes.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        if (line.empty() || line == "\r") return {pos, eol == std::string_view::npos};
        if (eol == std::string_view::npos) break;
        pos = eol + 1;
    }
    return {bytes.size(), false};
}

GPtr<GMimeMessage> construct_message(std::string_view bytes) {
    GPtr<GMimeParser> parser = detail::message_parser(bytes);
    return GPtr<GMimeMessage>(
        g_mime_parser_construct_message(parser.get(), detail::parser_options()));
}

// The top part of the message in `bytes`, every header field of the message on
// it. Building the part alone, rather than the message around it, spares the
// objects a message makes of its own fields (address lists, with the signal
// connections that keep them current), which are a good part of the cost here
// and take GLib's process-wide locks.
GPtr<GMimeObject> construct_top_part(std::string_view bytes) {
    GPtr<GMimeParser> parser = detail::message_parser(bytes);
    return GPtr<GMimeObject>(g_mime_parser_construct_part(parser.get(), detail::parser_options()));
}

}  // namespace

ParsedHeaders parse_header_fields(std::string_view bytes) {
    detail::ensure_gmime();
    // Only the header block counts: cut at the first empty line.
    std::string block(bytes.substr(0, cut_header_block(bytes).end));
    if (!block.empty() && block.back() != '\n') block += "\r\n";
    block += "\r\n";

    GPtr<GMimeMessage> message = construct_message(block);
    if (!message) return {};
    GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
    if (list == nullptr) return {};
    return fields_of(list);
}

FetchedParse parse_fetched(std::string_view header_bytes, std::string_view text_bytes) {
    detail::ensure_gmime();
    std::string joined;
    joined.reserve(header_bytes.size() + 4 + text_bytes.size());
    joined.append(header_bytes).append("\r\n\r\n").append(text_bytes);
    GPtr<GMimeObject> top = construct_top_part(joined);

    FetchedParse result;
    // parse_header_fields parses the block up to its cut, then an empty line.
    // The joined bytes hold the same bytes up to the cut and an empty line after
    // them too ("\n" or "\r\n" of the header bytes, or the "\r\n\r\n" appended),
    // and GMime's header list ends at the first empty line, so the list read from
    // the joined bytes is the list of that block. That does not follow when the
    // cut is a lone "\r" at the very end (the joined bytes go on "\r\r\n", not an
    // empty line), nor when GMime gives no list: then the block is parsed alone.
    GMimeHeaderList* list = top ? g_mime_object_get_header_list(top.get()) : nullptr;
    if (list != nullptr && !cut_header_block(header_bytes).lone_cr)
        result.headers = fields_of(list);
    else
        result.headers = parse_header_fields(header_bytes);
    // After the fields: the body walk may rewrite a part's Content-Type.
    if (top) {
        if (std::optional<std::string> text = detail::body_text(top.get(), joined))
            result.preview = std::move(*text);
    }
    return result;
}

namespace {

// Unicode White_Space, as detail::is_unicode_space reads it, without asking ICU
// about ASCII: there it is tab, line feed, vertical tab, form feed, carriage
// return and space. Snippets are mostly ASCII, and this test runs per character.
bool is_space(char32_t c) {
    if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
    return detail::is_unicode_space(c);
}

// The length of detail::utf8_encode(s), without building it.
std::size_t utf8_size(std::u32string_view s) {
    std::size_t size = 0;
    for (char32_t c : s) size += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    return size;
}

std::u32string trim32(std::u32string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return std::u32string(s.substr(b, e - b));
}

std::u32string trim_start32(std::u32string_view s) {
    std::size_t b = 0;
    while (b < s.size() && is_space(s[b])) ++b;
    return std::u32string(s.substr(b));
}

bool starts_with(std::u32string_view s, std::u32string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The characters the markup rules of clean_line start at; every other one is
// kept as it is.
bool markup_character(char32_t c) {
    return c == U'[' || c == U'!' || c == U'*' || c == U'_' || c == U'~' || c == U'`' || c == U'|';
}

std::u32string clean_line(std::u32string_view raw) {
    std::u32string line = trim32(raw);
    if (utf8_size(line) >= 3) {
        if (starts_with(line, U"```") || starts_with(line, U"~~~")) return {};
        const bool rule = std::all_of(line.begin(), line.end(), [](char32_t c) {
            return c == U'-' || c == U'*' || c == U'_' || c == U'=' || c == U'|' || c == U':' ||
                   c == U' ';
        });
        if (rule) return {};
    }
    if (line.empty()) return {};
    while (!line.empty() && line[0] == U'>')
        line = trim_start32(std::u32string_view(line).substr(1));
    if (line.empty()) return {};
    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == U'#') ++hashes;
    if (hashes >= 1 && hashes <= 6 && hashes < line.size() &&
        (line[hashes] == U' ' || line[hashes] == U'\t'))
        line = trim_start32(std::u32string_view(line).substr(hashes));
    if (starts_with(line, U"- ") || starts_with(line, U"* ") || starts_with(line, U"+ "))
        line = trim_start32(std::u32string_view(line).substr(2));
    if (utf8_size(line) > 3 &&
        (starts_with(line, U"[ ] ") || starts_with(line, U"[x] ") || starts_with(line, U"[X] ")))
        line = line.substr(4);
    if (line.empty()) return {};

    const char32_t leading = line[0];
    std::u32string out;
    out.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        // Characters that no markup rule below looks at are copied a run at a
        // time: they are most of a line.
        const std::size_t run = i;
        while (i < line.size() && !markup_character(line[i])) ++i;
        out.append(line, run, i - run);
        if (i == line.size()) break;
        const char32_t c = line[i];
        if (c == U'[' || (c == U'!' && i + 1 < line.size() && line[i + 1] == U'[')) {
            const std::size_t open = c == U'[' ? i : i + 1;
            const std::size_t close = line.find(U']', open + 1);
            if (close != std::u32string::npos && close + 1 < line.size() &&
                line[close + 1] == U'(') {
                std::size_t j = close + 2;
                bool ok = false;
                while (j < line.size()) {
                    if (line[j] == U')') {
                        ok = true;
                        break;
                    }
                    if (is_space(line[j])) break;
                    ++j;
                }
                if (ok) {
                    out.append(line, open + 1, close - open - 1);
                    i = j + 1;
                    continue;
                }
            }
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < line.size() && line[i + 1] == c && (c == U'*' || c == U'_' || c == U'~')) {
            i += 2;
            continue;
        }
        if (c == U'`') {
            ++i;
            continue;
        }
        if (c == U'|' && leading == U'|') {
            out.push_back(U' ');
            ++i;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

}  // namespace

std::string make_snippet(std::string_view text) {
    constexpr std::size_t kSnippetLength = 120;  // characters
    std::u32string joined;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // Lines are decoded one at a time, so the text after the cut is never
        // decoded. The characters are those of decoding the whole text: a line
        // feed is never part of an ill-formed sequence, which gives one U+FFFD
        // for its maximal ill-formed prefix of lead and continuation bytes.
        const std::u32string line =
            clean_line(detail::utf8_decode(text.substr(start, end - start)));
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && is_space(line[i])) ++i;
            std::size_t w = i;
            while (i < line.size() && !is_space(line[i])) ++i;
            if (i > w) {
                if (!joined.empty()) joined.push_back(U' ');
                joined.append(line, w, i - w);
            }
        }
        // Later lines only add after the first 120 characters, which are all
        // the snippet keeps.
        if (joined.size() >= kSnippetLength) break;
        start = end + 1;
    }
    if (joined.size() > kSnippetLength) joined.resize(kSnippetLength);
    return detail::utf8_encode(joined);
}

std::string thread_key_for(const ParsedHeaders& h) {
    if (!h.references.empty()) return "mid:" + h.references.front();
    if (h.in_reply_to) return "mid:" + *h.in_reply_to;
    if (h.message_id) return "mid:" + *h.message_id;

    static constexpr std::array<std::string_view, 10> prefixes = {
        "re:", "re：", "fwd:", "fwd：", "fw:", "fw：", "回复:", "回复：", "转发:", "转发：",
    };
    std::string subject = detail::trim_unicode(h.subject);
    for (;;) {
        const std::string lowered = detail::to_lower_root(subject);
        bool matched = false;
        for (std::string_view prefix : prefixes) {
            if (lowered.starts_with(prefix) && subject.size() >= prefix.size()) {
                std::u32string rest =
                    detail::utf8_decode(std::string_view(subject).substr(prefix.size()));
                subject = detail::utf8_encode(trim_start32(rest));
                matched = true;
                break;
            }
        }
        if (!matched) break;
    }
    const std::string normalised = detail::to_lower_root(detail::trim_unicode(subject));

    std::vector<std::string> people;
    people.push_back(h.from.empty() ? std::string() : detail::to_lower_root(h.from.front().email));
    for (const Address& a : h.to) people.push_back(detail::to_lower_root(a.email));
    std::sort(people.begin(), people.end());
    people.erase(std::unique(people.begin(), people.end()), people.end());
    std::string joined;
    for (std::size_t i = 0; i < people.size(); ++i) {
        if (i) joined += ',';
        joined += people[i];
    }
    return "subj:" + normalised + "|" + joined;
}

}  // namespace mail_core::mime
