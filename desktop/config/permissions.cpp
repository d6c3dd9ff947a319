/*
 * Decides whether a page in a given window may call a command. Manifests translate permission
 * names into full command names, and grants tie permissions to windows and page contexts.
 * resolve_permissions flattens both into a table from command to entries once, and
 * PermissionAuthority::check then consults that table and the set of governed names for each call.
 * The application's manifest and the window grants both draw on commands::kCommands, so a
 * command's window there decides who gets it.
 */
#include "config/permissions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>

#include "commands/command_table.h"
#include "config/app_config.h"

namespace orvanta::config {

const std::array<std::string_view, 4> kAuthWindowHosts{
    "mail.qq.com",
    "wx.mail.qq.com",
    "mail.163.com",
    "mail.126.com",
};

namespace {

// Gives permission names their dashes: "start_dragging" becomes "start-dragging", hence the id
// "core:window:allow-start-dragging" in window_grants. Command names themselves keep their
// underscores.
std::string kebab(std::string_view command) {
    std::string out(command);
    std::ranges::replace(out, '_', '-');
    return out;
}

// A framework manifest: an allow/deny pair per command and, when given, a default set.
Manifest framework_manifest(std::string name, std::string plugin,
                            std::vector<std::string_view> commands,
                            std::vector<std::string_view> defaults) {
    // The prefix gives full command names such as "plugin:window|start_dragging", the form in
    // which check must receive them.
    Manifest m{std::move(name), "plugin:" + plugin + "|", {}, {}};
    for (auto c : commands) {
        m.permissions.push_back({allow_permission_name(c), {std::string(c)}, {}});
        m.permissions.push_back({deny_permission_name(c), {}, {std::string(c)}});
    }
    // Without defaults no set is made, so an id such as "opener:default" would fail to resolve.
    if (!defaults.empty()) {
        PermissionSet set{"default", {}};
        for (auto c : defaults) set.members.push_back(allow_permission_name(c));
        m.sets.push_back(std::move(set));
    }
    return m;
}

// '*' matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text) {
    // `star` is the last '*' seen and `resume` the text position up to which it has swallowed. On
    // a mismatch the star takes one more character and matching restarts behind it. With "a*c" on
    // "abcbc", the first 'c' matches but text remains, so the star grows until the last 'c' ends
    // both.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars may match nothing, so they are skipped; any other pattern character left over
    // means no match.
    return p == pattern.size();
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// scheme://host[:port] of a URL with an authority, and what follows the authority. URLs
// without one (about:srcdoc, data:, blob:) have an opaque origin and match nothing.
struct ParsedUrl {
    // parse_url stores scheme and host in lower case and clears default ports, so same_origin can
    // compare plain strings.
    std::string scheme;
    std::string host;
    std::string port;
    // A view into the string given to parse_url, which must outlive this struct.
    std::string_view rest;

