// Small strict JSON readers of the credentials subsystem: a flat JSON object read
// member by member on nlohmann/json's SAX interface. Faults are described by kind
// and position only, never by the bytes that were read, because the text may hold
// secrets.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result.h"

namespace mail_core::credentials {

using StringMap = std::map<std::string, std::string>;

// The value of one top-level member. Nested arrays and objects are checked for
// syntax and repeated keys but not kept (`Nested`).
struct JsonNull {};
struct JsonNested {};
using JsonScalar =
    std::variant<JsonNull, bool, std::int64_t, std::uint64_t, double, std::string, JsonNested>;

struct JsonMember {
    std::string name;
    JsonScalar value;
    std::size_t offset = 0;  // byte offset of the value's end, for fault positions
};

enum class RepeatedKeys {
    reject,     // a name given twice in any object is a fault
    keep_last,  // top-level names may repeat (later members follow earlier ones); nested ones may
                // not
};

// Reads `text` as exactly one JSON object, white space allowed around it and
// nothing else. Returns the top-level members in text order, or a description of
// the fault with its line and column (1-based).
Result<std::vector<JsonMember>> read_flat_object(std::string_view text, RepeatedKeys repeated);

// "{kind}（第 L 行第 C 列）" for the byte at `offset` of `text`.
std::string json_fault(std::string_view text, std::size_t offset, std::string_view kind);

// A JSON object whose member values are all strings, as a map; a name given twice
// keeps its later value. The error is the description of the fault.
Result<StringMap> parse_string_map(std::string_view text);

// The compact JSON form of a string map: {"name":"value",...} with no white space,
// names and values escaped as JSON strings (quotation mark, backslash, \n \r \t \b
// \f, other control characters as \u00XX), every other byte unchanged.
std::string serialize_string_map(const StringMap& map);

// Appends `s` as a JSON string literal to `out`, escaped as above.
void append_json_string(std::string& out, std::string_view s);

}  // namespace mail_core::credentials
