/*
 * Pins the values the desktop program is built with, so that a change to its configuration or
 * command table has to be made here too. The tests call app_config for the plain configuration and
 * build_context for the assembled whole, which joins that configuration with the package data, the
 * permission authority and the embedded assets. Expected values are written out as literals
 * instead of being derived from the code under test. The last test has a body only when the build
 * embeds the web interface, and is skipped otherwise.
 */
#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <vector>

#include "commands/command_table.h"
#include "config/build_context.h"

namespace orvanta::config {
namespace {

// Names go into a set, so a duplicated name lowers the count below 78 and fails just as a missing
// one does. The sync names are kept in a vector, which makes their order in the table part of the
// check: moving one of the seven past another fails too.
TEST(CommandTable, SeventyEightNamesOfWhichSevenRunInPlace) {
    std::vector<std::string_view> sync;
    std::set<std::string_view> names;
    for (const auto& c : commands::kCommands) {
        names.insert(c.name);
        if (c.runs == commands::Runs::sync) sync.push_back(c.name);
    }
    EXPECT_EQ(names.size(), 78u);
    EXPECT_EQ(sync, (std::vector<std::string_view>{
                        "frontend_log", "set_dock_badge", "clipboard_file_paths", "typed_key_count",
                        "save_pasted_file", "set_menu_state", "submit_auth_code"}));
}

TEST(AppConfig, IdentityAndPackage) {
    auto ctx = build_context();
    EXPECT_EQ(ctx.config.identity.product_name, "orvanta");
    EXPECT_EQ(ctx.config.identity.version, "0.1.21");
    EXPECT_EQ(ctx.config.identity.identifier, "com.vortaplex.orvanta");
    EXPECT_EQ(ctx.config.identity.package_name, "orvanta");
    EXPECT_EQ(ctx.package.name, "orvanta");
    EXPECT_EQ(ctx.package.version, "0.1.21");
    // The parsed number has to agree with the text "0.1.21", split as 0, 1 and 21. A new version
    // therefore means changing both strings and these parts together.
    EXPECT_EQ(ctx.package.semantic_version.major, 0);
    EXPECT_EQ(ctx.package.semantic_version.minor, 1);
    EXPECT_EQ(ctx.package.semantic_version.patch, 21);
    EXPECT_EQ(ctx.config.build.frontend_dist, "../dist");
    EXPECT_EQ(ctx.config.build.dev_url, "http://localhost:1430");
    EXPECT_EQ(
        ctx.config.bundle.icons,
        (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                  "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(ctx.config.bundle.minimum_macos_version, "10.13");
}

TEST(AppConfig, OneMainWindow) {
    auto config = app_config();
    // Asserted, not just expected, because the next line takes element 0 and would read past an
    // empty vector.
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& w = config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.url, "index.html");
    // The title is capitalised while the product name in the identity is all lower case, so the
    // two are separate values.
    EXPECT_EQ(w.title, "Orvanta");
    EXPECT_EQ(w.inner_size.width, 1280);
    EXPECT_EQ(w.inner_size.height, 820);
    // The minimum size is optional and has to be present before it is read through the arrow
    // below.
    ASSERT_TRUE(w.min_inner_size);
    EXPECT_EQ(w.min_inner_size->width, 960);
    EXPECT_EQ(w.min_inner_size->height, 600);
    EXPECT_FALSE(w.max_inner_size);
    EXPECT_TRUE(w.center);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_EQ(w.title_bar_style, TitleBarStyle::overlay);
    EXPECT_TRUE(w.hidden_title);
    EXPECT_TRUE(w.accept_first_mouse);
    EXPECT_TRUE(w.decorations && w.shadow && w.visible && w.focus && w.focusable);
    EXPECT_TRUE(w.drag_drop_enabled);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent);
    EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.visible_on_all_workspaces);
    EXPECT_FALSE(w.content_protected || w.skip_taskbar);
    EXPECT_FALSE(w.theme);
    EXPECT_FALSE(w.incognito || w.zoom_hotkeys_enabled || w.browser_extensions_enabled ||
                 w.use_https_scheme || w.javascript_disabled);
    EXPECT_TRUE(w.allow_link_preview);
    EXPECT_FALSE(w.background_color || w.user_agent || w.data_directory || w.devtools);
}

// Checks the policy as exact text, so the order of directives and of the sources within each one
// counts. The second half shows that extra script sources go into script-src alone, after 'self'
// and in the order given, while the other directives stay as they were.
TEST(AppConfig, ContentSecurityPolicyText) {
    auto csp = app_config().csp;
    EXPECT_EQ(csp.text(),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: blob: https:; frame-src 'self'; font-src 'self' data:; "
              "connect-src 'self' ipc: http://ipc.localhost");
    std::vector<std::string> extra{"'sha256-a'", "'sha256-b'"};
    EXPECT_EQ(csp.text_with_script_sources(extra),
              "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; "
              "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; "
              "frame-src 'self'; font-src 'self' data:; connect-src 'self' ipc: "
              "http://ipc.localhost");
}

TEST(BuildContext, CarriesThePermissionAuthorityForTheAppOrigin) {
    auto ctx = build_context();
    EXPECT_EQ(ctx.permissions.local_origin(), "orvanta://localhost");
    auto entry =
        ctx.permissions.check("list_messages", {"main", true, "orvanta://localhost/index.html"});
    ASSERT_TRUE(entry);
    // A result that holds a value is not enough here: check also succeeds with null for a command
    // no manifest knows. Only a non-null entry proves that a grant allows list_messages.
    EXPECT_NE(*entry, nullptr);
    // Compares addresses, not contents: the context has to view the same asset array that
    // embedded_assets returns, not a copy.
    EXPECT_EQ(ctx.assets.entries().data(), embedded_assets().assets.data());
}

// The program embeds the interface's shipped build: the page, answered with its
// policy, and the script and style sheet it loads.
TEST(BuildContext, EmbedsTheShippedInterface) {
#if ORVANTA_EMBEDS_WEB
    auto ctx = build_context();
    auto page = serve_asset(ctx.assets, ctx.config.csp, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->path, "/index.html");
    EXPECT_TRUE(page->content_security_policy);
    // The closing quote in each pattern ties the match to the end of an attribute value, so a
    // longer extension such as ".json" is not taken for a script.
    for (std::string_view kind : {".js\"", ".css\""}) {
        auto end = page->body.find(kind);
        ASSERT_NE(end, std::string::npos) << kind << " in " << page->body;
        // Searches backwards from the extension, which finds the start of the path nearest to it
        // and not an earlier asset's.
        auto start = page->body.rfind("/assets/", end);
        ASSERT_NE(start, std::string::npos) << page->body;
        // Cuts from "/assets/" through the extension and drops the quote. With start 10 and the
        // dot at 19, ".js" plus its quote gives 19 + 4 - 1 - 10 = 12 characters, the length of
        // "/assets/a.js".
        auto file = page->body.substr(start, end + kind.size() - 1 - start);
        auto bytes = ctx.assets.get(file);
        ASSERT_TRUE(bytes) << file;
        EXPECT_GT(bytes->size(), 1000u) << file;
    }
#else
    GTEST_SKIP() << "configured without the web interface's build";
#endif
}

}  // namespace
}  // namespace orvanta::config
