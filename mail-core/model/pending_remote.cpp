/*
 * Converts a queued server operation to its stored JSON text and back. The encoder picks the keys
 * from the active variant alternative and adds the folder UIDVALIDITY values when there are any.
 * The decoder parses the text, reads the kind and the folder map, and then builds the operation
 * for that kind; the first failure ends the decoding.
 */
#include "model/pending_remote.h"

#include <fmt/format.h>

#include "model/json.h"

namespace mail_core::model {

namespace {

using json::Json;

// A missing key and a value the string codec rejects both fail; the child path lets the second
// error point at the key.
Result<std::string> read_text_key(const Json& j, std::string_view key, const json::Path& root) {
    auto it = j.find(key);
    if (it == j.end()) return json::missing_field(root, key);
    std::string out;
    TRY(json::JsonCodec<std::string>::read(*it, out, root.child(key)));
    return out;
}

}  // namespace

Result<std::string> encode_pending_remote_op(const PendingRemoteOp& op) {
    // Keys are inserted in alphabetical order; the writer keeps insertion order.
    Json object = Json::object();
    if (const auto* role = std::get_if<PendingRemoteOp::Role>(&op.value)) {
        object["fallback"] = role->fallback == PendingRemoteOp::Fallback::junk ? "Junk" : "Trash";
        object["kind"] = "role";
    } else if (const auto* path = std::get_if<PendingRemoteOp::Path>(&op.value)) {
        object["kind"] = "path";
        object["path"] = path->path;
    } else {
        object["kind"] = "expunge";
    }
    // "uidValidity" sorts after "kind" and "path", so it has to be added last. An expunge with
    // folder "f1" at 7 becomes {"kind":"expunge","uidValidity":{"f1":7}}; an empty map writes no
    // key.
    if (!op.uid_validity.empty()) {
        // std::map keeps the folder ids in ascending order.
        auto& folders = object["uidValidity"] = Json::object();
        for (const auto& [folder_id, value] : op.uid_validity) folders[folder_id] = value;
    }
    return json::dump(object);
}

Result<PendingRemoteOp> decode_pending_remote_op(std::string_view text) {
    auto j = TRY(json::parse(text));
    const json::Path root;
    if (!j.is_object()) return json::type_error(root, "an object", j);
    auto kind = TRY(read_text_key(j, "kind", root));
    // Built whole at the end: the variant's first alternative is not default
    // constructible while the enclosing struct is incomplete.
    std::map<std::string, std::uint32_t> uid_validity;
    // An absent key leaves the map empty, but a key holding anything other than an object, null
    // included, is an error.
    if (auto it = j.find("uidValidity"); it != j.end()) {
        const json::Path folders = root.child("uidValidity");
        if (!it->is_object()) return json::type_error(folders, "an object", *it);
        for (const auto& [folder_id, value] : it->items()) {
            std::uint32_t v = 0;
            // One bad value fails the whole decode instead of dropping that folder. The error is
            // wrapped again because this function's Result holds a different type.
            if (auto r = json::JsonCodec<std::uint32_t>::read(value, v, folders.child(folder_id));
                !r)
                return fail(r.error());
            uid_validity.emplace(folder_id, v);
        }
    }
    if (kind == "role") {
        auto fallback = TRY(read_text_key(j, "fallback", root));
        // The match is exact, so "trash" in lower case is refused.
        if (fallback == "Junk" || fallback == "Trash") {
            const auto which = fallback == "Junk" ? PendingRemoteOp::Fallback::junk
                                                  : PendingRemoteOp::Fallback::trash;
            return PendingRemoteOp{PendingRemoteOp::Role{which}, std::move(uid_validity)};
        }
        return fail(
            ErrorKind::other,
            fmt::format("unknown variant \"{}\" at $.fallback, expected one of \"Junk\", \"Trash\"",
                        fallback));
    }
    if (kind == "path") {
        auto path = TRY(read_text_key(j, "path", root));
        return PendingRemoteOp{PendingRemoteOp::Path{std::move(path)}, std::move(uid_validity)};
    }
    if (kind == "expunge") {
        return PendingRemoteOp{PendingRemoteOp::Expunge{}, std::move(uid_validity)};
    }
    return fail(
        ErrorKind::other,
        fmt::format(
            "unknown variant \"{}\" at $.kind, expected one of \"role\", \"path\", \"expunge\"",
            kind));
}

}  // namespace mail_core::model
