/*
 * Finds the bundled command-line tool, links it into the user's home and reports the state of that
 * link. Both cli_status and install_cli start from find_cli_executable and cli_link_path;
 * install_cli then prepares the folder, removes an old link, creates the new one and ends by
 * calling cli_status. Nothing is cached, so each report reflects the disk and the given
 * environment at that moment.
 */
#include "shell/cli_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/files.h"
#include "text/utf8.h"

namespace orvanta::shell {

namespace {

namespace fs = std::filesystem;
using mail_core::model::json::Json;

constexpr std::string_view kExample = "orvanta list --unread --limit 5";

std::optional<std::string> text_variable(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing passes as an empty string; cli_link_path refuses an empty HOME
    // itself.
    if (!value || !mail_core::text::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// The components as written, without the empty ones a trailing "/" leaves.
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    // For "/home/u/bin/" the iteration gives "/", "home", "u", "bin" and an empty last part, which
    // is dropped. "." and ".." are kept as they are.
    for (const auto& part : p)
        if (!part.empty()) out.push_back(part.native());
    return out;
}

bool is_file(const fs::path& p) {
    // The error_code form turns a missing or unreachable path into false instead of an exception.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Creates `dir` and its missing parents with at most rwxr-xr-x.
mail_core::Result<void> create_link_folder(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    // The root is its own parent, so the comparison stops the recursion there; a single relative
    // name has no parent and stops it too.
    if (dir.has_parent_path() && dir.parent_path() != dir)
        if (auto parent = create_link_folder(dir.parent_path()); !parent) return parent;
    // EEXIST is let through because another process may have made the folder since the check. It
    // can also mean a plain file of that name, which the next test catches.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return mail_core::fail(mail_core::ErrorKind::file, std::strerror(errno));
    if (!fs::is_directory(dir, ec))
        return mail_core::fail(mail_core::ErrorKind::file, std::strerror(ENOTDIR));
    return {};
}

}  // namespace

CliEnvironment process_cli_environment() {
    return {text_variable("HOME"), text_variable("PATH")};
}

std::optional<fs::path> find_cli_executable(const CliLocations& locations) {
    std::vector<fs::path> candidates;
    if (locations.resource_dir) candidates.push_back(*locations.resource_dir / "bin" / kCliName);
    if (locations.executable_dir) candidates.push_back(*locations.executable_dir / kCliName);
    // The order of candidates decides: the copy in the resources folder wins when both exist.
    for (const auto& candidate : candidates)
        if (is_file(candidate)) return candidate;
    return std::nullopt;
}

mail_core::Result<fs::path> cli_link_path(const CliEnvironment& env) {
    if (!env.home || env.home->empty())
        return mail_core::fail(mail_core::ErrorKind::other, std::string("找不到 HOME 目录"));
    return fs::path(*env.home) / ".local" / "bin" / kCliName;
}

bool same_path(const fs::path& a, const fs::path& b) {
    return a.is_absolute() == b.is_absolute() && components(a) == components(b);
}

mail_core::Result<Json> cli_status(const CliLocations& locations, const CliEnvironment& env) {
    auto link = cli_link_path(env);
    if (!link) return mail_core::fail(link.error());
    const auto executable = find_cli_executable(locations);
    bool installed = false;
    if (executable) {
        std::error_code ec;
        // Reads the link's own target without following it. A missing link or an ordinary file
        // sets ec, and a link to another copy of the tool fails the comparison; both count as not
        // installed.
        auto target = fs::read_symlink(*link, ec);
        installed = !ec && same_path(target, *executable);
    }
    bool in_path = false;
    if (env.path) {
        const auto folder = link->parent_path();
        std::string_view rest = *env.path;
        for (;;) {
            auto colon = rest.find(':');
            // Without a further colon, substr takes the whole rest, so the last entry is tested
            // before the loop ends. In "/usr/bin::/home/u/.local/bin/" the empty middle entry is
            // skipped and the last one matches despite its trailing slash.
            auto entry = rest.substr(0, colon);
            if (!entry.empty() && same_path(fs::path(std::string(entry)), folder)) in_path = true;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return Json{
        {"bundled", executable.has_value()},
        {"binaryPath", executable ? Json(mail_core::text::path_text(*executable)) : Json(nullptr)},
        {"linkPath", mail_core::text::path_text(*link)},
        {"installed", installed},
        {"inPath", in_path},
        {"example", kExample}};
}

mail_core::Result<Json> install_cli(const CliLocations& locations, const CliEnvironment& env) {
    const auto executable = find_cli_executable(locations);
    // Checked before any change to the disk, so a build without the tool creates no folder and
    // keeps an existing link.
    if (!executable)
        return mail_core::fail(mail_core::ErrorKind::other,
                               std::string("这个版本里没有带命令行工具，请使用正式打包的Orvanta"));
    auto link = cli_link_path(env);
    if (!link) return mail_core::fail(link.error());
    const auto folder = link->parent_path();
    if (auto made = create_link_folder(folder); !made)
        return mail_core::fail(
            mail_core::ErrorKind::file,
            "创建 " + mail_core::text::path_text(folder) + " 失败：" + made.error().text);
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone is still found and replaced.
    // If lstat fails, the code goes on and symlink reports any real obstacle.
    if (::lstat(link->c_str(), &st) == 0) {
        // Only a link is the program's to replace; anything else is the user's.
        if (!S_ISLNK(st.st_mode))
            return mail_core::fail(mail_core::ErrorKind::other,
                                   mail_core::text::path_text(*link) +
                                       " 已经存在，而且不是Orvanta的链接。请先把它删除后再安装");
        // ENOENT means the old link has already vanished, which is the state wanted here.
        if (::unlink(link->c_str()) != 0 && errno != ENOENT)
            return mail_core::fail(mail_core::ErrorKind::file,
                                   std::string("替换旧链接失败：") + std::strerror(errno));
    }
    // symlink never replaces what may have appeared in between.
    if (::symlink(executable->c_str(), link->c_str()) != 0)
        return mail_core::fail(mail_core::ErrorKind::file,
                               std::string("创建链接失败：") + std::strerror(errno));
    // Reads the new link back, so "installed" in the reply is observed, not assumed.
    return cli_status(locations, env);
}

}  // namespace orvanta::shell
