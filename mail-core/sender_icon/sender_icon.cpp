/*
 * Finds an icon for a sender's domain and returns it as a data URL, keeping results on disk.
 * lookup_sender_icon normalises the domain, drops skipped ones, and answers from a fresh cache
 * file if there is one. Otherwise it tries two well-known paths through fetch_icon, and
 * icon_data_url accepts an answer only if its bytes look like a known image format. Failures are
 * stored as well as icons, so a domain without one is not asked again until its entry expires.
 */
#include "sender_icon/sender_icon.h"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "text/case.h"
#include "text/encoding.h"
#include "text/files.h"

namespace mail_core::sender_icon {

namespace detail {
extern const std::string_view skip_domains;
}  // namespace detail

namespace {

// Expects lower-case input, since capitals are refused. Non-ASCII letters are refused too, while
// the encoded "xn--" form of such a name passes.
bool valid_label(std::string_view label) {
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

}  // namespace

// " @Mail.Example.COM. " becomes "mail.example.com". The result is the form that the skip list and
// the cache file name depend on, so spellings of one domain share one entry. At most 253
// characters are accepted, and at least one inner dot is required.
std::optional<std::string> normalize_icon_domain(std::string_view domain) {
    std::string_view d = text::trim_unicode_white_space(domain);
    while (!d.empty() && d.front() == '@') d.remove_prefix(1);
    while (!d.empty() && d.back() == '.') d.remove_suffix(1);
    std::string out = text::ascii_lower(d);
    if (out.empty() || out.size() >= 254 || out.find('.') == std::string::npos) return std::nullopt;
    std::string_view rest = out;
    std::string_view last;
    for (;;) {
        auto dot = rest.find('.');
        std::string_view label = rest.substr(0, dot);
        // Also rejects the empty label that two dots in a row produce.
        if (!valid_label(label)) return std::nullopt;
        last = label;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    // A last label made only of digits is refused, which keeps out IPv4 addresses such as
    // 10.0.0.1.
    if (last.find_first_not_of("0123456789") == std::string_view::npos) return std::nullopt;
    return out;
}

// Splits the whitespace-separated text once, on first use, and lower-cases the entries, because
// is_skipped_domain compares them exactly.
const std::vector<std::string>& skip_domains() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        std::istringstream in{std::string(detail::skip_domains)};
        for (std::string d; in >> d;) out.push_back(text::ascii_lower(d));
        return out;
    }();
    return list;
}

bool is_skipped_domain(std::string_view domain) {
    for (const auto& entry : skip_domains()) {
        if (domain == entry) return true;
        // The character before the suffix must be a dot. For the entry "example.com" (11
        // characters), "mail.example.com" has a dot at index 16 - 11 - 1 = 4 and matches, while
        // "myexample.com" has "y" at index 1 and does not.
        if (domain.size() > entry.size() && domain.ends_with(entry) &&
            domain[domain.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

// The 32-byte digest gives 64 hex digits, so the name has a fixed length and no character that
// means something in a path.
std::string cache_file_name(std::string_view domain) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(domain.data()), domain.size(), digest);
    std::string hex;
    for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
    return hex + ".json";
}

// An empty result means the text is unusable. An entry whose `data_url` is missing or null is
// valid and records that no icon was found.
std::optional<CacheEntry> parse_cache_entry(std::string_view text) {
    // The last argument turns off exceptions, so bad JSON comes back as a discarded value.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto at = j.find("fetched_at");
    if (at == j.end() || !at->is_number_unsigned()) return std::nullopt;
    CacheEntry entry;
    entry.fetched_at = at->get<std::uint64_t>();
    auto url = j.find("data_url");
    if (url != j.end() && !url->is_null()) {
        if (!url->is_string()) return std::nullopt;
        entry.data_url = url->get<std::string>();
    }
    return entry;
}

std::string encode_cache_entry(const CacheEntry& entry) {
    nlohmann::ordered_json j;
    j["fetched_at"] = entry.fetched_at;
    j["data_url"] = entry.data_url ? nlohmann::ordered_json(*entry.data_url) : nullptr;
    return j.dump();
}

std::optional<std::string_view> sniff_image_type(std::string_view b) {
    if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (b.starts_with("\xff\xd8\xff")) return "image/jpeg";
    if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
    // Bytes 4 to 7 of a RIFF file hold its size and are passed over. The length test must come
    // first, as substr throws when it starts past the end.
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
    // The explicit length is needed because the literal begins with a zero byte. Without it the
    // view would be empty, and every body would match.
    if (b.starts_with(std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
    return std::nullopt;
}

// The Content-Type can only rule an answer out. The media type in the result comes from the bytes,
// so a PNG sent as image/jpeg is labelled image/png.
std::optional<std::string> icon_data_url(const FetchedIcon& answer) {
    if (answer.status < 200 || answer.status > 299) return std::nullopt;
    if (answer.body.empty()) return std::nullopt;
    if (answer.content_type) {
        std::string_view type = *answer.content_type;
        // Cuts off parameters, so "image/png; q=1" is judged as "image/png". Without a semicolon
        // the whole value stays.
        type = type.substr(0, type.find(';'));
        if (!text::ascii_lower(text::trim_ascii(type)).starts_with("image/")) return std::nullopt;
    }
    if (answer.body.size() < 12) return std::nullopt;
    auto media = sniff_image_type(answer.body);
    if (!media) return std::nullopt;
    return fmt::format("data:{};base64,{}", *media, text::base64_encode(answer.body));
}

std::optional<std::string> lookup_sender_icon(std::string_view domain,
                                              const std::filesystem::path& cache_dir,
                                              std::uint64_t now_seconds,
                                              const IconFetchOptions& options) {
    auto normal = normalize_icon_domain(domain);
    if (!normal || is_skipped_domain(*normal)) return std::nullopt;
    const auto file = cache_dir / cache_file_name(*normal);
    {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            // An unreadable entry falls through to a new fetch, whose result then replaces the
            // file.
            if (auto entry = parse_cache_entry(text.str())) {
                // If the clock was set back and the entry lies in the future, its age counts as 0.
                // A plain unsigned subtraction would wrap to a huge age.
                const std::uint64_t age =
                    now_seconds > entry->fetched_at ? now_seconds - entry->fetched_at : 0;
                // The value returned may be empty, which is the remembered "no icon".
                if (age < static_cast<std::uint64_t>(kCacheSeconds)) return entry->data_url;
            }
        }
    }
    std::optional<std::string> found;
    // The second path is tried only when the first gives no usable image, whether through a
    // network error, a bad status or an unknown format.
    for (std::string_view path : {"/apple-touch-icon.png", "/favicon.ico"}) {
        const std::string url = options.site_url ? options.site_url(*normal, path)
                                                 : fmt::format("https://{}{}", *normal, path);
        auto answer = fetch_icon(url, options);
        if (!answer) continue;
        found = icon_data_url(*answer);
        if (found) break;
    }
    // Caching is best effort: a directory or file that cannot be written does not change the
    // result, it only means that the next call fetches again.
    std::error_code ec;
    std::filesystem::create_directories(cache_dir, ec);
    if (!ec) (void)text::replace_file(file, encode_cache_entry({now_seconds, found}), 0644);
    return found;
}

}  // namespace mail_core::sender_icon
