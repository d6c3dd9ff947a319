// Mail accounts: the store operations on the accounts table (the Account record
// and its JSON form are in model/account.h), including the removal of an account
// with every row that belongs to it and the start-up purge of orphaned rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "model/account.h"
#include "model/json.h"
#include "result.h"
#include "store/store.h"

namespace mail_core::store {

// The account with `id`, or none.
Result<std::optional<model::Account>> load_account(Store& store, std::string_view id);
// Every account, in the order they were first stored.
Result<std::vector<model::Account>> load_accounts(Store& store);
// Inserts the account or replaces it in place (its position is kept).
Result<void> upsert_account(Store& store, const model::Account& account);
// Ids of the account's messages, deleted rows included (for removing their
// attachment folders after delete_account_rows).
Result<std::vector<std::string>> list_account_message_ids(Store& store,
                                                          std::string_view account_id);
// Removes the account and all its rows in one transaction: all or nothing.
Result<void> delete_account_rows(Store& store, std::string_view account_id);
// Removes messages, full-text rows, folders, drafts and outbox items whose account
// no longer exists, in one transaction.
Result<void> purge_orphan_rows(Store& store);

}  // namespace mail_core::store
