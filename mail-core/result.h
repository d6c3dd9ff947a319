// Result<T>: the outcome of an operation, a value or the user-facing error text.
#pragma once

#include <expected>
#include <string>

namespace mail_core {

template <class T>
using Result = std::expected<T, std::string>;

// Builds the error side of a Result: `return fail("本地数据库错误：{}", cause)` style
// callers format the text themselves and pass it here.
inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

}  // namespace mail_core
