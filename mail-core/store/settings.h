// The user's preferences (model/settings.h), stored under the kv key "settings";
// reading applies the one-time reset of the old undo-send default, and the
// effective settings follow the system language until the user has saved
// settings once.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "model/settings.h"
#include "platform/system_language.h"
#include "result.h"
#include "store/store.h"

namespace mail_core::store {

// kv keys of this module.
inline constexpr std::string_view kSettingsKey = "settings";
inline constexpr std::string_view kUndoSendFixKey = "mig_undo_send_0";

// The stored settings (defaults without a row). The first call on a database
// resets a stored undo-send delay of exactly 10 s, the old default, to 0 and
// writes the marker mig_undo_send_0. An undecodable row fails with
// "本地数据库错误：{}".
Result<model::Settings> load_settings(Store& store);
Result<void> save_settings(Store& store, const model::Settings& settings);

// load_settings, with `language` replaced by the system language while no
// settings row exists. `system_lang` is injectable for tests.
Result<model::Settings> load_effective_settings(
    Store& store, const std::function<std::string()>& system_lang = platform::system_language);

}  // namespace mail_core::store
