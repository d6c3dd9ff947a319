// The strict JSON layer every stored and exchanged record uses. Writing is compact,
// keys in declaration order, non-ASCII as raw UTF-8. Reading takes keys in any
// order, skips unknown keys, and fails, naming the key, on a repeated key (at parse
// time, anywhere in the document), a missing required key, a wrong type, a
// fraction or out-of-range number where an integer belongs, or an unknown
// enumeration text. Defaults apply to missing keys only, never to null.
//
// A record becomes readable and writable by listing its fields once:
//
//   template <> struct JsonRecord<Address> {
//       static inline const auto fields = std::tuple{
//           omittable("name", &Address::name), required("email", &Address::email)};
//   };
//
// and an enumeration by listing its texts in a JsonEnum specialisation. Types with
// another shape (tagged unions) specialise JsonCodec directly.
#pragma once

#include <fmt/format.h>

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "result.h"

namespace mail_core::model::json {

using Json = nlohmann::ordered_json;

// Where a value sits in the document, for error texts ("$.imap.port", "$.to[2]").
// Built on the stack while reading and only rendered on failure.
struct Path {
    const Path* parent = nullptr;
    std::string_view key;
    std::size_t index = 0;
    bool is_index = false;

    Path child(std::string_view k) const { return Path{this, k, 0, false}; }
    Path at(std::size_t i) const { return Path{this, {}, i, true}; }
    std::string str() const;
};

// "found a string", "found null", … for type errors.
std::string describe(const Json& value);

// Error texts, all naming the place of the failure.
std::unexpected<Error> type_error(const Path& path, std::string_view expected, const Json& found);
std::unexpected<Error> missing_field(const Path& object, std::string_view key);

// --- Customisation points ---------------------------------------------------

// JsonCodec<T>: static Json write(const T&) and
// static Result<void> read(const Json&, T&, const Path&).
template <class T>
struct JsonCodec;

// JsonEnum<E>: static constexpr std::array<std::pair<E, std::string_view>, N> names.
template <class E>
struct JsonEnum;

// JsonRecord<T>: a `static inline const` tuple `fields` of Field descriptors in
// declaration order (which is also the order of the written keys).
template <class T>
struct JsonRecord;

template <class E>
concept JsonEnumType = std::is_enum_v<E> && requires {
    JsonEnum<E>::names;
};
template <class T>
concept JsonRecordType = requires {
    JsonRecord<T>::fields;
};

// --- Scalars ----------------------------------------------------------------

template <>
struct JsonCodec<std::string> {
    static Json write(const std::string& v) { return v; }
    static Result<void> read(const Json& j, std::string& out, const Path& path) {
        if (!j.is_string()) return type_error(path, "a string", j);
        out = j.get_ref<const std::string&>();
        return {};
    }
};

template <>
struct JsonCodec<bool> {
    static Json write(bool v) { return v; }
    static Result<void> read(const Json& j, bool& out, const Path& path) {
        if (!j.is_boolean()) return type_error(path, "a boolean", j);
        out = j.get<bool>();
        return {};
    }
};

// Integers of any width: only JSON integers that fit the type are accepted.
template <class I>
requires(std::integral<I> && !std::same_as<I, bool>) struct JsonCodec<I> {
    static Json write(I v) { return v; }
    static Result<void> read(const Json& j, I& out, const Path& path) {
        if (j.is_number_float()) return type_error(path, "an integer", j);
        if (j.is_number_unsigned()) {
            auto v = j.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
                return out_of_range(path, std::to_string(v));
            }
            out = static_cast<I>(v);
            return {};
        }
        if (j.is_number_integer()) {
            auto v = j.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<I>) {
                if (v < 0) return out_of_range(path, std::to_string(v));
                if (static_cast<std::uint64_t>(v) > std::numeric_limits<I>::max())
                    return out_of_range(path, std::to_string(v));
            } else {
                if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max())
                    return out_of_range(path, std::to_string(v));
            }
            out = static_cast<I>(v);
            return {};
        }
        return type_error(path, "an integer", j);
    }

  private:
    static std::unexpected<Error> out_of_range(const Path& path, const std::string& v) {
        return fail(
            ErrorKind::other,
            fmt::format("invalid value at {}: {} is out of range for {}-bit {} integer", path.str(),
                        v, std::numeric_limits<I>::digits + (std::is_signed_v<I> ? 1 : 0),
                        std::is_signed_v<I> ? "signed" : "unsigned"));
    }
};

