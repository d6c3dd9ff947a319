#include "cli_support/cli_access.h"

#include <fmt/format.h>

#include "store/kv.h"

namespace mail_core::cli_support {

Result<std::string> encode_cli_access(const CliAccess& access) {
    return model::json::encode(access);
}

Result<CliAccess> decode_cli_access(std::string_view text) {
    return model::json::decode<CliAccess>(text);
}

Result<CliAccess> load_cli_access(store::Store& store) {
    auto text = store::kv_get(store, kCliAccessKey);
    if (!text) return fail(text.error());
    if (!*text) return CliAccess{};
    auto access = decode_cli_access(**text);
    if (!access) {
        return fail(fmt::format("命令行授权数据损坏，请在设置里重新保存：{}", access.error()));
    }
    return access;
}

Result<void> save_cli_access(store::Store& store, const CliAccess& access) {
    auto text = encode_cli_access(access);
    if (!text) return fail(text.error());
    return store::kv_set(store, kCliAccessKey, *text);
}

}  // namespace mail_core::cli_support
