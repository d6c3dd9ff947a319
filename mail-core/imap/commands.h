// The command wrappers of an open ImapSession: select, flags, moves, expunge with
// its safety guard, create, subscribe, append, one slice of IDLE, logout. They
// never retry and never close the connection on a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imap/session.h"

namespace mail_core::imap {

struct MailboxStatus {
    std::uint32_t uidvalidity = 0;
    std::uint32_t uidnext = 1;
    std::uint32_t exists = 0;
    bool operator==(const MailboxStatus&) const = default;
};

// UIDs per command of a bulk change, so no command exceeds a server's length limit.
inline constexpr std::size_t kUidChunk = 500;

inline constexpr std::string_view kExpungeUnsafeText =
    "服务器不支持 UIDPLUS，且该文件夹里还有其他待清理的邮件；为避免误删，本次未彻底删除";

runtime::awaitable<Result<MailboxStatus>> select_mailbox(ImapSession& session, std::string mailbox);

// UID STORE +FLAGS.SILENT / -FLAGS.SILENT with `flags` (e.g. "\\Seen"), in chunks of 500 UIDs.
runtime::awaitable<Result<void>> uid_store_flags(ImapSession& session,
                                                 std::vector<std::uint32_t> uids, std::string flags,
                                                 bool add);

// UID MOVE in chunks of 500, or UID COPY + \Deleted + expunge without MOVE.
// The UIDs the server moved, in the order given: where its answers carry
// COPYUID (RFC 4315), the UIDs it names, so a UID that no longer exists is left
// out; without COPYUID, none of a chunk for which the server expunged nothing
// (Dovecot's "No messages found"), else the whole chunk.
runtime::awaitable<Result<std::vector<std::uint32_t>>> uid_move_messages(
    ImapSession& session, std::vector<std::uint32_t> uids, std::string target);

// UID EXPUNGE in chunks of 500, or a guarded EXPUNGE without UIDPLUS.
runtime::awaitable<Result<void>> uid_expunge(ImapSession& session, std::vector<std::uint32_t> uids);

// Without UIDPLUS: refuses when messages other than `uids` carry \Deleted.
runtime::awaitable<Result<void>> check_expunge_safe(ImapSession& session,
                                                    std::vector<std::uint32_t> uids);

runtime::awaitable<Result<void>> create_mailbox(ImapSession& session, std::string mailbox);
runtime::awaitable<Result<void>> subscribe_mailbox(ImapSession& session, std::string mailbox);

// APPEND with a synchronising literal; `flags` such as "(\\Seen)" or "\\Seen".
runtime::awaitable<Result<void>> append_message(ImapSession& session, std::string mailbox,
                                                std::optional<std::string> flags,
                                                std::string message);

// One slice of IDLE: the printed form of the first response the server pushed,
// or nothing when the slice passed without one. Returns when the slice is over
// even if the server keeps sending keep-alive lines. A failure while starting or
// ending IDLE loses the protocol session.
runtime::awaitable<Result<std::optional<std::string>>> idle_wait(ImapSession& session,
                                                                 Duration slice);

// LOGOUT within its limit, outcome ignored; the connection is closed in any case.
runtime::awaitable<void> imap_logout(ImapSession session);

// UID SEARCH with a criterion built by the caller (atoms only: "UID 5:*", "ALL").
runtime::awaitable<Result<std::vector<std::uint32_t>>> uid_search(ImapSession& session,
                                                                  std::string criterion);

}  // namespace mail_core::imap
