// get_message, get_thread, load_remote_images, get_raw_message and export_message:
// the full content of messages for the reader, and a message's source or page
// written to a file the user chose.
#include "commands/file_choice.h"
#include "commands/handlers.h"
#include "engine/api/messages.h"
#include "text/encoding.h"

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
namespace engine = mail_core::engine;
using mail_core::runtime::awaitable;

awaitable<Result<Json>> get_message(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto id, call.arg<std::string>("messageId"));
    CO_TRY(auto detail, co_await engine::get_message(state.engine, std::move(id)));
    co_return json::to_json(detail);
}

awaitable<Result<Json>> get_thread(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto thread_id, call.arg<std::string>("threadId"));
    CO_TRY(auto details, co_await engine::get_thread(state.engine, std::move(thread_id)));
    co_return json::to_json(details);
}

awaitable<Result<Json>> load_remote_images(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto id, call.arg<std::string>("messageId"));
    CO_TRY(auto html, co_await engine::load_remote_images(state.engine, std::move(id)));
    co_return Json(std::move(html));
}

awaitable<Result<Json>> get_raw_message(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto id, call.arg<std::string>("messageId"));
    CO_TRY(auto raw, co_await engine::fetch_raw_message(state.engine, id));
    co_return Json(mail_core::text::base64_encode(raw));
}

awaitable<Result<Json>> export_message(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto id, call.arg<std::string>("messageId"));
    CO_TRY(auto format, call.arg<std::string>("format"));
    CO_TRY(auto dest, call.arg<std::string>("destPath"));

    if (format != "eml" && format != "html")
        co_return fail(mail_core::ErrorKind::other, std::string("不支持的导出格式"));
    // The page names the file, but only a path the user picked in the native save
    // dialog is written: a page that is made to ask for another path writes nothing.
    if (!call.platform().take_save_choice(dest))
        co_return fail(mail_core::ErrorKind::other, std::string(kSaveChoiceOnlyText));
    const auto kind = format == "eml" ? engine::ExportFormat::eml : engine::ExportFormat::html;
    CO_TRY_VOID(co_await engine::export_message(state.engine, std::move(id), kind,
                                                std::filesystem::path(dest)));
    co_return Json(nullptr);
}

}  // namespace orvanta::commands::handlers
