/*
 * Keeps the whole grant as one encoded text in the kv store, replaced as a unit on each save.
 */
#include "store/cli_access.h"

#include "store/kv.h"

namespace mail_core::store {

Result<model::CliAccess> load_cli_access(Store& store) {
    auto text = TRY(kv_get(store, kCliAccessKey));
    if (!text) return model::CliAccess{};
    auto access = model::decode_cli_access(*text);
    if (!access) {
        // Only a decoding failure gets this message; an error from kv_get is passed on unchanged.
        return fail(access.error().with_context("命令行授权数据损坏，请在设置里重新保存："));
    }
    return access;
}

Result<void> save_cli_access(Store& store, const model::CliAccess& access) {
    auto text = TRY(model::encode_cli_access(access));
    return kv_set(store, kCliAccessKey, text);
}

}  // namespace mail_core::store
