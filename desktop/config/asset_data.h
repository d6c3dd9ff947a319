// The form of the asset table that the build generates from the interface's build output:
// every file Brotli-compressed under its request path, and each HTML page's inline-script
// hashes for the content security policy.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace orvanta::config {

struct StoredAsset {
    std::string_view path;
    std::string_view compressed;
    std::size_t plain_size = 0;
};

// Hash sources in the policy's form ("'sha256-…'") of a page's inline scripts.
struct PageHashes {
    std::string_view page;
    std::span<const std::string_view> script_hashes;
};

struct AssetTableData {
    std::span<const StoredAsset> assets;
    std::span<const PageHashes> pages;
};

// The table of the interface embedded in the program.
const AssetTableData& embedded_assets();

}  // namespace orvanta::config
