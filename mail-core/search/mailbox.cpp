/*
 * Converts a mailbox selector to a JSON object tagged by "kind" and back, with text-level entry
 * points for it and for the list query around it. Tag and alternative are tied by position alone:
 * an index into the kind texts is also an index into the variant. Reading finds that index from
 * the text and then picks the type; writing goes from the held type to its text.
 */
#include "search/mailbox.h"

#include <fmt/format.h>

#include <array>

namespace mail_core::model::json {

namespace {

using search::MailboxRef;

constexpr const auto& kKinds = search::kMailboxKinds;

template <class T>
Result<void> read_variant(const Json& j, MailboxRef& out, const Path& path) {
    // Filled apart from `out`, so a failed read leaves the caller's value as it was. Alternatives
    // without fields, such as SnoozedMailbox, skip the read and stay default.
    T value{};
    if constexpr (JsonRecordType<T>) {
        // "kind" is not a field of the variant and is skipped like any unknown key.
        if (auto r = JsonCodec<T>::read(j, value, path); !r) return r;
    }
    out = std::move(value);
    return {};
}

template <std::size_t... I>
Result<void> read_kind(std::size_t kind, const Json& j, MailboxRef& out, const Path& path,
                       std::index_sequence<I...>) {
    Result<void> r;
    ((kind == I ? (r = read_variant<std::variant_alternative_t<I, MailboxRef>>(j, out, path), true)
                : false) ||
     ...);
    return r;
}

}  // namespace

Json JsonCodec<MailboxRef>::write(const MailboxRef& mailbox) {
    Json object = Json::object();
    object.emplace("kind", std::string(kKinds[mailbox.index()]));
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (JsonRecordType<T>) {
                Json fields = JsonCodec<T>::write(v);
                // Fields land beside the tag in one flat object, so no alternative may have a
                // field called "kind": it would overwrite the tag.
                for (auto it = fields.begin(); it != fields.end(); ++it) object[it.key()] = *it;
            }
        },
        mailbox);
    return object;
}

Result<void> JsonCodec<MailboxRef>::read(const Json& j, MailboxRef& out, const Path& path) {
    if (!j.is_object()) return type_error(path, "an object", j);
    auto it = j.find("kind");
    if (it == j.end()) return missing_field(path, "kind");
    if (!it->is_string()) return type_error(path.child("kind"), "a string", *it);
    const auto& kind = it->get_ref<const std::string&>();
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (kKinds[i] == kind) {
            return read_kind(i, j, out, path,
                             std::make_index_sequence<std::variant_size_v<MailboxRef>>{});
        }
    }
    std::string expected;
    for (auto k : kKinds) expected += fmt::format("{}\"{}\"", expected.empty() ? "" : ", ", k);
    return fail(ErrorKind::other, fmt::format("unknown variant \"{}\" at {}, expected one of {}",
                                              kind, path.child("kind").str(), expected));
}

}  // namespace mail_core::model::json

namespace mail_core::search {

Result<MailboxRef> decode_mailbox_ref(std::string_view text) {
    return model::json::decode<MailboxRef>(text);
}
Result<ListQuery> decode_list_query(std::string_view text) {
    return model::json::decode<ListQuery>(text);
}
Result<std::string> encode_mailbox_ref(const MailboxRef& mailbox) {
    return model::json::encode(mailbox);
}
Result<std::string> encode_list_query(const ListQuery& query) {
    return model::json::encode(query);
}

}  // namespace mail_core::search
