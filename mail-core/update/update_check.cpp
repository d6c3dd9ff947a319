/*
 * Turns a release service's JSON answer into the update information shown to the user.
 * check_update drives the work: fetch_release sends the request and has parse_release read the
 * body, then update_info compares versions, picks out the notes and forms the addresses. Failures
 * travel as Result values whose Chinese prefix names the step that failed. An odd version text or
 * empty notes are no failure; they only lead to fewer numbers or notes. The functions share no
 * changing state, so the outcome depends on the options and the answers received.
 */
#include "update/update_check.h"

#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "runtime/log.h"
#include "text/case.h"

namespace mail_core::update {

namespace detail {
// Without extern, a const at namespace scope would have internal linkage and need its value here.
extern const std::string_view primary_host;
extern const std::string_view fallback_host;
extern const std::string_view download_base;
extern const std::string_view platform;
}  // namespace detail

namespace {

// Trimmed, then every leading "v" or "V" removed.
std::string_view bare_version(std::string_view s) {
    // Trimming comes first, because a leading space would hide the "v": " v0.1.22" gives "0.1.22".
    // The result is a view into the caller's text and must not outlive it.
    s = text::trim_ascii(s);
    while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
    return s;
}

// The search resumes where the text was cut, so what moved into the gap is examined too: "****"
// loses both pairs. `part` must not be empty, or the loop would not end.
void erase_all(std::string& s, std::string_view part) {
    for (auto at = s.find(part); at != std::string::npos; at = s.find(part, at))
        s.erase(at, part.size());
}

// "[text](target)" → "text", as long as the line holds such a link.
void reduce_links(std::string& line) {
    // A rewritten link loses at least its four marks "[", "](" and ")", so the line shrinks on
    // each pass and the loop ends. A line without a complete link is left as it stands.
    for (;;) {
        auto open = line.find('[');
        auto mid = line.find("](");
        if (open == std::string::npos || mid == std::string::npos || mid < open) return;
        auto close = line.find(')', mid + 2);
        if (close == std::string::npos) return;
        std::string text = line.substr(open + 1, mid - open - 1);
        line.replace(open, close - open + 1, text);
    }
}

}  // namespace

UpdateOptions default_update_options() {
    UpdateOptions o;
    o.primary_endpoint = fmt::format("https://{}/api/v5/repos/vortaplex/orvanta/releases/latest",
                                     detail::primary_host);
    o.fallback_endpoint =
        fmt::format("https://{}/repos/vortaplex/orvanta/releases/latest", detail::fallback_host);
    // Copied into owned strings, so a caller may replace them. The version, trust anchors and
    // timeout keep the defaults of UpdateOptions.
    o.download_base = std::string(detail::download_base);
    o.platform = std::string(detail::platform);
    return o;
}

std::vector<std::uint64_t> version_numbers(std::string_view version) {
    std::vector<std::uint64_t> out;
    std::string_view rest = bare_version(version);
    for (;;) {
        // "v1.2.0-beta.3" gives 1, 2, 0 and stops at "beta", so the 3 is not read. "1.2.0-3" gives
        // four numbers.
        auto end = rest.find_first_of(".-+");
        std::string_view piece = rest.substr(0, end);
        if (piece.empty()) break;
        std::uint64_t n = 0;
        auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
        // The whole piece must be digits, so "2rc" ends the reading instead of counting as 2. A
        // number too large for 64 bits ends it as well.
        if (ec != std::errc() || ptr != piece.data() + piece.size()) break;
        out.push_back(n);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return out;
}

bool version_is_newer(std::string_view latest, std::string_view current) {
    auto a = version_numbers(latest);
    auto b = version_numbers(current);
    // Numbers are compared, not text, so 0.1.10 is newer than 0.1.9. With missing places as 0,
    // "1.2" and "1.2.0" are equal, and equal versions are not newer.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        std::uint64_t x = i < a.size() ? a[i] : 0;
        std::uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

std::vector<std::string> release_notes(std::string_view body) {
    std::vector<std::string> notes;
    while (!body.empty() && notes.size() < kMaxNotes) {
        auto end = body.find('\n');
        std::string_view line = body.substr(0, end);
        // The rest is cut off before the line is judged, so the `continue` statements below cannot
        // repeat a line. The last line may lack a newline.
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() < 2) continue;
        // The line is not trimmed before this test, so an indented bullet is passed over along
        // with headings and plain text.
        if (!line.starts_with("- ") && !line.starts_with("* ")) continue;
        std::string text(line.substr(2));
        // Marks go before links: "**[Sync](u)** is `fast`" becomes "[Sync](u) is fast", then "Sync
        // is fast". A bullet left blank by this does not count towards kMaxNotes.
        erase_all(text, "**");
        erase_all(text, "`");
        reduce_links(text);
        auto trimmed = text::trim_ascii(text);
        if (!trimmed.empty()) notes.emplace_back(trimmed);
    }
    return notes;
}

Result<Release> parse_release(std::string_view body) {
    // The last argument turns exceptions off; malformed text comes back as a discarded value.
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded()) return fail(ErrorKind::other, std::string("expected a JSON value"));
    if (!j.is_object())
        return fail(ErrorKind::other, std::string("invalid type: expected a release object"));
    Release r;
    auto tag = j.find("tag_name");
    if (tag == j.end()) return fail(ErrorKind::other, std::string("missing field `tag_name`"));
    if (!tag->is_string())
        return fail(ErrorKind::other,
                    std::string("invalid type for `tag_name`: expected a string"));
    r.tag_name = tag->get<std::string>();
    // The pointers lead into `r`, so one loop fills three optional fields. An absent or null field
    // stays unset; another type fails the whole release.
    for (auto [key, field] :
         {std::pair{"body", &r.body}, std::pair{"published_at", &r.published_at},
          std::pair{"created_at", &r.created_at}}) {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) continue;
        if (!it->is_string())
            return fail(ErrorKind::other,
                        fmt::format("invalid type for `{}`: expected a string or null", key));
        *field = it->get<std::string>();
    }
    // Absent flags stay false, but null is refused here, unlike in the text fields above.
    for (auto [key, field] :
         {std::pair{"draft", &r.draft}, std::pair{"prerelease", &r.prerelease}}) {
        auto it = j.find(key);
        if (it == j.end()) continue;
        if (!it->is_boolean())
            return fail(ErrorKind::other,
                        fmt::format("invalid type for `{}`: expected a boolean", key));
        *field = it->get<bool>();
    }
    return r;
}

