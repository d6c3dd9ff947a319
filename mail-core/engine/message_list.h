// The message list of a mailbox view: one page of stored messages, or for the
// Drafts mailbox the local drafts shown as messages.
#pragma once

#include <memory>

#include "model/message.h"
#include "result.h"
#include "runtime/runtime.h"
#include "search/mailbox.h"

namespace mail_core::engine {

class Engine;

// One page of the view `query` selects, pinned first, then newest. The Drafts
// mailbox (by role, or a folder with that role) lists the local drafts instead,
// matched by a plain lower-case substring of subject, recipients and snippet.
// Errors: "本地数据库错误：{}"; "账号不存在" for a draft whose account is gone.
runtime::awaitable<Result<model::MessagePage>> list_messages(std::shared_ptr<Engine> engine,
                                                             search::ListQuery query);

}  // namespace mail_core::engine
