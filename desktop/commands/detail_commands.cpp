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
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto id = call.arg<std::string>("messageId");
    if (!id) co_return fail(id.error());
    auto detail = co_await engine::get_message(state->engine, std::move(*id));
    if (!detail) co_return fail(detail.error());
    co_return json::to_json(*detail);
}

awaitable<Result<Json>> get_thread(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto thread_id = call.arg<std::string>("threadId");
    if (!thread_id) co_return fail(thread_id.error());
    auto details = co_await engine::get_thread(state->engine, std::move(*thread_id));
    if (!details) co_return fail(details.error());
    co_return json::to_json(*details);
}

awaitable<Result<Json>> load_remote_images(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto id = call.arg<std::string>("messageId");
    if (!id) co_return fail(id.error());
    auto html = co_await engine::load_remote_images(state->engine, std::move(*id));
    if (!html) co_return fail(html.error());
    co_return Json(std::move(*html));
}

awaitable<Result<Json>> get_raw_message(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto id = call.arg<std::string>("messageId");
    if (!id) co_return fail(id.error());
    auto raw = co_await engine::fetch_raw_message(state->engine, *id);
    if (!raw) co_return fail(raw.error());
    co_return Json(mail_core::text::base64_encode(*raw));
}

awaitable<Result<Json>> export_message(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto id = call.arg<std::string>("messageId");
    if (!id) co_return fail(id.error());
    auto format = call.arg<std::string>("format");
    if (!format) co_return fail(format.error());
    auto dest = call.arg<std::string>("destPath");
    if (!dest) co_return fail(dest.error());

    if (*format != "eml" && *format != "html")
        co_return fail(mail_core::ErrorKind::other, std::string("不支持的导出格式"));
    // The page names the file, but only a path the user picked in the native save
    // dialog is written: a page that is made to ask for another path writes nothing.
    if (!call.platform().take_save_choice(*dest))
        co_return fail(mail_core::ErrorKind::other, std::string(kSaveChoiceOnlyText));
    const auto kind = *format == "eml" ? engine::ExportFormat::eml : engine::ExportFormat::html;
    auto written = co_await engine::export_message(state->engine, std::move(*id), kind,
                                                   std::filesystem::path(*dest));
    if (!written) co_return fail(written.error());
    co_return Json(nullptr);
}

}  // namespace orvanta::commands::handlers
