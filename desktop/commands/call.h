// What one running command sees: its invocation, the AppState slot, the platform
// and the runtime, and the readers of its keyed arguments with the rejection texts
// of an argument that cannot be read.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "commands/app_state.h"
#include "commands/invocation.h"
#include "commands/platform_commands.h"
#include "model/json.h"
#include "model/settings.h"
#include "platform/platform.h"
#include "result.h"
#include "runtime/runtime.h"
#include "search/mailbox.h"

namespace orvanta::commands {

using mail_core::fail;
using mail_core::Result;

struct ServiceOptions;

// What the shell hands the dispatcher once, at start-up.
struct CommandEnv {
    AppStateSlot& app_state;
    platform::Platform& platform;
    // Where the asynchronous commands run.
    mail_core::runtime::executor executor;
    // Where the release check and the sender icons go (service_options.h); none
    // means the build's settings. Only tests set it, to reach local servers or none.
    std::shared_ptr<const ServiceOptions> services = nullptr;
    // The dock badge's count, kept for the tray icon the shell may create later.
    std::shared_ptr<DockBadge> dock_badge = std::make_shared<DockBadge>();
};

// "invalid args `{key}` for command `{command}`: {cause}".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view cause);
std::string missing_key_cause(std::string_view command, std::string_view key);
std::string bytes_payload_cause(std::string_view command, std::string_view key);

// Records that the interface may also send as a JSON array of their values in
// declaration order (a shorter array leaves the tail to the keys' defaults).
template <class T>
inline constexpr bool kPositionalForm = false;
template <>
inline constexpr bool kPositionalForm<mail_core::model::Settings> = true;
template <>
inline constexpr bool kPositionalForm<mail_core::search::ListQuery> = true;

// The array form of such a record as the object it stands for; an array longer
// than the record fails.
template <class T>
Result<Json> positional_record(const Json& array) {
    const auto& fields = mail_core::model::json::JsonRecord<T>::fields;
    constexpr std::size_t count = std::tuple_size_v<
        std::remove_cvref_t<decltype(mail_core::model::json::JsonRecord<T>::fields)>>;
    if (array.size() > count)
        return fail(
            mail_core::ErrorKind::other,
            fmt::format("invalid length {}, expected at most {} elements", array.size(), count));
    Json object = Json::object();
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
            ((i < array.size() ? (object.emplace(std::string(f.key), Json(array[i])), ++i) : i),
             ...);
        },
        fields);
    return object;
}

class CommandCall {
  public:
    CommandCall(Invocation invocation, const CommandEnv& env)
        : invocation_(std::move(invocation)), env_(&env) {}

    const std::string& name() const { return invocation_.name; }
    const Invocation& invocation() const { return invocation_; }
    Reply& reply() { return invocation_.reply; }
    platform::Platform& platform() const { return env_->platform; }
    const CommandEnv& env() const { return *env_; }

    // The registered AppState, or the missing-state rejection.
    Result<AppState> state() const;

    // A required argument: absent fails with the missing-key cause.
    template <class T>
    Result<T> arg(std::string_view key) {
        auto value = TRY(find(key));
        if (!value)
            return fail(mail_core::ErrorKind::other,
                        invalid_args_text(key, name(), missing_key_cause(name(), key)));
        return read<T>(*value, key);
    }

    // An optional argument: absent or null is none.
    template <class T>
    Result<std::optional<T>> optional_arg(std::string_view key) {
        auto value = TRY(find(key));
        if (!value || value->is_null()) return std::optional<T>{};
        auto v = TRY(read<T>(*value, key));
        return std::optional<T>(std::move(v));
    }

    // The command's argument record (command_records.h), read key by key in its
    // field table's order with the readers above: a required field with arg, a
    // nullable one with optional_arg. The first key that cannot be read fails.
    template <class A>
    Result<A> args() {
        A out{};
        Result<void> read_all;
        std::apply(
            [&](const auto&... f) {
                (void)((read_all = read_field(out, f), read_all.has_value()) && ...);
            },
            mail_core::model::json::JsonRecord<A>::fields);
        if (!read_all) return fail(std::move(read_all.error()));
        return out;
    }

  private:
    template <class>
    struct IsOptional : std::false_type {};
    template <class V>
    struct IsOptional<std::optional<V>> : std::true_type {};

    template <class A, class M>
    Result<void> read_field(A& out, const mail_core::model::json::Field<A, M>& f) {
        if constexpr (IsOptional<M>::value) {
            auto v = TRY(optional_arg<typename M::value_type>(f.key));
            out.*f.member = std::move(v);
        } else {
            auto v = TRY(arg<M>(f.key));
            out.*f.member = std::move(v);
        }
        return {};
    }

    // The value under `key` (none when absent), or the argument error for a raw
    // body or a JSON text that does not parse.
    Result<const Json*> find(std::string_view key);

    template <class T>
    Result<T> read(const Json& value, std::string_view key) const {
        const mail_core::model::json::Path root;
        if constexpr (kPositionalForm<T>) {
            if (value.is_array()) {
                auto object = positional_record<T>(value);
                if (!object)
                    return fail(mail_core::ErrorKind::other,
                                invalid_args_text(key, name(), object.error().text));
                auto v = mail_core::model::json::from_json<T>(*object, root.child(key));
                if (!v)
                    return fail(mail_core::ErrorKind::other,
                                invalid_args_text(key, name(), v.error().text));
                return v;
            }
        }
        auto v = mail_core::model::json::from_json<T>(value, root.child(key));
        if (!v)
            return fail(mail_core::ErrorKind::other,
                        invalid_args_text(key, name(), v.error().text));
        return v;
    }

    Invocation invocation_;
    const CommandEnv* env_;
    std::optional<Result<Json>> parsed_;
};

}  // namespace orvanta::commands