template <JsonEnumType E>
struct JsonCodec<E> {
    static Json write(E v) {
        for (const auto& [value, text] : JsonEnum<E>::names)
            if (value == v) return std::string(text);
        // A value outside the listed ones can only come from a cast; encode()
        // turns this into "序列化失败：{}".
        throw std::invalid_argument(
            fmt::format("enumeration value {} has no text", static_cast<long long>(v)));
    }
    static Result<void> read(const Json& j, E& out, const Path& path) {
        if (!j.is_string()) return type_error(path, "a string", j);
        const auto& s = j.get_ref<const std::string&>();
        for (const auto& [value, text] : JsonEnum<E>::names) {
            if (s == text) {
                out = value;
                return {};
            }
        }
        std::string expected;
        for (const auto& [value, text] : JsonEnum<E>::names)
            expected += fmt::format("{}\"{}\"", expected.empty() ? "" : ", ", text);
        return fail(ErrorKind::other,
                    fmt::format("unknown variant \"{}\" at {}, expected one of {}", s, path.str(),
                                expected));
    }
};

// Text of an enumeration value (the same as its JSON form).
template <JsonEnumType E>
std::string_view enum_text(E v) {
    for (const auto& [value, text] : JsonEnum<E>::names)
        if (value == v) return text;
    return {};
}

// --- Containers -------------------------------------------------------------

template <class T>
struct JsonCodec<std::vector<T>> {
    static Json write(const std::vector<T>& v) {
        Json a = Json::array();
        for (const auto& e : v) a.push_back(JsonCodec<T>::write(e));
        return a;
    }
    static Result<void> read(const Json& j, std::vector<T>& out, const Path& path) {
        if (!j.is_array()) return type_error(path, "an array", j);
        out.clear();
        out.reserve(j.size());
        for (std::size_t i = 0; i < j.size(); ++i) {
            T element{};
            if (auto r = JsonCodec<T>::read(j[i], element, path.at(i)); !r) return r;
            out.push_back(std::move(element));
        }
        return {};
    }
};

// null stands for an absent value; a missing key is handled by the field kind.
template <class T>
struct JsonCodec<std::optional<T>> {
    static Json write(const std::optional<T>& v) {
        return v ? JsonCodec<T>::write(*v) : Json(nullptr);
    }
    static Result<void> read(const Json& j, std::optional<T>& out, const Path& path) {
        if (j.is_null()) {
            out.reset();
            return {};
        }
        T value{};
        if (auto r = JsonCodec<T>::read(j, value, path); !r) return r;
        out = std::move(value);
        return {};
    }
};

// --- Record fields ----------------------------------------------------------

enum class Presence {
    required,   // missing key fails
    omittable,  // std::optional: missing or null is absent; absent is not written
    nullable,   // std::optional: missing or null is absent; absent is written as null
    defaulted,  // missing key takes the default; null fails; always written
};

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
    Presence presence;
    M fallback{};
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::*member) {
    return {key, member, Presence::required, {}};
}
template <class T, class V>
constexpr Field<T, std::optional<V>> omittable(std::string_view key, std::optional<V> T::*member) {
    return {key, member, Presence::omittable, {}};
}
template <class T, class V>
constexpr Field<T, std::optional<V>> nullable(std::string_view key, std::optional<V> T::*member) {
    return {key, member, Presence::nullable, {}};
}
template <class T, class M>
constexpr Field<T, M> with_default(std::string_view key, M T::*member, M fallback = M{}) {
    return {key, member, Presence::defaulted, std::move(fallback)};
}

// A member whose own fields are written into the record's object as if they
// were the record's (a message's detail that extends its summary), and read
// from that same object.
template <class T, class M>
struct Inlined {
    M T::*member;
};

template <class T, class M>
constexpr Inlined<T, M> inlined(M T::*member) {
    return {member};
}

namespace detail {

template <class T, class M>
Result<void> read_field(const Json& object, T& out, const Inlined<T, M>& f, const Path& path) {
    return JsonCodec<M>::read(object, out.*f.member, path);
}

template <class T, class M>
void write_field(Json& object, const T& in, const Inlined<T, M>& f) {
    Json inner = JsonCodec<M>::write(in.*f.member);
    for (auto& item : inner.items()) object.emplace(item.key(), std::move(item.value()));
}

template <class T, class M>
Result<void> read_field(const Json& object, T& out, const Field<T, M>& f, const Path& path) {
    auto it = object.find(f.key);
    if (it == object.end()) {
        switch (f.presence) {
            case Presence::required:
                return missing_field(path, f.key);
            case Presence::defaulted:
                out.*f.member = f.fallback;
                return {};
            case Presence::omittable:
            case Presence::nullable:
                out.*f.member = M{};
                return {};
        }
    }
    return JsonCodec<M>::read(*it, out.*f.member, path.child(f.key));
}

template <class T, class M>
void write_field(Json& object, const T& in, const Field<T, M>& f) {
    const M& value = in.*f.member;
    if constexpr (requires { value.has_value(); }) {
        if (f.presence == Presence::omittable && !value.has_value()) return;
    }
    object.emplace(std::string(f.key), JsonCodec<M>::write(value));
}

}  // namespace detail

