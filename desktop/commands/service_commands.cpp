// The commands that ask outside services: the release check and the icon of a
// sender's web site. Both run their blocking HTTP work on the pool of outside
// calls, so a silent server delays no other command.
#include <chrono>

#include "commands/handlers.h"
#include "commands/service_options.h"
#include "net/curl.h"
#include "net/outside_calls.h"
#include "sender_icon/sender_icon.h"
#include "update/update_check.h"

namespace orvanta::commands::handlers {

using mail_core::net::OutsideCalls;
using mail_core::runtime::awaitable;
using mail_core::runtime::run_on_call_pool;

awaitable<Result<UpdateInfo>> check_update(CommandCall& call) {
    const auto& services = call.env().services;
    const auto options = services && services->update ? *services->update
                                                      : mail_core::update::default_update_options();
    co_return co_await run_on_call_pool<OutsideCalls>(
        [&] { return mail_core::update::check_update(options); });
}

awaitable<Result<std::optional<std::string>>> get_sender_icon(CommandCall& call,
                                                              Arguments<args::SenderIcon> in) {
    CO_TRY(auto a, in.read());
    CO_TRY(auto data_dir, resolve_data_dir());
    if (auto ready = mail_core::net::curl_global_ready(); !ready)
        co_return fail(ready.error().kind, "图标请求客户端初始化失败：" + ready.error().text);
    const auto& services = call.env().services;
    const auto options =
        services && services->icons ? *services->icons : mail_core::sender_icon::IconFetchOptions{};
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    co_return co_await run_on_call_pool<OutsideCalls>([&] {
        return mail_core::sender_icon::lookup_sender_icon(
            a.domain, data_dir / "sender-icons", now > 0 ? static_cast<std::uint64_t>(now) : 0,
            options);
    });
}

}  // namespace orvanta::commands::handlers
