// Build tool: turns the interface's build output into the C++ source of the asset table.
// Every file under the dist directory becomes one entry under its request path, compressed
// with Brotli; every HTML page gets the SHA-256 hash sources of its inline scripts. The
// output depends on nothing but the files' paths and bytes, and is left untouched when a
// fingerprint of those inputs and of the generator has not changed, so that nothing rebuilds
// needlessly.
//
// Usage: orvanta_asset_gen --dist DIR --out FILE --symbol NAMESPACE::FUNCTION [--allow-missing]
#include <brotli/encode.h>
#include <fmt/format.h>
#include <gumbo.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct InputFile {
    std::string path;  // request path, "/assets/index.js"
    std::string bytes;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return {reinterpret_cast<char*>(digest), len};
}

std::string hex(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
}

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string brotli(std::string_view plain) {
    std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(plain.size()), 64);
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("Brotli compression failed");
    out.resize(size);
    return out;
}

bool is_html(std::string_view path) {
    return path.ends_with(".html") || path.ends_with(".htm");
}

// The text of every inline script (no src attribute, not empty), in document order. The
// parser normalises line ends as a browser does, so the hashes are those a browser computes.
void collect_inline_scripts(const GumboNode* node, std::vector<std::string>& out) {
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
    const GumboElement& e = node->v.element;
    if (e.tag == GUMBO_TAG_SCRIPT && !gumbo_get_attribute(&e.attributes, "src")) {
        std::string text;
        for (unsigned i = 0; i < e.children.length; ++i) {
            auto* child = static_cast<const GumboNode*>(e.children.data[i]);
            if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA ||
                child->type == GUMBO_NODE_WHITESPACE)
                text += child->v.text.text;
        }
        if (!text.empty()) out.push_back(std::move(text));
        return;
    }
    for (unsigned i = 0; i < e.children.length; ++i)
        collect_inline_scripts(static_cast<const GumboNode*>(e.children.data[i]), out);
}

std::vector<std::string> inline_script_hashes(const std::string& html) {
    GumboOutput* doc = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    std::vector<std::string> scripts;
    collect_inline_scripts(doc->root, scripts);
    gumbo_destroy_output(&kGumboDefaultOptions, doc);
    std::vector<std::string> hashes;
    for (const auto& s : scripts) hashes.push_back("'sha256-" + base64(sha256(s)) + "'");
    return hashes;
}

// A C++ string literal of any bytes, split over lines. Octal escapes always take three
// digits, so a following digit can never extend them.
std::string literal(std::string_view bytes) {
    std::string out = "\"";
    std::size_t line = 0;
    for (unsigned char c : bytes) {
        if (line >= 96) {
            out += "\"\n    \"";
            line = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
            line += 1;
        } else {
            out += fmt::format("\\{:03o}", c);
            line += 4;
        }
    }
    return out + "\"";
}

std::vector<InputFile> read_dist(const fs::path& dist) {
    std::vector<InputFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        auto rel = fs::relative(entry.path(), dist).generic_string();
        files.push_back({"/" + rel, read_file(entry.path())});
    }
    std::ranges::sort(files, {}, &InputFile::path);
    return files;
}

// Covers the generator itself too, so that a changed generator rewrites the table.
std::string fingerprint(const std::vector<InputFile>& files, std::string_view symbol) {
    std::string all = fmt::format("{}\n{}\n", hex(sha256(read_file("/proc/self/exe"))), symbol);
    for (const auto& f : files) all += fmt::format("{}\n{}\n{}", f.path, f.bytes.size(), f.bytes);
    return hex(sha256(all));
}

std::string generate(const std::vector<InputFile>& files, std::string_view symbol,
                     std::string_view first_line) {
    auto sep = symbol.rfind("::");
    if (sep == std::string_view::npos) throw std::runtime_error("--symbol needs a namespace");
    std::string out = fmt::format(
        "{}\n// Generated by orvanta_asset_gen from the interface's build output; do not edit.\n"
        "#include \"config/asset_data.h\"\n\nnamespace {{\n\n",
        first_line);
    std::string assets, pages;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& f = files[i];
        out += fmt::format("constexpr char asset_{}[] =\n    {};\n", i, literal(brotli(f.bytes)));
        assets += fmt::format("    {{{}, {{asset_{}, sizeof(asset_{}) - 1}}, {}}},\n",
                              literal(f.path), i, i, f.bytes.size());
        if (!is_html(f.path)) continue;
        auto hashes = inline_script_hashes(f.bytes);
        if (hashes.empty()) {
            pages += fmt::format("    {{{}, {{}}}},\n", literal(f.path));
            continue;
        }
        out += fmt::format("constexpr std::string_view hashes_{}[] = {{\n", i);
        for (const auto& h : hashes) out += fmt::format("    {},\n", literal(h));
        out += "};\n";
        pages += fmt::format("    {{{}, hashes_{}}},\n", literal(f.path), i);
    }
    if (!assets.empty())
        out += "\nconstexpr orvanta::config::StoredAsset assets[] = {\n" + assets + "};\n";
    if (!pages.empty())
        out += "\nconstexpr orvanta::config::PageHashes pages[] = {\n" + pages + "};\n";
    out += fmt::format(
        "\n}}  // namespace\n\nnamespace {} {{\n\nconst orvanta::config::AssetTableData& {}() {{\n"
        "    static constexpr orvanta::config::AssetTableData data{{{}, {}}};\n"
        "    return data;\n}}\n\n}}\n",
        symbol.substr(0, sep), symbol.substr(sep + 2), assets.empty() ? "{}" : "assets",
        pages.empty() ? "{}" : "pages");
    return out;
}

std::string first_line_of(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dist, out, symbol;
    bool allow_missing = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a.empty()) continue;
        if (a == "--allow-missing") {
            allow_missing = true;
        } else if (i + 1 < argc && (a == "--dist" || a == "--out" || a == "--symbol")) {
            (a == "--dist" ? dist : a == "--out" ? out : symbol) = argv[++i];
        } else {
            std::cerr << "orvanta_asset_gen: unknown argument " << a << '\n';
            return 2;
        }
    }
    if (dist.empty() || out.empty() || symbol.empty()) {
        std::cerr << "usage: orvanta_asset_gen --dist DIR --out FILE --symbol NS::NAME "
                     "[--allow-missing]\n";
        return 2;
    }
    try {
        std::vector<InputFile> files;
        if (fs::is_directory(dist)) {
            files = read_dist(dist);
        } else if (!allow_missing) {
            std::cerr << "orvanta_asset_gen: no interface build output at " << dist << '\n';
            return 1;
        }
        auto first_line = "// inputs sha256:" + fingerprint(files, symbol);
        if (first_line_of(out) == first_line) return 0;
        auto text = generate(files, symbol, first_line);
        auto tmp = out + ".tmp";
        {
            std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
            f << text;
            if (!f.flush()) throw std::runtime_error("cannot write " + tmp);
        }
        fs::rename(tmp, out);
    } catch (const std::exception& e) {
        std::cerr << "orvanta_asset_gen: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
