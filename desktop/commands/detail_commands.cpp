// get_message, get_thread, load_remote_images, get_raw_message and export_message:
// the full content of messages for the reader, and a message's source or page
// written to a file the user chose.
#include "commands/file_choice.h"
#include "commands/handlers.h"
#include "engine/api/messages.h"
#include "text/encoding.h"

namespace orvanta::commands::handlers {

namespace engine = mail_core::engine;
using mail_core::runtime::awaitable;

awaitable<Result<mail_core::model::MessageDetail>> get_message(CommandCall& call,
                                                               Arguments<args::MessageId> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await engine::get_message(state.engine, std::move(a.message_id));
}

awaitable<Result<std::vector<mail_core::model::MessageDetail>>> get_thread(
    CommandCall& call, Arguments<args::ThreadId> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await engine::get_thread(state.engine, std::move(a.thread_id));
}

awaitable<Result<std::string>> load_remote_images(CommandCall& call,
                                                  Arguments<args::MessageId> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await engine::load_remote_images(state.engine, std::move(a.message_id));
}

awaitable<Result<std::string>> get_raw_message(CommandCall& call, Arguments<args::MessageId> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    CO_TRY(auto raw, co_await engine::fetch_raw_message(state.engine, a.message_id));
    co_return mail_core::text::base64_encode(raw);
}

awaitable<Result<Null>> export_message(CommandCall& call, Arguments<args::ExportMessage> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());

    if (a.format != "eml" && a.format != "html")
        co_return fail(mail_core::ErrorKind::other, std::string("不支持的导出格式"));
    // The page names the file, but only a path the user picked in the native save
    // dialog is written: a page that is made to ask for another path writes nothing.
    if (!call.platform().take_save_choice(a.dest_path))
        co_return fail(mail_core::ErrorKind::other, std::string(kSaveChoiceOnlyText));
    const auto kind = a.format == "eml" ? engine::ExportFormat::eml : engine::ExportFormat::html;
    CO_TRY_VOID(co_await engine::export_message(state.engine, std::move(a.message_id), kind,
                                                std::filesystem::path(a.dest_path)));
    co_return Null{};
}

}  // namespace orvanta::commands::handlers
