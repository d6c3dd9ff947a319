#include "cli/data_dir.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "store/store.h"
#include "text/files.h"

namespace orvanta::cli {

namespace {

// Paths through a descriptor of a folder. SQLite's own VFS resolves every
// symbolic link of a database's path into a full path, and would so turn
// /proc/self/fd/N back into the folder's path and open by that path, which is
// what the descriptor is there to avoid.
constexpr std::string_view kDescriptorPaths = "/proc/self/fd/";

sqlite3_vfs* system_vfs = nullptr;

// A path through a descriptor is taken as it is, unless the file it names is a
// symbolic link itself: SQLite opens files without following one, and such a
// mail.db (a folder that is not the user's own, so it gets no secrets) is read
// where the link leads, as SQLite would find it.
int full_pathname(sqlite3_vfs*, const char* path, int size, char* out) {
    const std::string_view given(path);
    struct ::stat st {};
    if (!given.starts_with(kDescriptorPaths) || given.find("/.") != std::string_view::npos ||
        (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)))
        return system_vfs->xFullPathname(system_vfs, path, size, out);
    if (given.size() >= static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, path, given.size() + 1);
    return SQLITE_OK;
}

// The system's VFS with full paths through a descriptor taken as they are,
// made the default one of this process (once).
bool take_descriptor_paths_as_given() {
    static const bool registered = [] {
        system_vfs = sqlite3_vfs_find(nullptr);
        if (!system_vfs) return false;
        static sqlite3_vfs vfs = *system_vfs;
        vfs.zName = "orvanta-descriptor-paths";
        vfs.xFullPathname = full_pathname;
        return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
    }();
    return registered;
}

}  // namespace

DataDir open_data_dir(const std::filesystem::path& data_dir) {
    DataDir dir;
    dir.engine_path = data_dir;
    const std::filesystem::path folder = data_dir.empty() ? "." : data_dir;
    Opened opened = open_item(AT_FDCWD, folder.c_str());
    std::optional<std::string> fault;
    if (!opened.fd) {
        fault = open_fault(opened.error, "这个目录");
    } else {
        fault = item_fault(opened.st, "这个目录", ItemKind::folder, Owners::user);
    }
    if (opened.fd && S_ISDIR(opened.st.st_mode)) {
        const std::string db(mail_core::store::kDatabaseFile);
        for (const std::string& name : {db, db + "-wal", db + "-shm"}) {
            if (fault) break;
            Opened file = open_item(opened.fd.get(), name.c_str());
            if (file.fd) {
                fault = item_fault(file.st, name, ItemKind::file, Owners::user);
            } else if (file.error != ENOENT) {
                fault = open_fault(file.error, name);
            }
        }
        const std::string through = fmt::format("{}{}", kDescriptorPaths, opened.fd.get());
        struct ::stat seen {};
        if (::stat(through.c_str(), &seen) == 0 && seen.st_dev == opened.st.st_dev &&
            seen.st_ino == opened.st.st_ino && take_descriptor_paths_as_given()) {
            dir.engine_path = through;
            dir.folder = std::move(opened.fd);
        }
    }
    if (fault)
        dir.untrusted = fmt::format(
            "数据目录 {} 不可信：{}。命令行不会把钥匙串里的密码用于这个目录里设置的服务器；"
            "请使用属于你、且只有你能写入的数据目录（Orvanta 创建时目录为 0700、mail.db 为 "
            "0600）",
            mail_core::text::path_text(data_dir), *fault);
    return dir;
}

}  // namespace orvanta::cli
