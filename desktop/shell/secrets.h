// Where the desktop program keeps passwords and tokens: the keychain vault on the
// Secret Service, or in test mode (VTX_DATA_DIR set) the file store secrets.json
// in the data directory.
#pragma once

#include <filesystem>
#include <memory>

#include "credentials/secret_store.h"
#include "result.h"

namespace orvanta::shell {

// VTX_DATA_DIR is set and not empty.
bool test_mode();

// Creates the data directory (new folders 0700). An existing one keeps its
// permissions; in test mode, where secrets.json holds passwords in clear, one
// that others may enter gets a warning in the log. Errors: "文件读写失败：{}".
mail_core::Result<void> prepare_data_dir(const std::filesystem::path& data_dir, bool test_mode);

// Normal mode: a KeychainVault. Test mode: logs the test-mode warning and opens
// secrets.json ("文件读写失败：{}" when it exists but cannot be read, "密钥数据损坏：{}"
// when it is not a JSON object of texts); a missing file is an empty store and is
// not created here.
mail_core::Result<std::shared_ptr<mail_core::credentials::SecretStore>> open_secret_store(
    const std::filesystem::path& data_dir, bool test_mode);

}  // namespace orvanta::shell
