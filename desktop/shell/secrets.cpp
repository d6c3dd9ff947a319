/*
 * Prepares the data directory and opens the store that holds passwords. setup_app reads the mode
 * once and passes it to both functions, so the permission check and the choice of store agree. The
 * directory is prepared before the store is opened.
 */
#include "shell/secrets.h"

#include <sys/stat.h>

#include <cstdlib>

#include "credentials/file_secret_store.h"
#include "credentials/keychain_vault.h"
#include "credentials/secret_service_backend.h"
#include "runtime/log.h"
#include "text/files.h"

namespace orvanta::shell {

namespace credentials = mail_core::credentials;

bool test_mode() {
    const char* dir = std::getenv("VTX_DATA_DIR");
    return dir != nullptr && dir[0] != '\0';
}

mail_core::Result<void> prepare_data_dir(const std::filesystem::path& data_dir, bool test_mode) {
    std::error_code ec;
    // Asked before the folders are created, since afterwards the directory exists either way; a
    // failed query reads as not existing.
    const bool existed = std::filesystem::is_directory(data_dir, ec);
    if (auto made = mail_core::text::create_private_dirs(data_dir); !made) return made;
    if (!test_mode || !existed) return {};
    // A folder the user named is theirs: its permissions are left as they are,
    // with a word in the log when others may enter it.
    struct stat st {};
    // The mask 077 keeps the group and other bits: 0750 leaves 050 and warns, 0700 leaves 0. A
    // failing stat skips the warning and does not stop the start.
    if (::stat(data_dir.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        mail_core::log::logger("orvanta_lib")
            ->warn("数据目录 {} 其他用户也能访问（权限 {:04o}），secrets.json 里的密码是明文",
                   data_dir.string(), st.st_mode & 07777);
    return {};
}

mail_core::Result<std::shared_ptr<credentials::SecretStore>> open_secret_store(
    const std::filesystem::path& data_dir, bool test_mode) {
    if (!test_mode)
        return std::make_shared<credentials::KeychainVault>(
            credentials::make_secret_service_backend());
    mail_core::log::logger("orvanta_lib")
        ->warn("测试模式：数据目录 {}，密码存 secrets.json，不使用钥匙串", data_dir.string());
    auto store = credentials::open_file_secret_store(data_dir);
    if (!store) return mail_core::fail(std::move(store.error()));
    return std::shared_ptr<credentials::SecretStore>(std::move(*store));
}

}  // namespace orvanta::shell