    bool same_origin(const ParsedUrl& o) const {
        return scheme == o.scheme && host == o.host && port == o.port;
    }
};

std::optional<ParsedUrl> parse_url(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    // A scheme starts with a letter; digits, '+', '-' and '.' are accepted from the second
    // character on.
    for (std::size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!alpha && !(i > 0 && other)) return std::nullopt;
    }
    if (url.substr(colon + 1, 2) != "//") return std::nullopt;
    ParsedUrl u;
    u.scheme = lower(url.substr(0, colon));
    auto after = url.substr(colon + 3);
    auto end = after.find_first_of("/?#\\");
    auto authority = after.substr(0, end);
    u.rest = end == std::string_view::npos ? std::string_view{} : after.substr(end);
    // User information goes before the port is sought, so that the colon in "user:word@host" is
    // not taken for the port's.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    auto port_colon = authority.rfind(':');
    // A ']' after the last colon means the colon belongs to a bracketed IPv6 address: "[::1]" has
    // no port, "[::1]:8080" has one.
    if (port_colon != std::string_view::npos && authority.find(']', port_colon) == authority.npos) {
        u.port = authority.substr(port_colon + 1);
        authority = authority.substr(0, port_colon);
        if (!std::ranges::all_of(u.port, [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
    }
    if (authority.empty()) return std::nullopt;
    u.host = lower(authority);
    if ((u.scheme == "https" && u.port == "443") || (u.scheme == "http" && u.port == "80"))
        u.port.clear();
    return u;
}

bool context_matches(const ExecutionContext& context, const std::optional<ParsedUrl>& page,
                     const std::optional<ParsedUrl>& local) {
    if (!page) return false;
    // The local context compares origins and ignores the path, so any page of the application's
    // origin qualifies.
    if (context.kind == ExecutionContext::Kind::local) return local && page->same_origin(*local);
    auto pattern = parse_url(context.url_pattern);
    // The origin must be equal, so a '*' in the pattern's host would not act as a wildcard;
    // globbing applies to what follows the authority.
    if (!pattern || !page->same_origin(*pattern)) return false;
    return glob_match(pattern->rest, page->rest.empty() ? "/" : page->rest);
}

// Expands a permission id, through sets if need be, into full command names collected in `allow`
// and `deny`. Repeated add calls accumulate, so resolve_permissions takes a fresh one for each
// granted id.
struct Resolver {
    const std::vector<Manifest>& manifests;
    std::vector<std::string> allow;
    std::vector<std::string> deny;

    mail_core::Result<void> add(std::string_view id, int depth = 0) {
        // The last colon separates the parts because manifest names can contain one:
        // "core:window:allow-start-dragging" is "allow-start-dragging" in "core:window". An id
        // without a colon belongs to the application's unnamed manifest.
        auto sep = id.rfind(':');
        std::string_view manifest_name = sep == id.npos ? std::string_view{} : id.substr(0, sep);
        std::string_view name = sep == id.npos ? id : id.substr(sep + 1);
        auto m = std::ranges::find(manifests, manifest_name, &Manifest::name);
        // The depth limit ends sets that contain themselves; nesting beyond it is reported as an
        // unknown permission too.
        if (m == manifests.end() || depth > 8)
            return mail_core::fail(mail_core::ErrorKind::other,
                                   fmt::format("unknown permission {}", id));
        // Permissions are looked up before sets, so a permission hides a set of the same name.
        if (auto p = std::ranges::find(m->permissions, name, &Permission::name);
            p != m->permissions.end()) {
            for (const auto& c : p->allow) allow.push_back(m->command_prefix + c);
            for (const auto& c : p->deny) deny.push_back(m->command_prefix + c);
            return {};
        }
        auto s = std::ranges::find(m->sets, name, &PermissionSet::name);
        if (s == m->sets.end())
            return mail_core::fail(mail_core::ErrorKind::other,
                                   fmt::format("unknown permission {}", id));
        for (const auto& member : s->members) {
            // Members are named relative to their own manifest: "allow-open" in the dialog's
            // default set becomes "dialog:allow-open".
            auto qualified = m->name.empty() ? member : m->name + ":" + member;
            if (auto r = add(qualified, depth + 1); !r) return r;
        }
        return {};
    }
};

}  // namespace

std::string allow_permission_name(std::string_view command) {
    return "allow-" + kebab(command);
}
std::string deny_permission_name(std::string_view command) {
    return "deny-" + kebab(command);
}

namespace {

// The commands that the command table gives to `window`, in the table's order.
std::vector<std::string_view> commands_of(commands::CallerWindow window) {
    std::vector<std::string_view> names;
    for (const auto& c : commands::kCommands)
        if (c.window == window) names.push_back(c.name);
    return names;
}

}  // namespace

Manifest app_manifest() {
    Manifest m;
    // Each command gets its pair whichever window it is for. That makes it governed, so one that
    // no grant covers is refused by check instead of being reported as ungoverned.
    for (const auto& c : commands::kCommands) {
        m.permissions.push_back({allow_permission_name(c.name), {std::string(c.name)}, {}});
        m.permissions.push_back({deny_permission_name(c.name), {}, {std::string(c.name)}});
    }
    PermissionSet set{std::string(kMainWindowCommandsSet), {}};
    for (auto c : commands_of(commands::CallerWindow::main_window))
        set.members.push_back(allow_permission_name(c));
    m.sets.push_back(std::move(set));
    return m;
}

// Only the framework facilities that the interface calls as commands: the open and save
// dialogs, opening a URL with the system, and window dragging. Native events need none:
// the shell delivers them by evaluating script in the page.
std::vector<Manifest> framework_manifests() {
    return {
        framework_manifest("core:window", "window", {"start_dragging"}, {}),
        framework_manifest("dialog", "dialog", {"open", "save"}, {"open", "save"}),
        framework_manifest("opener", "opener", {"open_url"}, {}),
    };
}

std::vector<Grant> window_grants() {
    // The URL patterns on "opener:allow-open-url" are its scope; they reach the resolved entries
    // and are tested by scope_allows, not by check.
    Grant main{std::string(kMainWindowLabel),
               {{ExecutionContext::Kind::local, {}}},
               {{std::string(kMainWindowCommandsSet), {}},
                {"core:window:allow-start-dragging", {}},
                {"dialog:default", {}},
                {"opener:allow-open-url", {"https://*", "http://*", "mailto:*"}}}};
    Grant auth{std::string(kAuthWindowLabel), {}, {}};
    for (auto c : commands_of(commands::CallerWindow::auth_window))
        auth.permissions.push_back({allow_permission_name(c), {}});
    for (auto host : kAuthWindowHosts)
        auth.contexts.push_back(
            {ExecutionContext::Kind::remote, "https://" + std::string(host) + "/*"});
    // The same permissions also hold while the window shows a page of the application's own
    // origin.
    auth.contexts.push_back({ExecutionContext::Kind::local, {}});
    return {std::move(main), std::move(auth)};
}

// Builds one entry per allowed command and context of a grant. With four remote hosts and the
// local context, each command of the auth window gets five entries. An id that cannot be resolved
// fails the whole call.
mail_core::Result<ResolvedPermissions> resolve_permissions(const std::vector<Manifest>& manifests,
                                                           const std::vector<Grant>& grants) {
    ResolvedPermissions table;
    for (const auto& grant : grants) {
        // Denials are gathered over the whole grant before anything is allowed, so a deny wins
        // whatever the order of the ids. It reaches no further than its own grant: another grant
        // for the same window could still allow the command.
        std::set<std::string> denied;
        for (const auto& granted : grant.permissions) {
            Resolver d{manifests, {}, {}};
            TRY(d.add(granted.id));
            denied.insert(d.deny.begin(), d.deny.end());
        }
        for (const auto& granted : grant.permissions) {
            // A separate resolver keeps this permission's scope on its own commands.
            Resolver r{manifests, {}, {}};
            TRY(r.add(granted.id));
            for (const auto& command : r.allow) {
                if (denied.contains(command)) continue;
                auto& entries = table[command];
                for (const auto& context : grant.contexts)
                    entries.push_back({grant.window, context, granted.scope});
            }
        }
    }
    return table;
}

std::string not_allowed_text(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

// Includes commands that are merely denied, so that they count as governed although they have no
// resolved entry.
CommandNames governed_commands(const std::vector<Manifest>& manifests) {
    CommandNames names;
    for (const auto& m : manifests)
        for (const auto& p : m.permissions) {
            for (const auto& c : p.allow) names.insert(m.command_prefix + c);
            for (const auto& c : p.deny) names.insert(m.command_prefix + c);
        }
    return names;
}

PermissionAuthority::PermissionAuthority(ResolvedPermissions resolved, CommandNames governed,
                                         std::string local_origin)
    : resolved_(std::move(resolved)),
      governed_(std::move(governed)),
      local_origin_(std::move(local_origin)) {}

// There are three outcomes: an error means refused, a null pointer means no manifest governs the
// command, and an entry is the grant that matched. Callers must handle the null before using the
// entry's scope. The entry lives in resolved_, so the pointer must not outlive this object.
mail_core::Result<const ResolvedEntry*> PermissionAuthority::check(std::string_view command,
                                                                   const Caller& caller) const {
    auto refused = mail_core::fail(mail_core::ErrorKind::other, not_allowed_text(command));
    // Comes first, so a subframe is refused even for ungoverned commands.
    if (!caller.top_frame) return refused;
    if (!governed_.contains(command)) return nullptr;
    auto found = resolved_.find(command);
    if (found == resolved_.end()) return refused;
    auto page = parse_url(caller.page_url);
    auto local = parse_url(local_origin_);
    // The first match wins and its scope alone is returned; later entries for the same window and
    // context are not merged. A page URL that does not parse matches no context and ends in
    // refusal.
    for (const auto& entry : found->second)
        if (glob_match(entry.window, caller.window_label) &&
            context_matches(entry.context, page, local))
            return &entry;
    return refused;
}

bool scope_allows(const ResolvedEntry& entry, std::string_view value) {
    return std::ranges::any_of(entry.scope,
                               [&](const std::string& p) { return glob_match(p, value); });
}

namespace {

std::vector<Manifest> all_manifests() {
    auto manifests = framework_manifests();
    manifests.insert(manifests.begin(), app_manifest());
    return manifests;
}

}  // namespace

ResolvedPermissions resolved_permissions() {
    auto resolved = resolve_permissions(all_manifests(), window_grants());
    // Our own fixed data: a dangling permission id is a build mistake that the tests catch.
    if (!resolved) std::abort();
    return std::move(*resolved);
}

PermissionAuthority permission_authority(std::string local_origin) {
    // Both tables must come from the same manifests: a command missing from the governed names
    // would get check's null result, even if grants restrict it.
    return {resolved_permissions(), governed_commands(all_manifests()), std::move(local_origin)};
}

}  // namespace orvanta::config
