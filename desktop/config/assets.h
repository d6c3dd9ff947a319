// The embedded interface assets as the custom URI scheme serves them: plain bytes
// decompressed on every request, the path rules of a request, the content type, and the
// content security policy on HTML pages.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "config/asset_data.h"

namespace orvanta::config {

class AssetTable {
  public:
    // `global_script_hashes` apply to every page. Our shell inserts no inline script into
    // its pages (it delivers events by evaluating script, which the page's policy does not
    // govern), so the program passes none.
    explicit AssetTable(const AssetTableData& data,
                        std::vector<std::string> global_script_hashes = {});

    // The plain bytes stored under exactly `path`; nothing when absent or undecodable.
    std::optional<std::string> get(std::string_view path) const;
    std::span<const StoredAsset> entries() const { return data_.assets; }
    // The global hashes followed by the page's own (none for a page not in the table).
    std::vector<std::string> script_hashes(std::string_view page) const;

  private:
    const AssetTableData& data_;
    std::vector<std::string> global_script_hashes_;
};

struct AssetResponse {
    std::string path;  // the entry that answered
    std::string mime_type;
    std::string body;
    // Set on HTML pages only.
    std::optional<std::string> content_security_policy;
};

// Content type from the file name's extension, or for an unknown one from the content.
std::string mime_type_for(std::string_view path, std::string_view body);

// Answers a request path of the application's own origin: the path itself, then with
// ".html", then with "/index.html", then "/index.html" so that any path shows the interface.
// Nothing only when even the page is missing.
std::optional<AssetResponse> serve_asset(const AssetTable& table,
                                         const ContentSecurityPolicy& policy,
                                         std::string_view request_path);

}  // namespace orvanta::config
