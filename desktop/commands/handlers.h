// The commands' handlers, declared from the command tables (command_table.h for
// how each runs, command_types.h for its arguments and answer). Each reads its
// state and then its argument record from the call, and returns its typed answer
// or the text it is rejected with; the dispatcher writes the answer as JSON.
#pragma once

#include "commands/call.h"
#include "commands/command_table.h"
#include "commands/command_types.h"

namespace orvanta::commands {

using SyncHandler = Result<Json> (*)(CommandCall&);
using AsyncHandler = mail_core::runtime::awaitable<Result<Json>> (*)(CommandCall&);

// The log target of the command layer.
inline constexpr std::string_view kLogTarget = "orvanta_lib::commands";

// A command's argument record, read when the handler asks for it (after it has
// found its state, whose rejection comes first).
template <class A>
class Arguments {
  public:
    explicit Arguments(CommandCall& call) : call_(&call) {}
    Result<A> read() const { return call_->args<A>(); }

  private:
    CommandCall* call_;
};

// The answer of each kind of command.
template <Runs runs, class R>
struct AnswerOf;
template <class R>
struct AnswerOf<Runs::sync, R> {
    using type = Result<R>;
};
template <class R>
struct AnswerOf<Runs::async, R> {
    using type = mail_core::runtime::awaitable<Result<R>>;
};

// The function type of a handler: a command without keyed arguments gets none.
template <Runs runs, class A, class R>
struct HandlerOf {
    using type = typename AnswerOf<runs, R>::type(CommandCall&, Arguments<A>);
};
template <Runs runs, class R>
struct HandlerOf<runs, NoArgs, R> {
    using type = typename AnswerOf<runs, R>::type(CommandCall&);
};
template <Runs runs, class R>
struct HandlerOf<runs, RawUpload, R> {
    using type = typename AnswerOf<runs, R>::type(CommandCall&);
};
template <Runs runs, class A, class R>
using HandlerFn = typename HandlerOf<runs, A, R>::type;

namespace handlers {

// One handler per row, named after its command. A definition whose kind (sync or
// async), arguments or answer differ from its rows' does not compile or, for
// other arguments, does not link; neither does a row without a definition.
#define ORVANTA_DECLARE_HANDLER(name, arguments, answer) \
    HandlerFn<runs_of(#name), arguments, answer> name;
ORVANTA_COMMAND_TYPES(ORVANTA_DECLARE_HANDLER)
#undef ORVANTA_DECLARE_HANDLER

}  // namespace handlers
}  // namespace orvanta::commands
