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

awaitable<Result<Json>> check_update(CommandCall& call) {
    const auto& services = call.env().services;
    const auto options = services && services->update ? *services->update
                                                      : mail_core::update::default_update_options();
    CO_TRY(auto info, co_await run_on_call_pool<OutsideCalls>(
                          [&] { return mail_core::update::check_update(options); }));
    Json out = Json::object();
    out["current"] = info.current;
    out["latest"] = info.latest;
    out["newer"] = info.newer;
    out["notes"] = info.notes;
    out["publishedAt"] = info.published_at;
    out["downloadUrl"] = info.download_url;
    out["pageUrl"] = info.page_url;
    co_return out;
}

awaitable<Result<Json>> get_sender_icon(CommandCall& call) {
    CO_TRY(auto domain, call.arg<std::string>("domain"));
    CO_TRY(auto data_dir, resolve_data_dir());
    if (auto ready = mail_core::net::curl_global_ready(); !ready)
        co_return fail(mail_core::ErrorKind::other,
                       "图标请求客户端初始化失败：" + ready.error().text);
    const auto& services = call.env().services;
    const auto options =
        services && services->icons ? *services->icons : mail_core::sender_icon::IconFetchOptions{};
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    auto icon = co_await run_on_call_pool<OutsideCalls>([&] {
        return mail_core::sender_icon::lookup_sender_icon(
            domain, data_dir / "sender-icons", now > 0 ? static_cast<std::uint64_t>(now) : 0,
            options);
    });
    co_return icon ? Json(*icon) : Json(nullptr);
}

}  // namespace orvanta::commands::handlers
