// SQL about accounts that queries of other tables share.
#pragma once

#include <string_view>

namespace mail_core::store {

// The ids of the disabled accounts, as a subquery: a disabled account's mail
// never shows, and an account without the key is enabled.
inline constexpr std::string_view kDisabledAccountIdsSql =
    "SELECT id FROM accounts WHERE json_extract(data, '$.enabled') = 0";

}  // namespace mail_core::store
