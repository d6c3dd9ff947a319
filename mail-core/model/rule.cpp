/*
 * Writes and reads rule conditions and actions as JSON. Conditions go through their field list,
 * while an action, being a variant, has its own codec that stores a kind and, for the two folder
 * variants, one text field. The functions at the end wrap the generic encode and decode, which
 * find the right form by type.
 */
#include "model/rule.h"

#include <fmt/format.h>

#include <array>

namespace mail_core::model::json {

namespace {

// Entries must stand in the order of RuleAction's variant alternatives, since write picks the name
// by index(): MarkRead is alternative 3 and so becomes "markRead". Reordering only one of the two
// would store actions under the wrong kind.
constexpr std::array<std::string_view, 5> kKinds = {"folder", "newFolder", "archive", "markRead",
                                                    "trash"};

Result<void> read_text_field(const Json& j, std::string_view key, std::string& out,
                             const Path& path) {
    auto it = j.find(key);
    if (it == j.end()) return missing_field(path, key);
    return JsonCodec<std::string>::read(*it, out, path.child(key));
}

}  // namespace

Json JsonCodec<RuleAction>::write(const RuleAction& action) {
    Json object = Json::object();
    object["kind"] = std::string(kKinds[action.value.index()]);
    // Archive, MarkRead and Trash carry no data, so for them "kind" is the sole key.
    if (const auto* f = std::get_if<RuleAction::Folder>(&action.value)) object["path"] = f->path;
    if (const auto* n = std::get_if<RuleAction::NewFolder>(&action.value)) object["name"] = n->name;
    return object;
}

// The out parameter is assigned only after the kind and its text field have been read, so a failed
// read leaves the previous action in place.
Result<void> JsonCodec<RuleAction>::read(const Json& j, RuleAction& out, const Path& path) {
    if (!j.is_object()) return type_error(path, "an object", j);
    auto it = j.find("kind");
    if (it == j.end()) return missing_field(path, "kind");
    std::string kind;
    if (auto r = JsonCodec<std::string>::read(*it, kind, path.child("kind")); !r) return r;
    if (kind == "folder") {
        RuleAction::Folder f;
        if (auto r = read_text_field(j, "path", f.path, path); !r) return r;
        out.value = std::move(f);
    } else if (kind == "newFolder") {
        RuleAction::NewFolder n;
        if (auto r = read_text_field(j, "name", n.name, path); !r) return r;
        out.value = std::move(n);
    } else if (kind == "archive") {
        out.value = RuleAction::Archive{};
    } else if (kind == "markRead") {
        out.value = RuleAction::MarkRead{};
    } else if (kind == "trash") {
        out.value = RuleAction::Trash{};
    } else {
        std::string expected;
        // The separator is empty for the first name only, giving "folder", "newFolder" and so on.
        for (auto k : kKinds) expected += fmt::format("{}\"{}\"", expected.empty() ? "" : ", ", k);
        return fail(ErrorKind::other,
                    fmt::format("unknown variant \"{}\" at {}, expected one of {}", kind,
                                path.child("kind").str(), expected));
    }
    return {};
}

}  // namespace mail_core::model::json

namespace mail_core::model {

Result<std::string> encode_rule_conditions(const RuleConditions& c) {
    return json::encode(c);
}
Result<std::string> encode_rule_action(const RuleAction& a) {
    return json::encode(a);
}
Result<RuleConditions> decode_rule_conditions(std::string_view text) {
    return json::decode<RuleConditions>(text);
}
Result<RuleAction> decode_rule_action(std::string_view text) {
    return json::decode<RuleAction>(text);
}

}  // namespace mail_core::model
