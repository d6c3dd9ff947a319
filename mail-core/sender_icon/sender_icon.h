// Sender icons: the web-site icon of a sender's domain as a data: URL. The domain
// comes from mail anyone can send, so the lookup reaches only public addresses
// over https (see icon_fetch.h). Every answer, also a missing icon, is cached on
// disk for seven days; the large public mail providers are never looked up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "sender_icon/icon_fetch.h"

namespace mail_core::sender_icon {

inline constexpr std::int64_t kCacheSeconds = 604'800;

// One cache file.
struct CacheEntry {
    std::uint64_t fetched_at = 0;  // seconds since the Unix epoch
    std::optional<std::string> data_url;
    bool operator==(const CacheEntry&) const = default;
};

// Trimmed, leading "@" and trailing "." removed, ASCII lower-cased; none when it
// is not a dotted host name of valid labels (or its last label is all digits).
std::optional<std::string> normalize_icon_domain(std::string_view domain);

// The build's skip list.
const std::vector<std::string>& skip_domains();
// The domain is an entry of the skip list or a subdomain of one.
bool is_skipped_domain(std::string_view domain);

// "<sha-256 hex of the domain>.json".
std::string cache_file_name(std::string_view domain);
std::optional<CacheEntry> parse_cache_entry(std::string_view text);
std::string encode_cache_entry(const CacheEntry& entry);

// The media type of an icon body by its first bytes; none for other formats.
std::optional<std::string_view> sniff_image_type(std::string_view body);

// The icon of one fetched answer, or none: a 2xx answer, a body of 12 bytes or
// more, an image Content-Type when there is one, and a recognised format.
std::optional<std::string> icon_data_url(const FetchedIcon& answer);

// The whole lookup for `domain` with the cache in `cache_dir`, at `now_seconds`.
// Network failures end in none (cached like a found icon).
std::optional<std::string> lookup_sender_icon(std::string_view domain,
                                              const std::filesystem::path& cache_dir,
                                              std::uint64_t now_seconds,
                                              const IconFetchOptions& options);

}  // namespace mail_core::sender_icon
