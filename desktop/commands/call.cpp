/*
 * Gives a command its shared state and its keyed arguments, and words each rejection with the
 * command's name. `find` parses the body when the first key is asked for and keeps the outcome for
 * later keys; the readers in the header decide what an absent key means.
 */
#include "commands/call.h"

namespace orvanta::commands {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view cause) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string missing_key_cause(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_cause(std::string_view command, std::string_view key) {
    return fmt::format(
        "command {} expected a value for key {} but the IPC call used a bytes payload", command,
        key);
}

Result<AppState> CommandCall::state() const {
    if (auto state = env_->app_state.lookup_app_state()) return *state;
    return fail(mail_core::ErrorKind::other, missing_state_text(name()));
}

Result<const Json*> CommandCall::find(std::string_view key) {
    const auto* body = std::get_if<JsonBody>(&invocation_.body);
    if (!body)
        return fail(mail_core::ErrorKind::other,
                    invalid_args_text(key, name(), bytes_payload_cause(name(), key)));
    // Parsed once, with the strict reader: a key given twice anywhere fails.
    if (!parsed_) parsed_ = mail_core::model::json::parse(body->text);
    // A failed parse is kept too, so each later key fails with the same cause under its own name.
    if (!*parsed_)
        return fail(mail_core::ErrorKind::other,
                    invalid_args_text(key, name(), parsed_->error().text));
    const Json& object = **parsed_;
    // A body such as `[1]` counts as having no keys: `arg` then reports a missing key and
    // `optional_arg` gives none.
    if (!object.is_object()) return static_cast<const Json*>(nullptr);
    auto it = object.find(key);
    if (it == object.end()) return static_cast<const Json*>(nullptr);
    // Points into `parsed_`, so it is valid only as long as this call object lives and stays in
    // place.
    return &*it;
}

}  // namespace orvanta::commands
