#include "shell/event_bridge.h"

#include <cstdio>

#include "runtime/log.h"
#include "shell/ui_event.h"

namespace orvanta::shell {

namespace {

void report_failure(std::string_view cause) {
    std::string line = "事件发送失败：" + std::string(cause) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void EventBridge::emit(mail_core::engine::EngineEvent event) {
    if (const auto* mail = std::get_if<mail_core::engine::EngineEvent::NewMail>(&event.value)) {
        auto notifications = new_mail_notifications(*mail, native_language(menu_));
        mail_core::log::logger("orvanta_lib::notify")
            ->info("新邮件通知：账号 {} 本轮新增 {} 封，发出 {} 条通知（通道：{}）",
                   mail->account_id, mail->count, notifications.size(),
                   channel_ ? channel_() : kPluginChannel);
        if (deliver_)
            for (const auto& n : notifications) deliver_(n);
    }
    auto ui = ui_event(event);
    auto payload = mail_core::model::json::dump(ui.payload);
    if (!payload) return report_failure(payload.error().text);
    if (auto sent = emit_(ui.name, *payload); !sent) report_failure(sent.error().text);
}

}  // namespace orvanta::shell
