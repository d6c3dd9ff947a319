/*
 * Counts the use of mail addresses and searches them by frequency. Addresses are lower-cased
 * before they are stored, searched or deleted, so spellings that differ in case share one row.
 * Both searches sort by count and then by address, which keeps the order stable among equal
 * counts.
 */
#include "store/contacts.h"

#include "text/case.h"

namespace mail_core::store {

namespace {

// A NULL or empty stored name is none.
Result<std::optional<std::string>> read_name(const sql::Statement& s, int col) {
    if (s.column_is_null(col)) return std::optional<std::string>();
    auto name = TRY(s.column_text(col));
    if (name.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(name));
}

}  // namespace

// Stored keys come from this mapping. Changing it would leave existing rows under keys that later
// calls no longer produce.
std::string lowercase_full(std::string_view text) {
    return text::to_lower_root(text);
}

Result<void> bump_contact(Store& store, std::string_view email,
                          const std::optional<std::string>& name) {
    std::string key = lowercase_full(email);
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        // A missing name is bound as NULL and, like an empty one, leaves the stored name alone
        // while the count still rises.
        TRY(sql::execute(c, kBumpContactSql, key, name));
        return {};
    });
}

Result<std::vector<model::Address>> load_contact_suggestions(Store& store, std::string_view prefix,
                                                             std::int64_t limit) {
    // The "%" is added after lower-casing, so "An" becomes "an%". An empty prefix becomes "%",
    // which matches every address.
    std::string pattern = lowercase_full(prefix) + "%";
    return store.with_connection([&](sql::Connection& c) -> Result<std::vector<model::Address>> {
        auto stmt = TRY(sql::prepare(c,
                                     "SELECT email, name FROM contacts WHERE email LIKE ?1 OR name "
                                     "LIKE ?1 ORDER BY count DESC, email LIMIT ?2",
                                     pattern, limit));
        return sql::collect_rows(stmt, [](sql::Statement& s) {
            using model::Address;
            return sql::read_row(s, &Address::email, sql::column_as(&Address::name, read_name));
        });
    });
}

Result<std::vector<model::Contact>> load_contacts(Store& store, std::string_view query,
                                                  std::int64_t limit) {
    // Trimming and escaping come before the outer "%" signs are added, so only those two act as
    // wildcards. " A_b " becomes a search for the literal text "a_b" anywhere. The escape
    // character that escape_like writes must be the backslash named in the ESCAPE clauses below.
    std::string pattern =
        "%" + sql::escape_like(text::to_lower_root(text::trim_unicode(query))) + "%";
    return store.with_connection([&](sql::Connection& c) -> Result<std::vector<model::Contact>> {
        auto stmt = TRY(sql::prepare(
            c,
            "SELECT email, name, count FROM contacts WHERE email LIKE ?1 ESCAPE '\\' OR "
            "lower(COALESCE(name, '')) LIKE ?1 ESCAPE '\\'\n"
            "             ORDER BY count DESC, email LIMIT ?2",
            pattern, limit));
        return sql::collect_rows(stmt, [](sql::Statement& s) {
            using model::Contact;
            return sql::read_row(s, &Contact::email, sql::column_as(&Contact::name, read_name),
                                 &Contact::count);
        });
    });
}

Result<void> delete_contact_row(Store& store, std::string_view email) {
    // Must be the same key that bump_contact stored, or the row is not found. An address without a
    // row is no error.
    std::string key = lowercase_full(email);
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        TRY(sql::execute(c, "DELETE FROM contacts WHERE email = ?1", key));
        return {};
    });
}

}  // namespace mail_core::store
