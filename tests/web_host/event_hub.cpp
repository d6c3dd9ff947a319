#include "web_host/event_hub.h"

#include <type_traits>

namespace orvanta::web_host {

namespace json = mail_core::model::json;
using mail_core::engine::EngineEvent;
using mail_core::engine::OAuthStage;

namespace {

std::string_view stage_name(OAuthStage stage) {
    switch (stage) {
        case OAuthStage::waiting:
            return "waiting";
        case OAuthStage::exchanging:
            return "exchanging";
        case OAuthStage::done:
            return "done";
        case OAuthStage::failed:
            return "failed";
    }
    return "failed";
}

}  // namespace

UiEvent ui_event(const EngineEvent& event) {
    return std::visit(
        [](const auto& e) -> UiEvent {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, EngineEvent::Accounts>) {
                return {"mail://accounts", json::to_json(e.accounts)};
            } else if constexpr (std::is_same_v<T, EngineEvent::Changed>) {
                return {"mail://changed",
                        Json{{"accountId", e.account_id}, {"folderIds", e.folder_ids}}};
            } else if constexpr (std::is_same_v<T, EngineEvent::Outbox>) {
                return {"mail://outbox", json::to_json(e.item)};
            } else if constexpr (std::is_same_v<T, EngineEvent::NewMail>) {
                return {"mail://new-mail", Json{{"accountId", e.account_id},
                                                {"count", e.count},
                                                {"latest", json::to_json(e.latest)}}};
            } else if constexpr (std::is_same_v<T, EngineEvent::OpFailed>) {
                return {"mail://op-failed", Json{{"message", e.message}}};
            } else if constexpr (std::is_same_v<T, EngineEvent::Blocked>) {
                return {"mail://blocked", Json{{"count", e.count}}};
            } else {
                Json payload{{"provider", "gmail"}, {"stage", stage_name(e.stage)}};
                if (e.message) payload["message"] = *e.message;
                return {"mail://oauth", std::move(payload)};
            }
        },
        event.value);
}

std::string sse_message(const UiEvent& event) {
    auto data = json::dump(event.payload);
    return "event: " + event.name + "\ndata: " + (data ? *data : "null") + "\n\n";
}

void EventHub::emit(EngineEvent event) {
    send(ui_event(event));
}

void EventHub::send(const UiEvent& event) {
    auto message = sse_message(event);
    std::lock_guard lock(mutex_);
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
