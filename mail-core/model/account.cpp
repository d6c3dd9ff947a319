#include "model/account.h"

namespace mail_core::model {

Result<std::string> encode_account(const Account& account) {
    return json::encode(account);
}

Result<Account> decode_account(std::string_view text) {
    return json::decode<Account>(text);
}

}  // namespace mail_core::model
