#include "cli/vault.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "store/store.h"
#include "text/files.h"

namespace orvanta::cli {

namespace cred = mail_core::credentials;

namespace {

constexpr std::string_view kReadFailureSuffix = "。请确认允许 orvanta 访问钥匙串";

// What is wrong with one item of the data directory, or none: `name` names it
// in the text (a file's name is set apart by spaces, the folder's Chinese word
// is not). The folder is examined through symbolic links, the files are not; a
// missing file is fine only when it is `optional`.
std::optional<std::string> item_fault(const std::filesystem::path& path, std::string_view name,
                                      bool folder, bool optional) {
    const std::string_view gap = folder ? "" : " ";
    struct ::stat st {};
    const int rc = folder ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
        if (optional && errno == ENOENT) return std::nullopt;
        return fmt::format("无法检查{}{}：{}", gap, name, std::system_category().message(errno));
    }
    if (!folder && S_ISLNK(st.st_mode)) return fmt::format("{}{}是符号链接", name, gap);
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return fmt::format("{}{}不是{}", name, gap, folder ? "文件夹" : "普通文件");
    if (st.st_uid != ::geteuid())
        return fmt::format("{}{}属于另一个用户（uid {}）", name, gap, st.st_uid);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fmt::format("{}{}可以被其他用户写入（权限 {:04o}）", name, gap, st.st_mode & 07777);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> untrusted_data_dir(const std::filesystem::path& data_dir) {
    const std::string db(mail_core::store::kDatabaseFile);
    const std::string wal = db + "-wal";
    const std::filesystem::path folder = data_dir.empty() ? "." : data_dir;
    auto fault = item_fault(folder, "这个目录", true, false);
    if (!fault) fault = item_fault(folder / db, db, false, true);
    if (!fault) fault = item_fault(folder / wal, wal, false, true);
    if (!fault) return std::nullopt;
    return fmt::format(
        "数据目录 {} 不可信：{}。命令行不会把钥匙串里的密码用于这个目录里设置的服务器；"
        "请使用属于你、且只有你能写入的数据目录（Orvanta 创建时目录为 0700、mail.db 为 0600）",
        mail_core::text::path_text(data_dir), *fault);
}

std::shared_ptr<cred::KeychainVault> make_tool_vault(
    std::shared_ptr<cred::KeychainBackend> backend) {
    return std::make_shared<cred::KeychainVault>(
        std::move(backend),
        cred::VaultRules{.move_old_entries = false,
                         .read_failure_suffix = std::string(kReadFailureSuffix)});
}

}  // namespace orvanta::cli
