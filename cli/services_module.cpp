#include "cli/services_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "cli/trust.h"
#include "text/files.h"

namespace orvanta::cli {

namespace fs = std::filesystem;

namespace {

using Entry = void (*)(int, const char* const*);

// A folder the module may be in: `top`, opened by its path, and the folders
// below it that lead to the module.
struct Place {
    fs::path top;
    std::vector<std::string> below;
};

// The folders the module may be in, looked up from where the program really is
// (a link to it, as the desktop program installs one, is followed): never from
// the environment or the working folder, since whatever the module holds runs
// with the user's keychain. Beside the program (the build tree), and in
// <prefix>/lib/orvanta-desktop only when the program is the installed one in
// <prefix>/share/orvanta-desktop/bin: a copy elsewhere never climbs to a folder
// that only happens to lie three levels up.
std::vector<Place> module_places() {
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    const auto bin = exe.parent_path();
    std::vector<Place> places{{bin, {}}};
    const auto own = bin.parent_path();
    if (bin.filename() == "bin" && own.filename() == "orvanta-desktop" &&
        own.parent_path().filename() == "share")
        places.push_back({own.parent_path().parent_path(), {"lib", "orvanta-desktop"}});
    return places;
}

fs::path module_file(const Place& place) {
    fs::path file = place.top;
    for (const auto& name : place.below) file /= name;
    return file / kServicesModuleFile;
}

// What a place holds: no module at all, the module opened for loading, or why
// it must not be loaded.
struct Found {
    bool missing = false;
    Descriptor module;
    std::optional<std::string> refusal;
};

Found refused(const fs::path& file, std::string_view fault) {
    Found found;
    found.refusal = fmt::format(
        "拒绝加载 {}：{}。模块的代码会以你的身份运行、用到你的钥匙串和邮件，"
        "所以只从属于你或 root、别人不能写入的文件夹加载",
        mail_core::text::path_text(file), fault);
    return found;
}

// A place without the module (nothing by that name) is no fault.
Found not_opened(const fs::path& file, int error, std::string_view name) {
    if (error != ENOENT) return refused(file, open_fault(error, name));
    Found found;
    found.missing = true;
    return found;
}

// Walks from the place's top folder down to the module, each step opened from
// the one before without following a symbolic link, and decides on what was
// opened: every folder down to the module and the module itself must belong to
// the user or to root and be writable by nobody else, the first fault from the
// top refusing the module. A place without the module is no fault; one whose
// folder is a symbolic link or a file cannot be looked into and is refused.
Found look_in(const Place& place) {
    const fs::path file = module_file(place);
    struct Level {
        fs::path path;
        Opened item;
    };
    std::vector<Level> folders;
    const auto folder_name = [](const fs::path& path) {
        return "文件夹 " + mail_core::text::path_text(path);
    };
    for (std::size_t level = 0;; ++level) {
        Level next;
        if (level == 0) {
            next = {place.top, open_item(AT_FDCWD, place.top.c_str())};
        } else {
            const Level& above = folders.back();
            next.path = above.path / place.below[level - 1];
            next.item = open_item(above.item.fd.get(), place.below[level - 1].c_str());
        }
        if (!next.item.fd) return not_opened(file, next.item.error, folder_name(next.path));
        if (!S_ISDIR(next.item.st.st_mode))
            return refused(file, *item_fault(next.item.st, folder_name(next.path), ItemKind::folder,
                                             Owners::user_or_root));
        folders.push_back(std::move(next));
        if (level == place.below.size()) break;
    }
    const std::string name = mail_core::text::path_text(file);
    Opened module =
        open_item(folders.back().item.fd.get(), std::string(kServicesModuleFile).c_str());
    if (!module.fd) return not_opened(file, module.error, name);
    for (const auto& level : folders)
        if (auto fault = item_fault(level.item.st, folder_name(level.path), ItemKind::folder,
                                    Owners::user_or_root))
            return refused(file, *fault);
    if (auto fault = item_fault(module.st, name, ItemKind::file, Owners::user_or_root))
        return refused(file, *fault);
    Found found;
    found.module = std::move(module.fd);
    return found;
}

}  // namespace

std::string run_in_services_module(const std::vector<std::string>& args) {
    std::string tried;
    for (const auto& place : module_places()) {
        Found found = look_in(place);
        if (found.refusal) return *found.refusal;
        const std::string file_text = mail_core::text::path_text(module_file(place));
        if (found.missing) {
            tried += fmt::format("{}{}", tried.empty() ? "" : "、", file_text);
            continue;
        }
        // The file that was examined, through its descriptor: what is loaded is
        // what was checked, whatever happens to the path meanwhile. Loaded once
        // and never unloaded; its symbols stay its own.
        const std::string opened = fmt::format("/proc/self/fd/{}", found.module.get());
        void* module = ::dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            std::string why = ::dlerror();
            if (why.starts_with(opened)) why.replace(0, opened.size(), file_text);
            return fmt::format("无法加载 {}：{}", file_text, why);
        }
        auto entry = reinterpret_cast<Entry>(::dlsym(module, kServicesEntry));
        if (!entry) return fmt::format("{} 不是本程序的模块：{}", file_text, ::dlerror());
        std::vector<const char*> argv;
        argv.reserve(args.size());
        for (const auto& a : args) argv.push_back(a.c_str());
        entry(static_cast<int>(argv.size()), argv.data());
    }
    return fmt::format("找不到这个命令所需的模块 {}（找过：{}）", kServicesModuleFile,
                       tried.empty() ? std::string("无") : tried);
}

}  // namespace orvanta::cli
