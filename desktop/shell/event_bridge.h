// The desktop program's EventSink: every engine event becomes one interface event
// for the main window, and new mail also becomes native notifications.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/api/events.h"
#include "result.h"
#include "shell/menu_state.h"
#include "shell/notify.h"

namespace orvanta::shell {

class EventBridge final : public mail_core::engine::EventSink {
  public:
    // Hands an event (name, payload as JSON text) to the main window; fails when it
    // cannot be delivered. Any thread: it does its own hop to the main thread.
    using Emit = std::function<mail_core::Result<void>(std::string_view event,
                                                       const std::string& payload_json)>;
    using Deliver = std::function<void(const NativeNotification&)>;
    // The name of the channel notifications go by, for the log line. Any thread.
    using Channel = std::function<std::string_view()>;

    // `deliver` posts one notification (none: notifications are built and logged);
    // `channel` names its channel (none: the plugin channel).
    EventBridge(const MenuState& menu, Emit emit, Deliver deliver = {}, Channel channel = {})
        : menu_(menu),
          emit_(std::move(emit)),
          deliver_(std::move(deliver)),
          channel_(std::move(channel)) {}

    // forward_engine_event: keeps no state between calls and may run on several
    // threads at once. A payload that cannot be written or an event that cannot be
    // delivered is reported as "事件发送失败：{}" on standard error only.
    void emit(mail_core::engine::EngineEvent event) override;

  private:
    const MenuState& menu_;
    Emit emit_;
    Deliver deliver_;
    Channel channel_;
};

}  // namespace orvanta::shell
