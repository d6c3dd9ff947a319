#include "cli/vault.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "store/store.h"
#include "text/files.h"

namespace orvanta::cli {

namespace cred = mail_core::credentials;
using mail_core::fail;

namespace {

constexpr std::string_view kReadFailureSuffix = "。请确认允许 orvanta 访问钥匙串";

std::string read_error_text(const cred::VaultReadError& e) {
    return cred::describe_vault_read_error(e, kReadFailureSuffix);
}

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

void CliVault::refuse_secrets(std::string why) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(why);
}

CliVault::CliVault(std::shared_ptr<cred::KeychainBackend> backend) : backend_(std::move(backend)) {}

void CliVault::note_secret(const std::string& text) {
    if (std::ranges::find(seen_, text) == seen_.end()) seen_.push_back(text);
}

std::vector<std::string> CliVault::secrets_seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

Result<std::optional<std::string>> CliVault::get(std::string_view prefix,
                                                 std::string_view old_service,
                                                 const std::string& account_id) {
    // Held throughout, keychain reads included: concurrent gets run one by one,
    // and all but the first use the map it cached.
    std::lock_guard lock(mutex_);
    if (refusal_) return fail(mail_core::ErrorKind::other, *refusal_);
    if (!cache_) {
        auto map = cred::read_vault_map(*backend_);
        if (!map) return fail(mail_core::ErrorKind::other, read_error_text(map.error()));
        cache_ = std::move(*map);
    }
    const std::string name = cred::secret_name(prefix, account_id);
    if (auto it = cache_->find(name); it != cache_->end()) {
        note_secret(it->second);
        return it->second;
    }
    // The entry of the layout before the vault; any failure reading it is none.
    auto old = backend_->lookup(old_service, account_id);
    if (!old || !*old) return std::optional<std::string>{};
    note_secret(**old);
    return std::move(*old);
}

Result<void> CliVault::put(std::string_view prefix, const std::string& account_id,
                           std::optional<std::string> value) {
    {
        std::lock_guard lock(mutex_);
        if (refusal_) return fail(mail_core::ErrorKind::other, *refusal_);
    }
    auto base = cred::read_vault_map(*backend_);
    if (!base) return fail(mail_core::ErrorKind::other, read_error_text(base.error()));
    const std::string name = cred::secret_name(prefix, account_id);
    cred::StringMap mine = *base;
    if (value)
        mine.insert_or_assign(name, *value);
    else
        mine.erase(name);
    if (mine == *base) return {};

    // The vault as it is right now, with its layout, so that what another program
    // wrote since the first read is kept: only this change is applied to it.
    auto current = cred::read_vault_snapshot(*backend_);
    if (!current) return fail(mail_core::ErrorKind::other, read_error_text(current.error()));
    cred::StringMap merged = cred::merge_vault(current->secrets, *base, mine);
    if (auto written =
            cred::write_vault_over(*backend_, cred::serialize_string_map(merged), current->header);
        !written)
        return fail(written.error().with_context("保存到钥匙串失败："));

    std::lock_guard lock(mutex_);
    if (value) note_secret(*value);
    cache_ = std::move(merged);
    return {};
}

Result<std::optional<std::string>> CliVault::get_password(const std::string& id) {
    return get(cred::kPasswordPrefix, cred::kVaultService, id);
}
Result<void> CliVault::set_password(const std::string& id, const std::string& password) {
    return put(cred::kPasswordPrefix, id, password);
}
Result<void> CliVault::delete_password(const std::string& id) {
    return put(cred::kPasswordPrefix, id, std::nullopt);
}
Result<std::optional<std::string>> CliVault::get_refresh_token(const std::string& id) {
    return get(cred::kRefreshTokenPrefix, cred::kOAuthService, id);
}
Result<void> CliVault::set_refresh_token(const std::string& id, const std::string& token) {
    return put(cred::kRefreshTokenPrefix, id, token);
}
Result<void> CliVault::delete_refresh_token(const std::string& id) {
    return put(cred::kRefreshTokenPrefix, id, std::nullopt);
}

}  // namespace orvanta::cli
