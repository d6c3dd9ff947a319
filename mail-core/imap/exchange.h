// The common frame of every command wrapper: the closed-session test, the time
// limits for sending and for the whole answer, and the error texts.
#pragma once

#include <span>
#include <vector>

#include "imap/session.h"

namespace mail_core::imap {

// Sends `command` within `send_limit`, then reads its whole answer within
// `answer_limit` (one deadline for all responses). Untagged responses go to
// `on_untagged`. Errors: "IMAP 连接已关闭", the time-out text, "IMAP 错误：{}".
runtime::awaitable<Result<Response>> exchange(ImapSession& session, const Command& command,
                                              Duration send_limit, Duration answer_limit,
                                              const UntaggedHandler& on_untagged = {});

// The whole exchange of `command` within one limit.
runtime::awaitable<Result<Response>> exchange_within(ImapSession& session, const Command& command,
                                                     Duration limit,
                                                     const UntaggedHandler& on_untagged = {});

// The UIDs of a SEARCH answer.
void collect_search_uids(const Response& r, std::vector<std::uint32_t>& out);

// "7,3,7": the UIDs in the given order, decimal, joined with ",".
std::string uid_set(std::span<const std::uint32_t> uids);

}  // namespace mail_core::imap
