// The credentials' JSON: secret maps (secrets.json, the keychain vault) read
// through the strict core of model/json.h and written byte for byte. Faults are
// described by kind and position only, never by the bytes that were read, because
// the text may hold secrets.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "result.h"

namespace mail_core::credentials {

using StringMap = std::map<std::string, std::string>;

// A JSON object whose member values are all strings, as a map; a top-level name
// given twice keeps its later value. The error is the fault's kind and line and
// column ("成员的值不是字符串（第 2 行第 13 列）").
Result<StringMap> parse_string_map(std::string_view text);

// The compact JSON form of a string map: {"name":"value",...} with no white space,
// names and values escaped as JSON strings (quotation mark, backslash, \n \r \t \b
// \f, other control characters as \u00XX), every other byte unchanged.
std::string serialize_string_map(const StringMap& map);

// Appends `s` as a JSON string literal to `out`, escaped as above.
void append_json_string(std::string& out, std::string_view s);

}  // namespace mail_core::credentials
