// Result<T>: the outcome of an operation, a value or an Error: the kind of the
// failure, on which code decides (reconnect, fall back, hint), the response code
// of a server that refused, and the text the user sees, which code never
// inspects.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace mail_core {

enum class ErrorKind {
    other,             // nothing decides on it
    database,          // the local database failed ("本地数据库错误：{}")
    file,              // a local file or folder could not be read or written
    not_found,         // the record the operation names is not stored (any more)
    already_exists,    // the server says what a command would create is there already
    messages_gone,     // the server says the messages a command names are gone
    timeout,           // a time limit ran out while waiting for a server
    unreachable,       // the server could not be reached (name, route, refused)
    connection_lost,   // an open connection closed or broke
    protocol,          // the server refused a command or answered what cannot be read
    login,             // the server refused the credentials
    service_disabled,  // the server says the service is switched off for the account
};

struct Error {
    ErrorKind kind = ErrorKind::other;
    std::string text;
    // The response code of the server's refusal, upper-cased as the server sent
    // it ("ALREADYEXISTS", "NONEXISTENT", "TRYCREATE"), empty when there is none.
    std::string code;

    Error() = default;
    // A text alone is an error of kind `other`, made only on purpose: a text
    // never turns into an error by itself, so no error loses its kind unseen.
    explicit Error(std::string t) : text(std::move(t)) {}
    explicit Error(const char* t) : text(t) {}
    Error(ErrorKind k, std::string t) : kind(k), text(std::move(t)) {}
    Error(ErrorKind k, std::string t, std::string c)
        : kind(k), text(std::move(t)), code(std::move(c)) {}

    // The same failure with `prefix` before its text ("保存失败：" + text): the
    // kind and the response code stay, so code deciding on them still can.
    Error with_context(std::string_view prefix) const& {
        return Error(kind, std::string(prefix) + text, code);
    }
    Error with_context(std::string_view prefix) && {
        text.insert(0, prefix);
        return std::move(*this);
    }

    // Tests compare errors with the texts they expect, and whole errors.
    friend bool operator==(const Error& e, std::string_view t) { return e.text == t; }
    friend bool operator==(const Error& e, const std::string& t) { return e.text == t; }
    friend bool operator==(const Error& e, const char* t) { return e.text == t; }
    friend bool operator==(const Error& a, const Error& b) {
        return a.kind == b.kind && a.text == b.text && a.code == b.code;
    }
    friend std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.text; }
};

template <class T>
using Result = std::expected<T, Error>;

// The error side of a Result: `return fail(ErrorKind::not_found, "账号不存在")`,
// `return fail(other.error())`, `return fail(other.error().with_context("…："))`.
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}
inline std::unexpected<Error> fail(ErrorKind kind, std::string text) {
    return std::unexpected<Error>(Error(kind, std::move(text)));
}

}  // namespace mail_core

// Passing a failure on: TRY(expr) evaluates `expr`, a Result (or any
// std::expected), returns its error from the enclosing function when it failed
// and otherwise yields its value (nothing for Result<void>):
//
//     auto account = TRY(store.account(id));
//     TRY(store.save(account));
//
// The error goes on as it is, kind, code and text. The value of a Result that
// `expr` makes is moved out; one named by an lvalue is copied, as `*r` would be.
// TRY is a GNU statement expression (g++ or clang); __extension__ keeps it
// clean under -Wpedantic.
#define TRY(...)                                                                                  \
    __extension__({                                                                               \
        auto&& orvanta_try_result_ = (__VA_ARGS__);                                               \
        using orvanta_try_type_ = decltype(orvanta_try_result_);                                  \
        if (!orvanta_try_result_)                                                                 \
            return std::unexpected(std::forward<orvanta_try_type_>(orvanta_try_result_).error()); \
        *std::forward<orvanta_try_type_>(orvanta_try_result_);                                    \
    })

// The same in a coroutine (awaitable<Result<T>>), where it must be a statement:
// g++ 12 fails with an internal compiler error on any variable declared inside a
// statement expression of a coroutine, so CO_TRY cannot yield a value. It
// declares or assigns what its first argument names instead:
//
//     CO_TRY(auto page, co_await fetch_page(folder));   // declares `page`
//     CO_TRY(page, co_await fetch_page(next));          // assigns to `page`
//     CO_TRY_VOID(co_await store_page(*page));          // for Result<void>
//
// CO_TRY keeps the Result in a variable named after the line, so two of them
// never share one line. As with TRY, the error goes on as it is.
#define ORVANTA_TRY_CAT2(a, b) a##b
#define ORVANTA_TRY_CAT(a, b) ORVANTA_TRY_CAT2(a, b)
#define ORVANTA_TRY_VAR ORVANTA_TRY_CAT(orvanta_co_try_result_, __LINE__)
#define CO_TRY(decl, ...)                                                                \
    auto ORVANTA_TRY_VAR = (__VA_ARGS__);                                                \
    if (!ORVANTA_TRY_VAR) co_return std::unexpected(std::move(ORVANTA_TRY_VAR).error()); \
    decl = *std::move(ORVANTA_TRY_VAR)
#define CO_TRY_VOID(...)                                                          \
    do {                                                                          \
        if (auto orvanta_co_try_result_ = (__VA_ARGS__); !orvanta_co_try_result_) \
            co_return std::unexpected(std::move(orvanta_co_try_result_).error()); \
    } while (false)

template <>
struct fmt::formatter<mail_core::Error> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const mail_core::Error& e, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.text, ctx);
    }
};
