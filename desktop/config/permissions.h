// Which window may call which command: the permission manifests (ours, built from the
// command table, and the framework facilities our shell offers), the grants per window,
// the resolved table they give and the check made before any invocation reaches the
// dispatcher.
#pragma once

#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace orvanta::config {

// A named grant: the commands it allows and those it denies.
struct Permission {
    std::string name;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct PermissionSet {
    std::string name;
    std::vector<std::string> members;
};

// `name` is empty for the application's own manifest, whose permissions are named plainly;
// a framework permission is named "<manifest>:<permission>". Its commands are invoked as
// `command_prefix` followed by the command ("plugin:dialog|open").
struct Manifest {
    std::string name;
    std::string command_prefix;
    std::vector<Permission> permissions;
    std::vector<PermissionSet> sets;
};

// Where the calling page must come from: a page of the application's own origin (local) or
// a page whose URL matches `url_pattern` (remote, "https://host/*").
struct ExecutionContext {
    enum class Kind { local, remote };
    Kind kind = Kind::local;
    std::string url_pattern;
};

// A permission or set named in a grant; `scope` narrows commands that act on a value
// (opening a URL) to values matching one of its patterns.
struct GrantedPermission {
    std::string id;
    std::vector<std::string> scope;
};

// What pages of one window label may call, for each of the listed contexts.
struct Grant {
    std::string window;
    std::vector<ExecutionContext> contexts;
    std::vector<GrantedPermission> permissions;
};

struct ResolvedEntry {
    std::string window;
    ExecutionContext context;
    std::vector<std::string> scope;
};

// Command name (plain for ours, prefixed for the framework's) to the entries that allow it.
using ResolvedPermissions = std::map<std::string, std::vector<ResolvedEntry>, std::less<>>;
using CommandNames = std::set<std::string, std::less<>>;

// The name of the one permission set of our manifest: the allow permissions of the
// commands that the command table gives to the main window, in the table's order.
inline constexpr std::string_view kMainWindowCommandsSet = "main-window-commands";

// The hosts of the provider web mail pages that the authorisation-code window opens
// (QQ Mail's two, NetEase 163 Mail's and 126 Mail's).
extern const std::array<std::string_view, 4> kAuthWindowHosts;

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kAuthWindowLabel = "auth-window";

// "allow-" + the command with "_" turned into "-", and the same with "deny-".
std::string allow_permission_name(std::string_view command);
std::string deny_permission_name(std::string_view command);

Manifest app_manifest();
std::vector<Manifest> framework_manifests();
std::vector<Grant> window_grants();

// Expands every grant's permissions and sets into per-command entries; allowed commands
// that a grant also denies are left out. Fails on a permission id that no manifest has.
mail_core::Result<ResolvedPermissions> resolve_permissions(const std::vector<Manifest>& manifests,
                                                           const std::vector<Grant>& grants);

// Every command that a permission of the manifests allows or denies.
CommandNames governed_commands(const std::vector<Manifest>& manifests);

// The caller of one invocation: the window's label, whether the call came from the top
// frame of the window's web view, and the URL of the calling page.
struct Caller {
    std::string_view window_label;
    bool top_frame = false;
    std::string_view page_url;
};

std::string not_allowed_text(std::string_view command);

class PermissionAuthority {
  public:
    // `local_origin` is the origin of the application's own pages ("orvanta://localhost";
    // the browser test bench passes its loopback origin).
    PermissionAuthority(ResolvedPermissions resolved, CommandNames governed,
                        std::string local_origin);

    // The entry that allows the call, or "Command {} not allowed by ACL". Only the top
    // frame may call: a subframe (the sandboxed mail body, same origin or not) is refused
    // whatever the window and name, so a message's content can never reach a command.
    // A name that no manifest knows is not the permissions' to refuse: it passes with no
    // entry (null), and the dispatcher answers it with "Command {} not found".
    mail_core::Result<const ResolvedEntry*> check(std::string_view command,
                                                  const Caller& caller) const;

    const ResolvedPermissions& resolved() const { return resolved_; }
    const std::string& local_origin() const { return local_origin_; }

  private:
    ResolvedPermissions resolved_;
    CommandNames governed_;
    std::string local_origin_;
};

// Whether `value` (the URL to open) matches one of the entry's scope patterns.
bool scope_allows(const ResolvedEntry& entry, std::string_view value);

// Our manifests and grants, resolved.
ResolvedPermissions resolved_permissions();

// The authority over our manifests and grants for pages of `local_origin`.
PermissionAuthority permission_authority(std::string local_origin);

}  // namespace orvanta::config