template <JsonRecordType T>
struct JsonCodec<T> {
    static Json write(const T& in) {
        Json object = Json::object();
        std::apply([&](const auto&... f) { (detail::write_field(object, in, f), ...); },
                   JsonRecord<T>::fields);
        return object;
    }
    static Result<void> read(const Json& j, T& out, const Path& path) {
        if (!j.is_object()) return type_error(path, "an object", j);
        Result<void> r;
        std::apply(
            [&](const auto&... f) {
                (void)((r = detail::read_field(j, out, f, path), r.has_value()) && ...);
            },
            JsonRecord<T>::fields);
        return r;
    }
};

// --- Documents --------------------------------------------------------------

// What went wrong reading a JSON text, by kind, place and position. It never holds
// the text's bytes, with one exception: `key`, the repeated member name, which the
// store's rendering names (its stored texts are not secret); the credentials'
// rendering never uses it.
struct ParseFault {
    enum class Kind {
        syntax,         // a byte that cannot stand there (including ill-formed UTF-8)
        incomplete,     // the text ends inside the document, or is empty
        trailing,       // more than white space after the document
        repeated_key,   // a member name given twice in one object
        not_an_object,  // ParseOptions::require_object and the document is something else
    };
    Kind kind = Kind::syntax;
    std::size_t offset = 0;  // byte offset of the offending byte (the text's size at its end)
    std::size_t line = 1;    // 1-based; columns count bytes
    std::size_t column = 1;
    std::string path;  // the object holding a repeated key: "$", "$.a.b[0]"
    std::string key;
};

struct ParseOptions {
    // The document must be an object; anything else fails at its first event.
    bool require_object = false;
    // Top-level member names may repeat, the later value replacing the earlier;
    // a name repeated in a nested object still fails.
    bool top_level_repeats = false;
};

// A member of the top-level object as the text gave it, in text order (repeats
// included), so a reader can name the position of a member it refuses.
struct TopMember {
    std::string key;
    Json::value_t type;
    std::size_t offset;  // the last byte of a scalar value, the first of a container
};

struct Document {
    Json root;
    std::vector<TopMember> members;  // empty unless the root is an object
};

// The strict reader under every JSON text the core reads: exactly one document,
// white space around it, nothing else; a repeated key fails (see ParseOptions).
std::expected<Document, ParseFault> read_document(std::string_view text,
                                                  const ParseOptions& options = {});

// The store's and records' wording: "duplicate field `k` at $.path", or
// "parse error at line L, column C: {what}".
std::string describe_fault(const ParseFault& fault);

// The credentials' wording, which names no member and no content:
// "{kind}（第 L 行第 C 列）" ("JSON 语法错误", "JSON 文本不完整", "对象之后还有多余的内容",
// "成员名重复", "顶层不是 JSON 对象").
std::string describe_fault_zh(const ParseFault& fault);

// "{kind}（第 L 行第 C 列）" for the byte at `offset` of `text`, for a reader's own
// faults in the credentials' wording (a member of the wrong type, …).
std::string fault_at_zh(std::string_view text, std::size_t offset, std::string_view kind);

// Parses one JSON document: a repeated key in any object fails ("duplicate field
// `k` at $.path"), so does anything but whitespace after the value. The error is
// describe_fault(fault).
Result<Json> parse(std::string_view text);

// Compact text of `value` with non-ASCII as raw UTF-8; "序列化失败：{}" when it
// cannot be written (invalid UTF-8 in a string, an unlisted enumeration value).
Result<std::string> dump(const Json& value);

// Throws std::invalid_argument for an enumeration value that has no text; encode()
// reports that as "序列化失败：{}".
template <class T>
Json to_json(const T& value) {
    return JsonCodec<T>::write(value);
}

template <class T>
Result<T> from_json(const Json& j, const Path& path = {}) {
    T out{};
    TRY(JsonCodec<T>::read(j, out, path));
    return out;
}

std::unexpected<Error> encode_failure(std::string_view cause);

// Record to compact JSON text, or "序列化失败：{}".
template <class T>
Result<std::string> encode(const T& value) {
    try {
        return dump(to_json(value));
    } catch (const std::exception& e) {
        return encode_failure(e.what());
    }
}

// JSON text to a record; the error is the reader's own text (no prefix).
template <class T>
Result<T> decode(std::string_view text) {
    auto j = TRY(parse(text));
    return from_json<T>(j);
}

}  // namespace mail_core::model::json
