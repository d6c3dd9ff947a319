// Contacts built from use: every address the user exchanges mail with is
// counted, and the most used come first in suggestions and the contacts view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/contact.h"
#include "model/message.h"
#include "result.h"
#include "store/store.h"

namespace mail_core::store {

// Full Unicode lower-case mapping with the root locale, so the result never
// depends on the process locale.
std::string lowercase_full(std::string_view text);

// The statement of bump_contact: ?1 the lower-cased address, ?2 the name.
inline constexpr std::string_view kBumpContactSql =
    "INSERT INTO contacts(email, name, count) VALUES(?1, ?2, 1)\n"
    "  ON CONFLICT(email) DO UPDATE SET count = count + 1, "
    "name = COALESCE(NULLIF(excluded.name, ''), name)";

// Counts one use of the address; a non-empty name replaces the stored one.
Result<void> bump_contact(Store& store, std::string_view email,
                          const std::optional<std::string>& name);
// Addresses or names beginning with `prefix` (typed "%" and "_" act as
// wildcards), most used first.
Result<std::vector<model::Address>> load_contact_suggestions(Store& store, std::string_view prefix,
                                                             std::int64_t limit);
// Contacts whose address or (ASCII-lower-cased) name contains the trimmed query
// literally, most used first; an empty query lists all.
Result<std::vector<model::Contact>> load_contacts(Store& store, std::string_view query,
                                                  std::int64_t limit);
Result<void> delete_contact_row(Store& store, std::string_view email);

}  // namespace mail_core::store
