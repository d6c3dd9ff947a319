/*
 * Turns JSON text into a string map and back. Parsing leaves syntax to the shared strict reader
 * and adds one rule of its own, that member values are strings. Writing goes through one escaping
 * routine for both names and values, so what it produces can be parsed again.
 */
#include "credentials/strict_json.h"

#include "model/json.h"

namespace mail_core::credentials {

Result<StringMap> parse_string_map(std::string_view text) {
    // Repeats are let through at the top level only; a repeated name inside a nested object is
    // still a fault.
    auto document = model::json::read_document(
        text, model::json::ParseOptions{.require_object = true, .top_level_repeats = true});
    if (!document) return fail(ErrorKind::other, model::json::describe_fault_zh(document.error()));
    // The types are checked before the map is built, because get_ref below throws on a value that
    // is not a string.
    for (const auto& m : document->members) {
        if (m.type != model::json::Json::value_t::string)
            return fail(ErrorKind::other,
                        model::json::fault_at_zh(text, m.offset, "成员的值不是字符串"));
    }
    StringMap map;
    auto& root = document->root;
    // The document is local and about to be dropped, so the values are moved out; keys are const
    // and have to be copied.
    for (auto it = root.begin(); it != root.end(); ++it)
        map.emplace(it.key(), std::move(it.value().get_ref<std::string&>()));
    return map;
}

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : s) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
        // control characters below.
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (u < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[u >> 4]);
                    out.push_back(hex[u & 0xf]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

std::string serialize_string_map(const StringMap& map) {
    std::string out = "{";
    bool first = true;
    // The map iterates in name order, so equal maps give identical text.
    for (const auto& [name, value] : map) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, name);
        out.push_back(':');
        append_json_string(out, value);
    }
    out.push_back('}');
    return out;
}

}  // namespace mail_core::credentials
