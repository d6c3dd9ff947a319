/*
 * Turns random bytes from libuuid into a lower-case UUID string.
 */
#include "model/uuid.h"

#include <uuid/uuid.h>

namespace mail_core::model {

std::string new_uuid() {
    uuid_t raw;
    uuid_generate_random(raw);
    // Room for 36 characters and the NUL that uuid_unparse_lower writes; the NUL is not returned.
    char text[37];
    uuid_unparse_lower(raw, text);
    return std::string(text, 36);
}

}  // namespace mail_core::model
