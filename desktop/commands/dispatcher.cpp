#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <array>
#include <map>
#include <type_traits>

#include "commands/handlers.h"
#include "runtime/log.h"

namespace orvanta::commands {

namespace {

// A command's handler: exactly one of the two is set, the one of its row's kind.
struct Handler {
    SyncHandler sync = nullptr;
    AsyncHandler async = nullptr;
};

// The answer of a handler as JSON; a failure is passed on as it is.
template <class R>
Result<Json> answer_json(Result<R> answer) {
    if (!answer) return fail(std::move(answer.error()));
    return mail_core::model::json::to_json(*answer);
}

// The handler `H` of a row called with its arguments (none for NoArgs and
// RawUpload).
template <class A, auto H>
auto call_handler(CommandCall& call) {
    if constexpr (std::is_same_v<A, NoArgs> || std::is_same_v<A, RawUpload>)
        return H(call);
    else
        return H(call, Arguments<A>(call));
}

template <class A, auto H>
Result<Json> run_sync_handler(CommandCall& call) {
    return answer_json(call_handler<A, H>(call));
}

template <class A, auto H>
mail_core::runtime::awaitable<Result<Json>> run_async_handler(CommandCall& call) {
    co_return answer_json(co_await call_handler<A, H>(call));
}

template <Runs runs, class A, auto H>
constexpr Handler handler_of() {
    if constexpr (runs == Runs::sync)
        return {&run_sync_handler<A, H>, nullptr};
    else
        return {nullptr, &run_async_handler<A, H>};
}

// In the order of kCommands: the handler of kCommands[i] is kHandlers[i].
#define ORVANTA_HANDLER_ENTRY(name, arguments, answer) \
    handler_of<runs_of(#name), arguments, &handlers::name>(),
constexpr std::array<Handler, kCommandCount> kHandlers{
    ORVANTA_COMMAND_TYPES(ORVANTA_HANDLER_ENTRY)};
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
