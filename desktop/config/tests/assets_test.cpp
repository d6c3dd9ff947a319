/*
 * Compares the asset table and the answers served from it with the fixture directory on disk,
 * which acts as the reference. A path goes through serve_asset, which looks it up in the table,
 * falls back to other pages where needed, and returns the decompressed body with its content type
 * and, for HTML, a policy carrying the page's script hashes. Other tests give the table hand-made
 * entries that cannot be decoded, or run the generator program itself through the shell.
 */
#include "config/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/app_config.h"

namespace orvanta::config::testing {
// Declared by hand because no header offers it. The qualified name has to match the generator's
// symbol argument, which the generator test below spells out in full.
const AssetTableData& fixture_assets();
}

namespace orvanta::config {
namespace {

namespace fs = std::filesystem;

const fs::path kDist = ORVANTA_FIXTURE_DIST;

// Reads in binary mode so that line ends and picture bytes arrive unchanged. A file that cannot be
// opened gives an empty string, which then shows up as a mismatch in the comparison.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Computes the expected policy source independently of the table, through OpenSSL.
std::string sha256_source(std::string_view text) {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
    // A 32-byte digest takes 44 base64 characters, and EVP_EncodeBlock also writes a terminating
    // zero, hence 45. The resize to the returned length drops that zero.
    std::string b64(45, '\0');
    b64.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, len));
    return "'sha256-" + b64 + "'";
}

AssetTable fixture() {
    return AssetTable(testing::fixture_assets());
}

// Checks both directions: each stored entry decompresses to its file, and the list of paths equals
// the list on disk. Only the disk list is sorted, so the table itself has to hold its entries in
// byte order of their paths.
TEST(AssetTable, EveryFileOfTheDistDirectoryDecompressesToItsBytes) {
    auto table = fixture();
    std::vector<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(kDist))
        if (e.is_regular_file())
            on_disk.push_back("/" + fs::relative(e.path(), kDist).generic_string());
    std::ranges::sort(on_disk);
    std::vector<std::string> stored;
    for (const auto& a : table.entries()) {
        stored.emplace_back(a.path);
        auto plain = table.get(a.path);
        ASSERT_TRUE(plain) << a.path;
        // The leading slash is removed first, since joining a directory with an absolute path
        // would discard the directory.
        EXPECT_EQ(*plain, read(kDist / a.path.substr(1))) << a.path;
        EXPECT_EQ(a.plain_size, plain->size());
    }
    EXPECT_EQ(stored, on_disk);
    EXPECT_FALSE(table.get("/missing.js"));
    // Lookup takes the stored path exactly; without its leading slash even an existing page is not
    // found.
    EXPECT_FALSE(table.get("index.html"));
}

TEST(AssetTable, IncompressibleFilesAreStoredCompressedToo) {
    auto table = fixture();
    auto png = std::ranges::find(table.entries(), "/providers/netease.png", &StoredAsset::path);
    ASSERT_NE(png, table.entries().end());
    EXPECT_GT(png->compressed.size(), 0u);
    EXPECT_NE(png->compressed, read(kDist / "providers/netease.png"));
}

TEST(AssetTable, InlineScriptHashesPerPage) {
    auto table = fixture();
    EXPECT_EQ(table.script_hashes("/index.html"), std::vector<std::string>{});
    // Line ends are normalised before hashing, as the browser does; empty scripts and
    // scripts with a src are not hashed.
    EXPECT_EQ(table.script_hashes("/guide.html"),
              (std::vector<std::string>{sha256_source("window.guide = 1;"),
                                        sha256_source("\nwindow.guide = 2;\n")}));
    // The prefix 'sha256- with its quote is 8 characters, the base64 text 44 and the closing quote
    // 1, which makes 53.
    EXPECT_EQ(table.script_hashes("/guide.html")[0].size(), 53u);
    EXPECT_EQ(table.script_hashes("/docs/index.html"), std::vector<std::string>{});
    EXPECT_EQ(table.script_hashes("/logo.svg"), std::vector<std::string>{});

    // Hashes given to the constructor apply to any page: they come before the page's own and are
    // returned even for a path the table does not hold.
    AssetTable with_global(testing::fixture_assets(), {"'sha256-global'"});
    EXPECT_EQ(with_global.script_hashes("/guide.html").front(), "'sha256-global'");
    EXPECT_EQ(with_global.script_hashes("/nowhere.html"),
              std::vector<std::string>{"'sha256-global'"});
}

struct Request {
    std::string path;
    std::string answered_by;
    std::string mime_type;
};

