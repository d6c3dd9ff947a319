// The compact JSON text of a record, byte for byte as model::json::encode writes
// it, written straight into a string from the record's field table instead of
// through a JSON document: storing a message encodes two records, and building
// and dumping their documents cost more than the rows' own inserts.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "model/json.h"
#include "text/utf8.h"

namespace mail_core::store::record_text {

// Appends `s` as a JSON string: `"`, `\` and the control characters escaped as
// the model's writer escapes them (\b \t \n \f \r, the others as \u00xx), every
// other character as its own UTF-8 bytes. False, with `out` partly written, when
// `s` is not well-formed UTF-8 (the model's writer refuses such text).
inline bool append_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
    const auto* p = begin;
    const auto* end = p + s.size();
    while (p < end) {
        // A run of bytes that are copied as they are.
        const auto* run = p;
        while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p == end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            out += '\\';
            switch (c) {
                case '"':
                case '\\':
                    out += static_cast<char>(c);
                    break;
                case '\b':
                    out += 'b';
                    break;
                case '\t':
                    out += 't';
                    break;
                case '\n':
                    out += 'n';
                    break;
                case '\f':
                    out += 'f';
                    break;
                case '\r':
                    out += 'r';
                    break;
                default:
                    out += "u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                    break;
            }
            ++p;
            continue;
        }
        // A multi-byte sequence: no overlong forms, surrogates or code points
        // above U+10FFFF.
        const std::size_t n = text::utf8_sequence_length(s, static_cast<std::size_t>(p - begin));
        if (n == 0) return false;
        out.append(reinterpret_cast<const char*>(p), n);
        p += n;
    }
    out += '"';
    return true;
}

template <class T>
bool append(std::string& out, const T& value);

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class>
inline constexpr bool no_text_form = false;

template <class T, class M>
bool append_field(std::string& out, const T& record, const model::json::Field<T, M>& f,
                  bool& first) {
    const M& value = record.*f.member;
    if constexpr (is_optional<M>::value) {
        if (f.presence == model::json::Presence::omittable && !value.has_value()) return true;
    }
    if (!first) out += ',';
    first = false;
    if (!append_string(out, f.key)) return false;
    out += ':';
    return append(out, value);
}

}  // namespace detail

// Appends the JSON text of `value`. False when it holds text that is not UTF-8
// or an enumeration value without a text, where the model's writer fails; the
// caller then lets that writer report the failure.
template <class T>
bool append(std::string& out, const T& value) {
    if constexpr (std::same_as<T, std::string>) {
        return append_string(out, value);
    } else if constexpr (std::same_as<T, bool>) {
        out += value ? "true" : "false";
        return true;
    } else if constexpr (std::integral<T>) {
        char buffer[24];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, end);
        return ec == std::errc();
    } else if constexpr (model::json::JsonEnumType<T>) {
        for (const auto& [listed, text] : model::json::JsonEnum<T>::names)
            if (listed == value) return append_string(out, text);
        return false;
    } else if constexpr (detail::is_optional<T>::value) {
        if (!value) {
            out += "null";
            return true;
        }
        return append(out, *value);
    } else if constexpr (detail::is_vector<T>::value) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            if (!append(out, element)) return false;
        }
        out += ']';
        return true;
    } else if constexpr (model::json::JsonRecordType<T>) {
        out += '{';
        bool first = true;
        bool ok = true;
        std::apply(
            [&](const auto&... f) {
                ((ok = ok && detail::append_field(out, value, f, first)), ...);
            },
            model::json::JsonRecord<T>::fields);
        out += '}';
        return ok;
    } else {
        static_assert(detail::no_text_form<T>, "this type has no direct JSON text");
        return false;
    }
}

// The JSON text of `record`, or none where model::json::encode fails.
template <class T>
std::optional<std::string> encode(const T& record) {
    std::string out;
    out.reserve(256);
    if (!append(out, record)) return std::nullopt;
    return out;
}

}  // namespace mail_core::store::record_text
