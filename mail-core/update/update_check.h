// The release check: asks the release service for the latest release (the
// primary endpoint, then the fallback), reads its tag, notes and dates, compares
// the tag with the version built in, and forms the download and page addresses
// on the download site. Nothing is downloaded or installed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/trust_roots.h"
#include "result.h"

namespace mail_core::update {

inline constexpr std::string_view kCurrentVersion = "0.1.21";
inline constexpr std::string_view kUserAgent = "orvanta-update-check";
inline constexpr std::string_view kLogTarget = "mail_core::update";
inline constexpr std::size_t kMaxNotes = 8;

struct UpdateInfo {
    std::string current;
    std::string latest;
    bool newer = false;
    std::vector<std::string> notes;
    std::string published_at;
    std::string download_url;
    std::string page_url;
    bool operator==(const UpdateInfo&) const = default;
};

// The part of the service's answer that is read.
struct Release {
    std::string tag_name;
    std::optional<std::string> body;
    bool draft = false;
    bool prerelease = false;
    std::optional<std::string> published_at;
    std::optional<std::string> created_at;
};

// Where the check asks and what it compares with; the defaults are the build's.
struct UpdateOptions {
    std::string primary_endpoint;    // https, on the primary service's API host
    std::string fallback_endpoint;   // https, on the fallback service's API host
    std::string download_base;       // https origin, no trailing "/"
    std::string platform = "macos";  // "macos", "windows" or "linux"
    std::string current_version = std::string(kCurrentVersion);
    net::TrustAnchors trust;
    std::chrono::milliseconds timeout{15'000};
};

// The endpoints and download site of the build's settings, and the build
// target's platform.
UpdateOptions default_update_options();

// The numbers of a version text: trimmed, leading "v"/"V" removed, split at
// ".", "-" and "+", read from the left until a piece is not a decimal number.
std::vector<std::uint64_t> version_numbers(std::string_view version);
// True when `latest` compares greater, position by position (missing ones are 0).
bool version_is_newer(std::string_view latest, std::string_view current);

// At most eight plain-text notes from the bullet lines of release notes.
std::vector<std::string> release_notes(std::string_view body);

// A JSON object with `tag_name`; the error is the reader's message.
Result<Release> parse_release(std::string_view body);

// A tag that may stand in a download address: one or more of [0-9A-Za-z.+-].
bool is_safe_tag(std::string_view tag);

// "404 Not Found"; "<unknown status code>" after the number when it has no phrase.
std::string status_line(long status);

// The answer for a fetched release.
UpdateInfo update_info(const Release& release, const UpdateOptions& options);

// The whole check. Blocking (run it on the outside-call pool). Errors:
// "网络组件初始化失败：{}", "连不上更新服务器：{}", "更新服务器返回 {}",
// "读取更新信息失败：{}", "更新信息格式不对：{}" — the fallback's when both fail.
Result<UpdateInfo> check_update(const UpdateOptions& options);

}  // namespace mail_core::update
