#include "model/json.h"

#include <fmt/format.h>

namespace mail_core::model::json {

std::string Path::str() const {
    std::vector<const Path*> chain;
    for (const Path* p = this; p && p->parent; p = p->parent) chain.push_back(p);
    std::string out = "$";
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if ((*it)->is_index)
            out += fmt::format("[{}]", (*it)->index);
        else
            out += fmt::format(".{}", (*it)->key);
    }
    return out;
}

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return fmt::format("the integer {}", value.dump());
        case Json::value_t::number_float:
            return fmt::format("the number {}", value.dump());
        case Json::value_t::object:
            return "an object";
        case Json::value_t::array:
            return "an array";
        default:
            return "an unsupported value";
    }
}

std::unexpected<std::string> type_error(const Path& path, std::string_view expected,
                                        const Json& found) {
    return fail(fmt::format("invalid type at {}: expected {}, found {}", path.str(), expected,
                            describe(found)));
}

std::unexpected<std::string> missing_field(const Path& object, std::string_view key) {
    return fail(fmt::format("missing field `{}` at {}", key, object.str()));
}

std::unexpected<std::string> encode_failure(std::string_view cause) {
    return fail(fmt::format("序列化失败：{}", cause));
}

namespace {

// Builds the document like nlohmann's own DOM parser, but refuses a key that the
// object being built already has.
class StrictSax {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json root;
    std::string error;

    bool null() { return add(nullptr); }
    bool boolean(bool v) { return add(v); }
    bool number_integer(number_integer_t v) { return add(v); }
    bool number_unsigned(number_unsigned_t v) { return add(v); }
    bool number_float(number_float_t v, const string_t&) { return add(v); }
    bool string(string_t& v) { return add(std::move(v)); }
    bool binary(binary_t& v) { return add(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        Json& object = *stack_.back().value;
        if (object.contains(k)) {
            error = fmt::format("duplicate field `{}` at {}", k, where());
            return false;
        }
        slot_ = &object[k];
        key_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error = ex.what();
        return false;
    }

  private:
    struct Frame {
        Json* value;
        std::string segment;  // how the parent reaches this container
    };

    // Places `v` where the next value goes and returns it.
    Json* place(Json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json& top = *stack_.back().value;
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }

    std::string segment() const {
        if (stack_.empty()) return {};
        const Json& top = *stack_.back().value;
        if (top.is_array()) return fmt::format("[{}]", top.size());
        return "." + key_;
    }

    bool add(Json v) {
        place(std::move(v));
        return true;
    }
    bool open(Json v) {
        std::string seg = segment();
        stack_.push_back({place(std::move(v)), std::move(seg)});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
    std::string where() const {
        std::string out = "$";
        for (const auto& f : stack_) out += f.segment;
        return out;
    }

    std::vector<Frame> stack_;
    Json* slot_ = nullptr;
    std::string key_;
};

}  // namespace

Result<Json> parse(std::string_view text) {
    StrictSax sax;
    bool ok = Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) return fail(sax.error.empty() ? std::string("invalid JSON") : sax.error);
    return std::move(sax.root);
}

Result<std::string> dump(const Json& value) {
    try {
        return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return encode_failure(e.what());
    }
}

}  // namespace mail_core::model::json
