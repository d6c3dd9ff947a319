// The engine's events as the interface receives them (name and JSON payload), and
// the hub that hands each one to every open Server-Sent Events stream of the bench.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "engine/core/events.h"
#include "model/json.h"
#include "shell/ui_event.h"

namespace orvanta::web_host {

using Json = mail_core::model::json::Json;

// The desktop program's mapping of engine events to interface events, so that the
// bench delivers exactly what the window does.
using shell::ui_event;
using shell::UiEvent;

// One SSE message: "event: NAME\ndata: PAYLOAD\n\n" (the payload is one JSON line).
std::string sse_message(const UiEvent& event);

// The engine's sink on the bench: emit may run on any thread; every subscriber's
// callback receives the SSE text of each event in emit order.
class EventHub : public mail_core::engine::EventSink {
  public:
    using Subscriber = std::function<void(const std::string& message)>;

    void emit(mail_core::engine::EngineEvent event) override;
    // Sends an interface event that has no engine form (menu://…, update://check).
    void send(const UiEvent& event);

    int subscribe(Subscriber subscriber);
    void unsubscribe(int id);

  private:
    std::mutex mutex_;
    int next_id_ = 0;
    std::map<int, Subscriber> subscribers_;
};

}  // namespace orvanta::web_host