// Covers an exact match, then the path with ".html" added, then with "/index.html" added, and
// finally the root page for what is left, so client-side routes such as "/inbox/42" load the
// interface. "/docs/" with its trailing slash and the upper-case "/LOGO.SVG" both end at the root
// page. The content type follows the file that answers, not the path asked for.
TEST(ServeAsset, PathRulesAndContentTypes) {
    const std::vector<Request> requests{
        {"/index.html", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/guide", "/guide.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/docs/", "/index.html", "text/html"},
        {"/inbox/42", "/index.html", "text/html"},
        {"/assets/index-fixture.js", "/assets/index-fixture.js", "text/javascript"},
        {"/assets/index-fixture.css", "/assets/index-fixture.css", "text/css"},
        {"/logo.svg", "/logo.svg", "image/svg+xml"},
        {"/providers/qqmail.png", "/providers/qqmail.png", "image/png"},
        {"/LOGO.SVG", "/index.html", "text/html"},
    };
    auto table = fixture();
    auto policy = app_config().csp;
    for (const auto& r : requests) {
        auto answer = serve_asset(table, policy, r.path);
        ASSERT_TRUE(answer) << r.path;
        EXPECT_EQ(answer->path, r.answered_by) << r.path;
        EXPECT_EQ(answer->mime_type, r.mime_type) << r.path;
        EXPECT_EQ(answer->body, read(kDist / r.answered_by.substr(1))) << r.path;
        // The policy belongs to HTML answers only; scripts, style sheets and pictures go out
        // without one.
        EXPECT_EQ(answer->content_security_policy.has_value(), r.mime_type == "text/html")
            << r.path;
    }
}

TEST(ServeAsset, ThePngIsAPicture96By96) {
    auto answer = serve_asset(fixture(), app_config().csp, "/providers/qqmail.png");
    ASSERT_TRUE(answer);
    ASSERT_GT(answer->body.size(), 24u);
    EXPECT_EQ(answer->body.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // Reads a big-endian 32-bit number. In a PNG the width starts at byte 16 and the height at
    // byte 20, after the signature and the header chunk's length and type, so bytes 0, 0, 0, 0x60
    // give 96.
    auto be32 = [&](std::size_t at) {
        // The cast keeps bytes above 0x7f from becoming negative where char is signed, which would
        // spoil the combined number.
        auto b = [&](std::size_t i) { return static_cast<unsigned char>(answer->body[at + i]); };
        return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
    };
    EXPECT_EQ(be32(16), 96);
    EXPECT_EQ(be32(20), 96);
}

TEST(ServeAsset, HtmlCarriesThePolicyWithThePageHashes) {
    auto table = fixture();
    auto policy = app_config().csp;
    // The root page has no inline scripts to hash, so its policy is the plain text with nothing
    // added.
    EXPECT_EQ(serve_asset(table, policy, "/")->content_security_policy, policy.text());
    auto guide = serve_asset(table, policy, "/guide.html");
    EXPECT_EQ(guide->content_security_policy,
              policy.text_with_script_sources(table.script_hashes("/guide.html")));
    EXPECT_NE(guide->content_security_policy->find("script-src 'self' 'sha256-"),
              std::string::npos);
}

TEST(ServeAsset, UndecodableEntriesCountAsMissing) {
    auto good = testing::fixture_assets().assets;
    auto page = std::ranges::find(good, "/index.html", &StoredAsset::path);
    ASSERT_NE(page, good.end());
    // The first entry is no valid stream; the second is a valid one whose declared size is one
    // byte more than it yields. Both must count as missing, while the intact index page remains as
    // the fallback.
    const StoredAsset entries[] = {
        {"/broken.js", "not brotli at all", 40},
        {"/short.js", page->compressed, page->plain_size + 1},
        {"/index.html", page->compressed, page->plain_size},
    };
    const AssetTableData data{entries, {}};
    AssetTable table(data);
    EXPECT_FALSE(table.get("/broken.js"));
    EXPECT_FALSE(table.get("/short.js"));
    auto answer = serve_asset(table, app_config().csp, "/broken.js");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->path, "/index.html");

    const AssetTableData empty{};
    // With no index page to fall back on there is nothing to serve, so even "/" gives no answer.
    EXPECT_FALSE(serve_asset(AssetTable(empty), app_config().csp, "/"));
}

// The names here have no extension that settles the type, so the leading bytes decide: a PNG
// signature, a doctype after leading blanks, plain text, or binary because of a zero byte. The
// explicit lengths matter, as "a\0b" would otherwise end at its zero and pass for text. "/.js"
// counts as a name without an extension.
TEST(MimeType, UnknownExtensionsFromTheContent) {
    EXPECT_EQ(mime_type_for("/a.bin", std::string("\x89PNG\r\n\x1a\n....", 12)), "image/png");
    EXPECT_EQ(mime_type_for("/page", "  <!DOCTYPE html><p>"), "text/html");
    EXPECT_EQ(mime_type_for("/LICENSE", "MIT"), "text/plain");
    EXPECT_EQ(mime_type_for("/blob", std::string("a\0b", 3)), "application/octet-stream");
    EXPECT_EQ(mime_type_for("/.js", "x"), "text/plain");
}

TEST(AssetGenerator, TwoRunsGiveTheSameSource) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    auto dir = fs::temp_directory_path() / ("orvanta-asset-gen-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::string> outputs;
    // The two runs write to different file names, so the output name must not leak into the
    // generated source.
    for (auto name : {"a.cpp", "b.cpp"}) {
        auto out = dir / name;
        auto command = std::string(ORVANTA_ASSET_GEN) + " --dist " + kDist.string() + " --out " +
                       out.string() + " --symbol orvanta::config::testing::fixture_assets";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        outputs.push_back(read(out));
    }
    fs::remove_all(dir);
    EXPECT_EQ(outputs[0], outputs[1]);
    // Guards the comparison above against passing on two empty outputs, which read would also
    // return for files that were never written.
    EXPECT_NE(outputs[0].find("\"/providers/qqmail.png\""), std::string::npos);
}

TEST(AssetGenerator, AMissingDistDirectoryFailsUnlessAllowed) {
    auto dir = fs::temp_directory_path() / ("orvanta-asset-gen-m-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto base = std::string(ORVANTA_ASSET_GEN) + " --dist " + (dir / "none").string() + " --out " +
                (dir / "t.cpp").string() + " --symbol a::b";
    EXPECT_NE(std::system((base + " 2>/dev/null").c_str()), 0);
    // This has to be checked before the second run, which writes to the same path.
    EXPECT_FALSE(fs::exists(dir / "t.cpp"));
    EXPECT_EQ(std::system((base + " --allow-missing").c_str()), 0);
    EXPECT_TRUE(fs::exists(dir / "t.cpp"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace orvanta::config