bool is_safe_tag(std::string_view tag) {
    if (tag.empty()) return false;
    // "/", "?", "%" and spaces are not in the set, so the text cannot add a path segment or a
    // query to the address.
    for (char c : tag) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') || c == '.' || c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string status_line(long status) {
    static const std::pair<long, std::string_view> phrases[] = {
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {204, "No Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {410, "Gone"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    for (const auto& [code, phrase] : phrases)
        if (code == status) return fmt::format("{} {}", status, phrase);
    return fmt::format("{} <unknown status code>", status);
}

UpdateInfo update_info(const Release& release, const UpdateOptions& options) {
    UpdateInfo info;
    info.current = options.current_version;
    info.latest = std::string(bare_version(release.tag_name));
    // A draft or prerelease is still reported as `latest`, with its notes and addresses, but not
    // as newer.
    info.newer = !release.draft && !release.prerelease &&
                 version_is_newer(info.latest, options.current_version);
    if (release.body) info.notes = release_notes(*release.body);
    info.published_at = release.published_at ? *release.published_at
                        : release.created_at ? *release.created_at
                                             : std::string();
    // Formed before the download address, which falls back to it for a platform without an
    // installer below, such as "linux".
    info.page_url = fmt::format("{}/apps/orvanta/", options.download_base);
    // The tag comes from the service: only a plain version text goes into an
    // address; anything else sends the user to the release page instead.
    if (is_safe_tag(info.latest) && options.platform == "macos") {
        info.download_url =
            fmt::format("{}/downloads/orvanta_{}_aarch64.dmg", options.download_base, info.latest);
    } else if (is_safe_tag(info.latest) && options.platform == "windows") {
        info.download_url = fmt::format("{}/downloads/orvanta_{}_x64-setup.exe",
                                        options.download_base, info.latest);
    } else {
        info.download_url = info.page_url;
    }
    return info;
}

namespace {

Result<Release> fetch_release(const net::HttpClient& client, const std::string& endpoint) {
    net::HttpRequest request;
    request.url = endpoint;
    request.headers = {{"User-Agent", std::string(kUserAgent)}, {"Accept", "application/json"}};
    auto response = client.send(request);
    // No usable response arrived. The stage tells a failure while reading the body from one before
    // it, and each has its own message.
    if (!response) {
        if (response.error().stage == net::HttpFailure::Stage::body)
            return fail(ErrorKind::other,
                        fmt::format("读取更新信息失败：{}", response.error().message));
        return fail(ErrorKind::other,
                    fmt::format("连不上更新服务器：{}", response.error().message));
    }
    if (response->status < 200 || response->status > 299)
        return fail(ErrorKind::other,
                    fmt::format("更新服务器返回 {}", status_line(response->status)));
    auto release = parse_release(response->body);
    if (!release) return fail(release.error().with_context("更新信息格式不对："));
    return release;
}

}  // namespace

Result<UpdateInfo> check_update(const UpdateOptions& options) {
    auto client = TRY(net::build_http_client({options.trust, options.timeout}));
    auto release = fetch_release(client, options.primary_endpoint);
    // Any failure leads to the fallback: no connection, a status outside 200 to 299, or an
    // unreadable body. A draft from the primary is a valid answer and ends the search. When both
    // fail, the primary's error is found only in the log.
    if (!release) {
        log::logger(kLogTarget)->info("Gitee 查询新版本失败，改查 GitHub：{}", release.error());
        release = fetch_release(client, options.fallback_endpoint);
        if (!release) return fail(release.error());
    }
    return update_info(*release, options);
}

}  // namespace mail_core::update
