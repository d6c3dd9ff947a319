/*
 * Converts the command-line grant to and from JSON and keeps that text in one row of the store.
 * Loading fetches the row and hands it to the decoder, which accepts an object or a positional
 * array. Saving encodes first, so a grant that cannot be encoded leaves the stored row as it was.
 */
#include "cli_support/cli_access.h"

#include <fmt/format.h>

#include "store/kv.h"

namespace mail_core::cli_support {

Result<std::string> encode_cli_access(const CliAccess& access) {
    return model::json::encode(access);
}

Result<CliAccess> decode_cli_access(std::string_view text) {
    namespace json = model::json;
    auto value = json::parse(text);
    if (!value) return fail(value.error());
    if (!value->is_array()) return json::from_json<CliAccess>(*value);
    // The positional form: up to three values in field order, the missing ones
    // at its end taking their defaults.
    const json::Json& items = *value;
    // Surplus values are refused, unlike unknown keys in the object form: [true,[],"read",1] holds
    // four and fails.
    if (items.size() > 3)
        return fail(
            ErrorKind::other,
            fmt::format("expected at most 3 values in the grant array, found {}", items.size()));
    CliAccess access;
    const json::Path root;
    Result<void> read;
    // The size test guards the index. With [true] only enabled is read, and the other two members
    // keep their initialisers.
    if (items.size() > 0 &&
        !(read = json::JsonCodec<bool>::read(items[0], access.enabled, root.at(0))))
        return fail(read.error());
    if (items.size() > 1 && !(read = json::JsonCodec<std::vector<std::string>>::read(
                                  items[1], access.accounts, root.at(1))))
        return fail(read.error());
    if (items.size() > 2 &&
        !(read = json::JsonCodec<CliAccessLevel>::read(items[2], access.level, root.at(2))))
        return fail(read.error());
    return access;
}

Result<CliAccess> load_cli_access(store::Store& store) {
    auto text = store::kv_get(store, kCliAccessKey);
    if (!text) return fail(text.error());
    // Only a missing row means the default grant; a row holding empty text goes on to the decoder
    // and fails there.
    if (!*text) return CliAccess{};
    auto access = decode_cli_access(**text);
    if (!access) {
        return fail(access.error().with_context("命令行授权数据损坏，请在设置里重新保存："));
    }
    return access;
}

Result<void> save_cli_access(store::Store& store, const CliAccess& access) {
    auto text = encode_cli_access(access);
    if (!text) return fail(text.error());
    return store::kv_set(store, kCliAccessKey, *text);
}

}  // namespace mail_core::cli_support
