// open_attachment, save_attachment and save_pasted_file: files moved between the
// mail store and the user's disk (engine/messages/attachment_files.h does the work).
#include "commands/file_choice.h"
#include "commands/handlers.h"
#include "credentials/oauth.h"
#include "engine/api/messages.h"
#include "text/files.h"
#include "text/utf8.h"

namespace orvanta::commands {

namespace fs = std::filesystem;
namespace engine = mail_core::engine;

namespace {

using mail_core::runtime::awaitable;

// The name the page gives a pasted file in its "x-filename" header, read as the
// query "n={value}": "file" when the header is missing or not printable ASCII.
std::string pasted_file_name(const Invocation& invocation) {
    auto it = invocation.headers.find("x-filename");
    if (it == invocation.headers.end()) return "file";
    const std::string& value = it->second;
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return "file";
    }
    // The value of the first pair, so an unencoded "&" ends the name.
    auto pairs = mail_core::credentials::form_urldecode("n=" + value);
    if (pairs.empty()) return "";
    return mail_core::text::utf8_lossy(pairs.front().second);
}

}  // namespace

namespace handlers {

awaitable<Result<Null>> open_attachment(CommandCall& call, Arguments<args::Attachment> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    CO_TRY(auto copied, co_await engine::copy_attachment_to_open(
                            state.engine, std::move(a.message_id), std::move(a.attachment_id)));
    CO_TRY_VOID(call.platform().open_file(copied));
    co_return Null{};
}

awaitable<Result<Null>> save_attachment(CommandCall& call, Arguments<args::SaveAttachment> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    // The page names the file, but only a path the user picked in the native save
    // dialog is written.
    const fs::path target(a.dest_path);
    if (!call.platform().take_save_choice(target))
        co_return fail(mail_core::ErrorKind::other, std::string(kSaveChoiceOnlyText));
    CO_TRY_VOID(co_await engine::save_attachment_as(state.engine, std::move(a.message_id),
                                                    std::move(a.attachment_id), target));
    co_return Null{};
}

Result<std::string> save_pasted_file(CommandCall& call) {
    const auto* body = std::get_if<RawBody>(&call.invocation().body);
    if (!body) return fail(mail_core::ErrorKind::other, std::string("粘贴的文件内容无效"));
    auto state = TRY(call.state());
    auto path = TRY(
        engine::save_pasted_file(*state.engine, pasted_file_name(call.invocation()), body->bytes));
    return mail_core::text::path_text(path);
}

}  // namespace handlers
}  // namespace orvanta::commands
