/*
 * Formats an event once as SSE text and hands it to the current subscribers; the mutex guards the
 * subscriber map and the id counter.
 */
#include "web_host/event_hub.h"

namespace orvanta::web_host {

namespace json = mail_core::model::json;
using mail_core::engine::EngineEvent;

std::string sse_message(const UiEvent& event) {
    auto data = json::dump(event.payload);
    // A payload that cannot be dumped is sent as "null", so the event name still arrives.
    return "event: " + event.name + "\ndata: " + (data ? *data : "null") + "\n\n";
}

void EventHub::emit(EngineEvent event) {
    send(ui_event(event));
}

void EventHub::send(const UiEvent& event) {
    auto message = sse_message(event);
    std::lock_guard lock(mutex_);
    // Callbacks run under the lock, which keeps the order but means a subscriber must not call the
    // hub.
    for (auto& [id, subscriber] : subscribers_) subscriber(message);
}

int EventHub::subscribe(Subscriber subscriber) {
    std::lock_guard lock(mutex_);
    subscribers_.emplace(++next_id_, std::move(subscriber));
    return next_id_;
}

void EventHub::unsubscribe(int id) {
    std::lock_guard lock(mutex_);
    subscribers_.erase(id);
}

}  // namespace orvanta::web_host
