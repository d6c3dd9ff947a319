// The grant that limits what the command-line tool may do (CliAccess), with its
// JSON form. The desktop application saves it and the tool obeys it; the store
// keeps it under the kv key "cli_access" (store/cli_access.h).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "model/json.h"
#include "result.h"

namespace mail_core::model {

// Each level includes the ones before it: read lists and shows mail; organize
// adds archiving, marking and synchronising; send adds sending and replying.
enum class CliAccessLevel { read, organize, send };

struct CliAccess {
    bool enabled = false;
    std::vector<std::string> accounts;  // account ids shared with the tool; empty shares none
    CliAccessLevel level = CliAccessLevel::read;
    bool operator==(const CliAccess&) const = default;
};

Result<std::string> encode_cli_access(const CliAccess& access);  // or "序列化失败：{}"
// An object with the keys in any order (unknown keys skipped), or an array of at
// most three values in field order; missing keys and values take their
// defaults. The reader's error text on failure.
Result<CliAccess> decode_cli_access(std::string_view text);

}  // namespace mail_core::model

namespace mail_core::model::json {

template <>
struct JsonEnum<CliAccessLevel> {
    static constexpr std::array names{
        std::pair{CliAccessLevel::read, std::string_view("read")},
        std::pair{CliAccessLevel::organize, std::string_view("organize")},
        std::pair{CliAccessLevel::send, std::string_view("send")}};
};

template <>
struct JsonRecord<CliAccess> {
    static inline const auto fields = std::tuple{
        with_default("enabled", &CliAccess::enabled, false),
        with_default("accounts", &CliAccess::accounts),
        with_default("level", &CliAccess::level, CliAccessLevel::read),
    };
};

}  // namespace mail_core::model::json
