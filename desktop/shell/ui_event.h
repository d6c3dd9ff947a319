// The engine's events as the web interface receives them: one interface event
// (name and JSON payload) per EngineEvent. The desktop window and the browser test
// bench both deliver exactly these.
#pragma once

#include <string>

#include "engine/api/events.h"
#include "model/json.h"

namespace orvanta::shell {

using Json = mail_core::model::json::Json;

struct UiEvent {
    std::string name;
    Json payload;
};

// Accounts -> mail://accounts, Changed -> mail://changed, Outbox -> mail://outbox,
// NewMail -> mail://new-mail, OpFailed -> mail://op-failed, Blocked ->
// mail://blocked, OAuth -> mail://oauth; payload keys in the order the interface
// documents them.
UiEvent ui_event(const mail_core::engine::EngineEvent& event);

// "waiting", "exchanging", "done" or "failed".
std::string_view oauth_stage_name(mail_core::engine::OAuthStage stage);

}  // namespace orvanta::shell
