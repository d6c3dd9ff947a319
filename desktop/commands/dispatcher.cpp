#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <array>
#include <map>

#include "commands/handlers.h"
#include "runtime/log.h"

namespace orvanta::commands {

namespace {

// A command's handler: exactly one of the two is set, the one of its row's kind.
struct Handler {
    SyncHandler sync = nullptr;
    AsyncHandler async = nullptr;
};

constexpr Handler handler_of(SyncHandler h) {
    return {h, nullptr};
}
constexpr Handler handler_of(AsyncHandler h) {
    return {nullptr, h};
}

// In the order of kCommands: the handler of kCommands[i] is kHandlers[i].
#define ORVANTA_HANDLER_ENTRY(name, runs, window) handler_of(&handlers::name),
constexpr std::array<Handler, kCommandCount> kHandlers{ORVANTA_COMMANDS(ORVANTA_HANDLER_ENTRY)};
#undef ORVANTA_HANDLER_ENTRY

const Handler& handler_for(const CommandInfo& info) {
    return kHandlers[static_cast<std::size_t>(&info - kCommands.data())];
}

const std::map<std::string_view, const CommandInfo*, std::less<>>& table_index() {
    static const auto index = [] {
        std::map<std::string_view, const CommandInfo*, std::less<>> m;
        for (const auto& info : kCommands) m.emplace(info.name, &info);
        return m;
    }();
    return index;
}

void answer(CommandCall& call, Result<Json> result) {
    if (result)
        call.reply().resolve(std::move(*result));
    else
        call.reply().reject(Json(std::move(result.error().text)));
}

// The task of one asynchronous command. The call is a parameter, so the task's
// frame owns the invocation until it has answered.
mail_core::runtime::awaitable<void> run_async(CommandCall call, AsyncHandler handler) {
    Result<Json> result;
    try {
        result = co_await handler(call);
    } catch (const std::exception& e) {
        result = fail(mail_core::ErrorKind::other,
                      fmt::format("Command {} failed: {}", call.name(), e.what()));
    }
    answer(call, std::move(result));
}

}  // namespace

std::string not_found_text(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

const CommandInfo* find_command(std::string_view name) {
    const auto& index = table_index();
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

bool dispatch_command(Invocation& invocation, const CommandEnv& env) {
    const CommandInfo* info = find_command(invocation.name);
    if (!info) return false;
    const Handler& handler = handler_for(*info);

    CommandCall call(std::move(invocation), env);
    if (info->runs == Runs::sync) {
        Result<Json> result;
        try {
            result = handler.sync(call);
        } catch (const std::exception& e) {
            result = fail(mail_core::ErrorKind::other,
                          fmt::format("Command {} failed: {}", call.name(), e.what()));
        }
        answer(call, std::move(result));
        return true;
    }
    mail_core::runtime::spawn_detached(env.executor, run_async(std::move(call), handler.async),
                                       std::string(info->name), std::string(kLogTarget));
    return true;
}

}  // namespace orvanta::commands
