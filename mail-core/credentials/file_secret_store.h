// FileSecretStore: the SecretStore of test runs, a map of secret names to secrets
// kept in memory and mirrored to `secrets.json` (owner-only) after every change.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "credentials/secret_store.h"
#include "credentials/strict_json.h"

namespace mail_core::credentials {

class FileSecretStore final : public SecretStore {
  public:
    // A store over `path` that starts with `secrets` (what the file held).
    FileSecretStore(std::filesystem::path path, StringMap secrets);

    Result<std::optional<std::string>> get_password(const std::string& account_id) override;
    Result<void> set_password(const std::string& account_id, const std::string& password) override;
    Result<void> delete_password(const std::string& account_id) override;
    Result<std::optional<std::string>> get_refresh_token(const std::string& account_id) override;
    Result<void> set_refresh_token(const std::string& account_id,
                                   const std::string& token) override;
    Result<void> delete_refresh_token(const std::string& account_id) override;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::optional<std::string> get(const std::string& name);
    Result<void> set(const std::string& name, const std::string& value);
    Result<void> remove(const std::string& name);
    Result<void> save();

    std::filesystem::path path_;
    std::mutex mutex_;
    StringMap secrets_;
};

// Opens `secrets.json` in `data_dir`: an empty store when the file does not exist,
// "文件读写失败：{}" when it cannot be read, "密钥数据损坏：{}" when it is not a
// JSON object of strings.
Result<std::shared_ptr<FileSecretStore>> open_file_secret_store(
    const std::filesystem::path& data_dir);

// Reads a whole secrets file: none when it does not exist; the same two failure
// texts as above.
Result<std::optional<StringMap>> read_secrets_file(const std::filesystem::path& path);

}  // namespace mail_core::credentials
