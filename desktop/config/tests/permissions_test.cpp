/*
 * Checks the permission rules from the manifests through to single calls. The first tests look at
 * the data: the application manifest built from the command table, and the table that results when
 * grants are expanded against manifests. The later ones ask a PermissionAuthority about concrete
 * calls, each described by command, window label, frame and page URL. An answer has three forms:
 * an error for a refusal, an entry for an allowed call, and a null entry for a name outside the
 * manifests. The main window's command list is written out by hand, so a new command has to be
 * added to it deliberately.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/command_table.h"

namespace orvanta::config {
namespace {

constexpr std::string_view kPage = "orvanta://localhost/index.html";

// Every command but submit_auth_code, which belongs to the authorisation-code window.
const std::vector<std::string> kMainWindowCommands{
    "list_providers",
    "get_sender_icon",
    "detect_provider",
    "test_account",
    "add_account",
    "update_account",
    "remove_account",
    "list_accounts",
    "list_folders",
    "create_folder",
    "list_contacts",
    "check_update",
    "delete_contact",
    "sync_now",
    "list_messages",
    "get_thread",
    "get_message",
    "load_remote_images",
    "get_raw_message",
    "export_message",
    "set_seen",
    "mark_all_read",
    "set_flagged",
    "set_pinned",
    "archive",
    "undo_move",
    "count_by_date",
    "archive_by_date",
    "list_blocklist",
    "add_block_rule",
    "import_block_rules",
    "remove_block_rule",
    "preview_block",
    "block_senders",
    "list_block_log",
    "restore_blocked",
    "set_account_enabled",
    "list_rules",
    "add_rule",
    "update_rule",
    "remove_rule",
    "preview_rule",
    "oauth_configured",
    "oauth_start",
    "oauth_cancel",
    "read_clipboard_auth_code",
    "clipboard_file_paths",
    "typed_key_count",
    "save_pasted_file",
    "open_auth_window",
    "close_auth_window",
    "test_account_steps",
    "trash",
    "move_messages",
    "mark_spam",
    "snooze",
    "unsnooze",
    "save_attachment",
    "open_attachment",
    "save_draft",
    "get_draft",
    "delete_draft",
    "send",
    "cancel_send",
    "list_outbox",
    "retry_send",
    "search_contacts",
    "get_settings",
    "set_settings",
    "request_notification_permission",
    "set_dock_badge",
    "frontend_log",
    "get_cli_access",
    "set_cli_access",
    "get_cli_status",
    "install_cli",
    "set_menu_state",
};

// Builds a new authority over the real manifests and grants for the shipped application's origin;
// tests that need another origin call permission_authority themselves.
PermissionAuthority authority() {
    return permission_authority("orvanta://localhost");
}

// The size check together with the loop over the command table proves that the manifest holds one
// allow and one deny permission per command and nothing else. The set is then compared with the
// hand-written list.
TEST(AppManifest, AnAllowAndDenyPairPerCommandAndOneSet) {
    auto m = app_manifest();
    ASSERT_EQ(m.permissions.size(), 2 * commands::kCommandCount);
    // Returns the end iterator for an unknown name, so each result is compared with end before it
    // is dereferenced.
    auto find = [&](std::string_view name) {
        return std::ranges::find(m.permissions, name, &Permission::name);
    };
    auto allow = find("allow-list-messages");
    ASSERT_NE(allow, m.permissions.end());
    // Permission names use dashes, but the command inside keeps its underscores:
    // "allow-list-messages" allows "list_messages".
    EXPECT_EQ(allow->allow, std::vector<std::string>{"list_messages"});
    EXPECT_TRUE(allow->deny.empty());
    auto deny = find("deny-request-notification-permission");
    ASSERT_NE(deny, m.permissions.end());
    EXPECT_EQ(deny->deny, std::vector<std::string>{"request_notification_permission"});
    EXPECT_TRUE(deny->allow.empty());
    for (const auto& c : commands::kCommands) {
        EXPECT_NE(find(allow_permission_name(c.name)), m.permissions.end()) << c.name;
        EXPECT_NE(find(deny_permission_name(c.name)), m.permissions.end()) << c.name;
    }

    ASSERT_EQ(m.sets.size(), 1u);
    EXPECT_EQ(m.sets[0].name, "main-window-commands");
    std::vector<std::string> expected;
    for (const auto& c : kMainWindowCommands) expected.push_back(allow_permission_name(c));
    // Sorted copies are compared, so this test accepts the members in any order.
    auto members = m.sets[0].members;
    std::ranges::sort(expected);
    std::ranges::sort(members);
    EXPECT_EQ(members, expected);
    EXPECT_EQ(std::ranges::count(m.sets[0].members, "allow-submit-auth-code"), 0);
}

// Checks the whole table for both windows, so a command granted by mistake fails as surely as one
// left out.
TEST(ResolvedPermissions, MainHasEveryCommandButOneAndTheShellFacilities) {
    auto table = resolved_permissions();
    std::vector<std::string> main_commands, auth_commands;
    for (const auto& [command, entries] : table)
        for (const auto& e : entries) {
            // Adds the command once per entry, not once per command. A second main-window entry
            // for the same command would appear as a duplicate and break the comparison.
            if (e.window == "main") main_commands.push_back(command);
            if (e.window == "auth-window") auth_commands.push_back(command);
        }
    std::vector<std::string> expected = kMainWindowCommands;
    for (auto c : {"plugin:window|start_dragging", "plugin:dialog|open", "plugin:dialog|save",
                   "plugin:opener|open_url"})
        expected.emplace_back(c);
    std::ranges::sort(expected);
    std::ranges::sort(main_commands);
    EXPECT_EQ(main_commands, expected);

    // Four provider pages over https, then the local origin.
    const auto& submit = table.at("submit_auth_code");
    // One entry per context of the grant: four remote hosts and the local origin make five.
    ASSERT_EQ(submit.size(), 5u);
    std::vector<std::string> patterns;
    for (const auto& e : submit) {
        EXPECT_EQ(e.window, "auth-window");
        patterns.push_back(e.context.kind == ExecutionContext::Kind::local ? "local"
                                                                           : e.context.url_pattern);
    }
    // Compared unsorted, so the entries have to follow the order in which the grant lists its
    // contexts.
    EXPECT_EQ(patterns, (std::vector<std::string>{
                            "https://mail.qq.com/*", "https://wx.mail.qq.com/*",
                            "https://mail.163.com/*", "https://mail.126.com/*", "local"}));
    // The same command five times, once per context, and no other: the authorisation-code window
    // may call nothing else.
    EXPECT_EQ(auth_commands, std::vector<std::string>(5, "submit_auth_code"));
}

// The set brings in allow-trash and the separate deny-trash takes it out again, while archive from
// the same set stays. So one command can be withheld from a window without taking the set apart.
TEST(ResolvedPermissions, ADenyInTheSameGrantWins) {
    auto manifests = std::vector<Manifest>{app_manifest()};
    std::vector<Grant> grants{{"main",
                               {{ExecutionContext::Kind::local, {}}},
                               {{"main-window-commands", {}}, {"deny-trash", {}}}}};
    auto table = resolve_permissions(manifests, grants);
    ASSERT_TRUE(table);
    EXPECT_FALSE(table->contains("trash"));
    EXPECT_TRUE(table->contains("archive"));
    // Only the application's manifest is passed in, so this framework-style id cannot be found.
    // One unknown id fails the whole resolution instead of being skipped, and the error names it.
    grants[0].permissions.push_back({"core:event:default", {}});
    EXPECT_EQ(resolve_permissions(manifests, grants).error(),
              "unknown permission core:event:default");
}

// The three answers of check: refused is an error, allowed a non-null entry, and not_governed a
// success with a null entry.
enum Outcome { refused, allowed, not_governed };

struct Call {
    std::string command;
    std::string window;
    bool top_frame;
    std::string url;
    Outcome outcome;
};

TEST(PermissionCheck, ByCommandWindowFrameAndOrigin) {
    const std::vector<Call> calls{
        {"list_messages", "main", true, std::string(kPage), allowed},
        {"get_raw_message", "main", true, std::string(kPage), allowed},
        {"test_account", "main", true, "orvanta://localhost/", allowed},
        {"undo_move", "main", true, "orvanta://LOCALHOST/x?y#z", allowed},
        {"plugin:dialog|open", "main", true, std::string(kPage), allowed},
        {"plugin:window|start_dragging", "main", true, std::string(kPage), allowed},
        // Known command, wrong window.
        {"submit_auth_code", "main", true, std::string(kPage), refused},
        // The mail body frame (same origin, about:srcdoc) and any other subframe.
        {"list_accounts", "main", false, "about:srcdoc", refused},
        {"list_accounts", "main", true, "about:srcdoc", refused},
        {"list_accounts", "main", false, std::string(kPage), refused},
        {"plugin:opener|open_url", "main", false, std::string(kPage), refused},
        // Foreign origins in the main window.
        {"list_accounts", "main", true, "https://mail.qq.com/", refused},
        {"list_accounts", "main", true, "orvanta://localhost.evil/index.html", refused},
        {"list_accounts", "main", true, "orvanta://localhost:8080/index.html", refused},
        {"list_accounts", "main", true, "blob:orvanta://localhost/1234", refused},
        {"list_accounts", "main", true, "data:text/html,<p>", refused},
        {"list_accounts", "main", true, "", refused},
        // The authorisation-code window.
        {"submit_auth_code", "auth-window", true, "https://mail.qq.com/cgi-bin/frame", allowed},
        {"submit_auth_code", "auth-window", true, "https://wx.mail.qq.com/", allowed},
        {"submit_auth_code", "auth-window", true, "https://mail.163.com", allowed},
        {"submit_auth_code", "auth-window", true, "https://mail.126.com:443/js6/main.jsp", allowed},
        {"submit_auth_code", "auth-window", true, "https://user@mail.126.com/", allowed},
        {"submit_auth_code", "auth-window", true, std::string(kPage), allowed},
        {"submit_auth_code", "auth-window", true, "http://mail.qq.com/", refused},
        {"submit_auth_code", "auth-window", true, "https://mail.qq.com:8443/", refused},
        {"submit_auth_code", "auth-window", true, "https://evil.mail.qq.com/", refused},
        {"submit_auth_code", "auth-window", true, "https://mail.qq.com.evil.com/", refused},
        {"submit_auth_code", "auth-window", true, "https://mail.qq.com@evil.com/", refused},
        {"submit_auth_code", "auth-window", false, "https://mail.qq.com/", refused},
        {"list_accounts", "auth-window", true, "https://mail.qq.com/", refused},
        {"list_accounts", "auth-window", true, std::string(kPage), refused},
        {"plugin:opener|open_url", "auth-window", true, std::string(kPage), refused},
        // Any other window label.
        {"list_messages", "settings", true, std::string(kPage), refused},
        {"submit_auth_code", "auth-window2", true, "https://mail.qq.com/", refused},
        {"list_messages", "", true, std::string(kPage), refused},
        // Names that no manifest knows are left to the dispatcher ("not found"), except
        // from a subframe.
        {"List_messages", "main", true, std::string(kPage), not_governed},
        {"list_messages ", "settings", true, "https://example.org/", not_governed},
        {"plugin:clipboard-manager|read_text", "main", true, std::string(kPage), not_governed},
        {"List_messages", "main", false, std::string(kPage), refused},
    };
    auto acl = authority();
    for (const auto& c : calls) {
        // The caller holds views into the row's strings, which outlive the call.
        auto r = acl.check(c.command, {c.window, c.top_frame, c.url});
        // The error case has to be tested first, because only a successful result may be
        // dereferenced; the pointer inside then separates an allowed call from an unknown name.
        auto outcome = !r ? refused : *r ? allowed : not_governed;
        EXPECT_EQ(outcome, c.outcome)
            << c.command << " from " << c.window << (c.top_frame ? " top " : " subframe ") << c.url;
        if (!r) {
            // The text is the same for a wrong window, frame or origin, and contains the command
            // exactly as it was called.
            EXPECT_EQ(r.error(), "Command " + c.command + " not allowed by ACL");
        }
    }
}

// Runs through the real command table, so a new command is covered at once. The two windows
// complement each other: submit_auth_code is refused to the main window and allowed to the other,
// and the reverse holds for the rest.
TEST(PermissionCheck, EveryMainWindowCommandFromTheMainPage) {
    auto acl = authority();
    for (const auto& c : commands::kCommands) {
        bool main_may = c.name != "submit_auth_code";
        auto from_main = acl.check(c.name, {"main", true, kPage});
        EXPECT_EQ(from_main.has_value(), main_may) << c.name;
        if (from_main) {
            // A command that had dropped out of the manifests would still pass with a null entry,
            // so the entry itself has to be checked.
            EXPECT_NE(*from_main, nullptr) << c.name;
        }
        EXPECT_EQ(acl.check(c.name, {"auth-window", true, "https://mail.163.com/"}).has_value(),
                  !main_may)
            << c.name;
    }
}

// The local origin is whatever the authority was built with, port included: 43123 passes and 43124
// is refused. The shipped application's own page is foreign here, since the given origin replaces
// the usual one and is not added to it.
TEST(PermissionCheck, TheTestBenchPassesItsOwnLocalOrigin) {
    auto acl = permission_authority("http://127.0.0.1:43123");
    EXPECT_TRUE(acl.check("list_messages", {"main", true, "http://127.0.0.1:43123/index.html"}));
    EXPECT_FALSE(acl.check("list_messages", {"main", true, "http://127.0.0.1:43124/"}));
    EXPECT_FALSE(acl.check("list_messages", {"main", true, std::string(kPage)}));
}

// Being allowed to call the opener does not settle which URL may be opened. The check yields an
// entry, and its scope patterns are then matched against the URL in a second step that the caller
// has to make.
TEST(OpenerScope, WebAndMailLinksOnly) {
    auto acl = authority();
    auto entry = acl.check("plugin:opener|open_url", {"main", true, kPage});
    ASSERT_TRUE(entry);
    // The first star unwraps the result and the second follows the pointer to the entry.
    for (auto url : {"https://example.org/a?b", "http://example.org", "mailto:a@example.org"})
        EXPECT_TRUE(scope_allows(**entry, url)) << url;
    // Other schemes, a bare path and script URLs match no pattern. The last value shows that a
    // leading space is not trimmed before matching, so an otherwise good link is refused.
    for (auto url : {"tel:+123456", "file:///etc/passwd", "/etc/passwd", "javascript:alert(1)",
                     "ftp://example.org", " https://example.org"})
        EXPECT_FALSE(scope_allows(**entry, url)) << url;
}

}  // namespace
}  // namespace orvanta::config
