#include "model/folder.h"

namespace mail_core::model {

Result<std::string> encode_folder(const Folder& folder) {
    return json::encode(folder);
}

Result<Folder> decode_folder(std::string_view text) {
    return json::decode<Folder>(text);
}

}  // namespace mail_core::model
