// The grant that limits what the command-line tool may do (CliAccess), stored by
// the desktop application as JSON under the kv key "cli_access" and obeyed by
// the tool.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "model/json.h"
#include "result.h"
#include "store/store.h"

namespace mail_core::cli_support {

// Each level includes the ones before it: read lists and shows mail; organize
// adds archiving, marking and synchronising; send adds sending and replying.
enum class CliAccessLevel { read, organize, send };

struct CliAccess {
    bool enabled = false;
    std::vector<std::string> accounts;  // account ids shared with the tool; empty shares none
    CliAccessLevel level = CliAccessLevel::read;
    bool operator==(const CliAccess&) const = default;
};

inline constexpr std::string_view kCliAccessKey = "cli_access";

Result<std::string> encode_cli_access(const CliAccess& access);  // or "序列化失败：{}"
// An object with the keys in any order (unknown keys skipped), or an array of at
// most three values in field order; missing keys and values take their
// defaults. The reader's error text on failure.
Result<CliAccess> decode_cli_access(std::string_view text);

// The stored grant; without a row, the default (off, no accounts, "read"). A row
// that does not decode gives "命令行授权数据损坏，请在设置里重新保存：{}".
Result<CliAccess> load_cli_access(store::Store& store);
Result<void> save_cli_access(store::Store& store, const CliAccess& access);

}  // namespace mail_core::cli_support

namespace mail_core::model::json {

template <>
struct JsonEnum<cli_support::CliAccessLevel> {
    static constexpr std::array names{
        std::pair{cli_support::CliAccessLevel::read, std::string_view("read")},
        std::pair{cli_support::CliAccessLevel::organize, std::string_view("organize")},
        std::pair{cli_support::CliAccessLevel::send, std::string_view("send")}};
};

template <>
struct JsonRecord<cli_support::CliAccess> {
    static inline const auto fields = std::tuple{
        with_default("enabled", &cli_support::CliAccess::enabled, false),
        with_default("accounts", &cli_support::CliAccess::accounts),
        with_default("level", &cli_support::CliAccess::level, cli_support::CliAccessLevel::read),
    };
};

}  // namespace mail_core::model::json
