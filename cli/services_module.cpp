#include "cli/services_module.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "text/files.h"

namespace orvanta::cli {

namespace fs = std::filesystem;

namespace {

using Entry = void (*)(int, const char* const*);

// The folders the module may be in, looked up from where the program really is
// (a link to it, as the desktop program installs one, is followed): never from
// the environment or the working folder, since whatever the module holds runs
// with the user's keychain.
std::vector<fs::path> module_dirs() {
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    const auto bin = exe.parent_path();
    return {bin, bin.parent_path().parent_path().parent_path() / "lib" / "orvanta-desktop"};
}

}  // namespace

std::string run_in_services_module(const std::vector<std::string>& args) {
    std::string tried;
    for (const auto& dir : module_dirs()) {
        const auto file = dir / kServicesModuleFile;
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
            tried +=
                fmt::format("{}{}", tried.empty() ? "" : "、", mail_core::text::path_text(file));
            continue;
        }
        // Loaded once and never unloaded; its symbols stay its own.
        void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            return fmt::format("无法加载 {}：{}", mail_core::text::path_text(file), ::dlerror());
        auto entry = reinterpret_cast<Entry>(::dlsym(module, kServicesEntry));
        if (!entry)
            return fmt::format("{} 不是本程序的模块：{}", mail_core::text::path_text(file),
                               ::dlerror());
        std::vector<const char*> argv;
        argv.reserve(args.size());
        for (const auto& a : args) argv.push_back(a.c_str());
        entry(static_cast<int>(argv.size()), argv.data());
    }
    return fmt::format("找不到这个命令所需的模块 {}（找过：{}）", kServicesModuleFile,
                       tried.empty() ? std::string("无") : tried);
}

}  // namespace orvanta::cli
