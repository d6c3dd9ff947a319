// Bench control that writes a data set straight into the engine's store, so that a
// browser test starts from known accounts, folders, messages and settings.
#pragma once

#include "engine/core/engine.h"
#include "model/json.h"
#include "result.h"

namespace orvanta::web_host {

// `request` keys, all optional:
// - "settings": a Settings object, saved as the stored settings;
// - "settingsRow": a text written as the raw stored settings row (an undecodable
//   one makes get_settings fail as a damaged database would);
// - "accounts": [{id, email, displayName, enabled}];
// - "folders": [{accountId, path, role}] (the id is "<accountId>:<path>");
// - "messages": [{accountId, folderPath, uid, subject, from, date, seen}];
// - "announce": true to report every touched folder through the engine's event
//   sink as a Changed event, as a sync round does.
mail_core::Result<void> seed_store(mail_core::engine::Engine& engine,
                                   const mail_core::model::json::Json& request);

}  // namespace orvanta::web_host
