// The command-line tool's grant (model/cli_access.h), stored under the kv key
// "cli_access".
#pragma once

#include <string_view>

#include "model/cli_access.h"
#include "result.h"
#include "store/store.h"

namespace mail_core::store {

inline constexpr std::string_view kCliAccessKey = "cli_access";

// The stored grant; without a row, the default (off, no accounts, "read"). A row
// that does not decode gives "命令行授权数据损坏，请在设置里重新保存：{}".
Result<model::CliAccess> load_cli_access(Store& store);
Result<void> save_cli_access(Store& store, const model::CliAccess& access);

}  // namespace mail_core::store
