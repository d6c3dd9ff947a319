/*
 * Turns a CliAccess grant into JSON text and back. Writing goes through the record codec and gives
 * an object. Reading parses first and then branches on the root: an array is read by position,
 * anything else goes to the record reader, which refuses what is not an object.
 */
#include "model/cli_access.h"

#include <fmt/format.h>

namespace mail_core::model {

Result<std::string> encode_cli_access(const CliAccess& access) {
    return json::encode(access);
}

Result<CliAccess> decode_cli_access(std::string_view text) {
    auto value = TRY(json::parse(text));
    if (!value.is_array()) return json::from_json<CliAccess>(value);
    // The positional form: up to three values in field order, the missing ones
    // at its end taking their defaults.
    const json::Json& items = value;
    if (items.size() > 3)
        return fail(
            ErrorKind::other,
            fmt::format("expected at most 3 values in the grant array, found {}", items.size()));
    CliAccess access;
    const json::Path root;
    Result<void> read;
    // The size test must come first, as indexing a const array past its end is undefined. [true]
    // sets enabled and leaves accounts empty and level at read; a wrong type here is reported at
    // $[0].
    if (items.size() > 0 &&
        !(read = json::JsonCodec<bool>::read(items[0], access.enabled, root.at(0))))
        return fail(read.error());
    if (items.size() > 1 && !(read = json::JsonCodec<std::vector<std::string>>::read(
                                  items[1], access.accounts, root.at(1))))
        return fail(read.error());
    if (items.size() > 2 &&
        !(read = json::JsonCodec<CliAccessLevel>::read(items[2], access.level, root.at(2))))
        return fail(read.error());
    return access;
}

}  // namespace mail_core::model
