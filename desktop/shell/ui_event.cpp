/*
 * Translates an engine event by visiting its variant: the type of the alternative picks the event
 * name and the shape of the payload. Model objects are converted by json::to_json, while the
 * smaller payloads are written out key by key here. oauth_stage_name supplies the stage text of
 * the sign-in event. No state is kept between calls.
 */
#include "shell/ui_event.h"

#include <type_traits>

#include "commands/event_table.h"

namespace orvanta::shell {

namespace json = mail_core::model::json;
using mail_core::engine::EngineEvent;
using mail_core::engine::OAuthStage;

std::string_view oauth_stage_name(OAuthStage stage) {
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
    // Reached only by a value outside the listed stages, which then counts as failed. With no
    // default label in the switch, compilers can warn when a stage is added without a name.
    return "failed";
}

UiEvent ui_event(const EngineEvent& event) {
    return std::visit(
        [](const auto& e) -> UiEvent {
            using T = std::decay_t<decltype(e)>;
            // The tests must be if constexpr: the lambda is compiled once per alternative, and a
            // plain if would also compile branches that read members the alternative lacks.
            if constexpr (std::is_same_v<T, EngineEvent::Accounts>) {
                return {std::string(page_events::accounts), json::to_json(e.accounts)};
            } else if constexpr (std::is_same_v<T, EngineEvent::Changed>) {
                return {std::string(page_events::changed),
                        Json{{"accountId", e.account_id}, {"folderIds", e.folder_ids}}};
            } else if constexpr (std::is_same_v<T, EngineEvent::Outbox>) {
                return {std::string(page_events::outbox), json::to_json(e.item)};
            } else if constexpr (std::is_same_v<T, EngineEvent::NewMail>) {
                // The engine's `newest` is the interface's `latest`, its `latest`
                // list the interface's `items` (left out when empty).
                Json payload{{"accountId", e.account_id},
                             {"count", e.count},
                             {"latest", json::to_json(e.newest)}};
                if (!e.latest.empty()) payload["items"] = json::to_json(e.latest);
                return {std::string(page_events::new_mail), std::move(payload)};
            } else if constexpr (std::is_same_v<T, EngineEvent::OpFailed>) {
                return {std::string(page_events::op_failed), Json{{"message", e.message}}};
            } else if constexpr (std::is_same_v<T, EngineEvent::Blocked>) {
                return {std::string(page_events::blocked), Json{{"count", e.count}}};
            } else {
                // Takes whatever alternative is not named above, so a newly added one would land
                // here and compile only if it had a fitting stage and message.
                Json payload{{"provider", "gmail"}, {"stage", oauth_stage_name(e.stage)}};
                // Without a message the key is absent, not null.
                if (e.message) payload["message"] = *e.message;
                return {std::string(page_events::oauth), std::move(payload)};
            }
        },
        event.value);
}

}  // namespace orvanta::shell
