// A contact as the address autocomplete and the contacts view list it: an
// address the user exchanges mail with and how often it was used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "model/json.h"

namespace mail_core::model {

struct Contact {
    std::string email;                // lower-cased when counted
    std::optional<std::string> name;  // a NULL or empty stored name is absent
    std::int64_t count = 0;
    bool operator==(const Contact&) const = default;
};

}  // namespace mail_core::model

namespace mail_core::model::json {

template <>
struct JsonRecord<Contact> {
    static inline const auto fields = std::tuple{
        required("email", &Contact::email),
        nullable("name", &Contact::name),
        required("count", &Contact::count),
    };
};

}  // namespace mail_core::model::json
