/*
 * Answers a request path from the compressed asset table. serve_asset tries a few candidate paths
 * through AssetTable::get, which inflates the stored bytes, then asks mime_type_for for the
 * content type. An HTML result also gets the policy, extended with the hashes that script_hashes
 * collects for that page. The table object holds a reference and its global hashes and is not
 * changed by a lookup.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace orvanta::config {

// `data` is kept by reference, so it must outlive this object.
AssetTable::AssetTable(const AssetTableData& data, std::vector<std::string> global_script_hashes)
    : data_(data), global_script_hashes_(std::move(global_script_hashes)) {}

std::optional<std::string> AssetTable::get(std::string_view path) const {
    auto it = std::ranges::find(data_.assets, path, &StoredAsset::path);
    if (it == data_.assets.end()) return std::nullopt;
    std::string plain(it->plain_size, '\0');
    // In and out value: the decoder reads it as the buffer's capacity and writes back the number
    // of bytes produced.
    std::size_t size = plain.size();
    // A stream that ends early, runs past the recorded size or is corrupt decodes to an error.
    auto r = BrotliDecoderDecompress(it->compressed.size(),
                                     reinterpret_cast<const uint8_t*>(it->compressed.data()), &size,
                                     reinterpret_cast<uint8_t*>(plain.data()));
    // A valid stream shorter than plain_size still decodes successfully, so the length is compared
    // too; otherwise the body would end in leftover zero bytes.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || size != it->plain_size) return std::nullopt;
    return plain;
}

std::vector<std::string> AssetTable::script_hashes(std::string_view page) const {
    auto out = global_script_hashes_;
    auto it = std::ranges::find(data_.pages, page, &PageHashes::page);
    if (it != data_.pages.end())
        for (auto h : it->script_hashes) out.emplace_back(h);
    return out;
}

std::string mime_type_for(std::string_view path, std::string_view body) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> by_extension{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain"},
    }};
    // Cutting at the last slash makes "/a/.html" the bare name ".html", which the length test
    // below rejects as having no extension.
    auto slash = path.rfind('/');
    auto name = slash == path.npos ? path : path.substr(slash + 1);
    // The comparison is case-sensitive: "logo.PNG" matches no entry and is typed by its content
    // below.
    for (auto [ext, type] : by_extension)
        if (name.size() > ext.size() && name.ends_with(ext)) return std::string(type);
    if (body.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    // Markup is looked for in the first 64 bytes, lowered so that "<!DOCTYPE HTML" matches too.
    auto head = body.substr(0, 64);
    std::string lowered(head);
    std::ranges::transform(lowered, lowered.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    auto start = lowered.find_first_not_of(" \t\r\n");
    if (start != lowered.npos) {
        auto text = std::string_view(lowered).substr(start);
        if (text.starts_with("<!doctype html") || text.starts_with("<html")) return "text/html";
        if (text.starts_with("<svg") || text.starts_with("<?xml")) return "image/svg+xml";
    }
    // A single zero byte anywhere makes the body binary; an empty body counts as text.
    bool binary = std::ranges::any_of(body, [](char c) { return c == '\0'; });
    return binary ? "application/octet-stream" : "text/plain";
}

std::optional<AssetResponse> serve_asset(const AssetTable& table,
                                         const ContentSecurityPolicy& policy,
                                         std::string_view request_path) {
    std::string p(request_path);
    // "/" tries "/", "/.html", "//index.html" and finally "/index.html". An entry that fails to
    // decode is passed over like an absent one.
    for (std::string candidate : {p, p + ".html", p + "/index.html", std::string("/index.html")}) {
        auto body = table.get(candidate);
        if (!body) continue;
        // Braced initialisers run left to right, so the type is read from the body before the body
        // is moved.
        AssetResponse r{candidate, mime_type_for(candidate, *body), std::move(*body), std::nullopt};
        // Hashes are looked up under the candidate that answered, because the page table knows
        // nothing of the fallback from the requested path.
        if (r.mime_type == "text/html")
            r.content_security_policy =
                policy.text_with_script_sources(table.script_hashes(candidate));
        return r;
    }
    return std::nullopt;
}

}  // namespace orvanta::config
