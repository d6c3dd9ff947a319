// The server side of a remote job. Grouping by account and folder is kept in
// ordered maps so accounts and folders run in ascending id order.
#include "engine/core/remote_run.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>

#include "engine/core/blocking.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/log.h"
#include "engine/core/wakeups.h"
#include "engine/drafts/local_drafts.h"
#include "engine/organising/server_folders.h"
#include "imap/commands.h"
#include "imap/fetch.h"
#include "imap/mailboxes.h"
#include "store/folders.h"

namespace mail_core::engine {

namespace {

using Messages = std::vector<const model::StoredMessage*>;

// One message of a folder and the server UID it goes by in this run.
struct Target {
    const model::StoredMessage* message;
    std::vector<std::uint32_t> uids;
};

std::vector<std::uint32_t> all_uids(std::span<const Target> targets) {
    std::vector<std::uint32_t> out;
    for (const auto& t : targets) out.insert(out.end(), t.uids.begin(), t.uids.end());
    return out;
}

void add_ids(std::set<std::string>& set, std::span<const Target> targets) {
    for (const auto& t : targets) set.insert(t.message->summary.id);
}

// The destination of a move: a path as given, or the account's first folder
// with the role, else the role's fallback folder among the account's own
// folders, created and subscribed (a refused CREATE fails the move).
runtime::awaitable<Result<std::string>> move_destination(Engine& engine, imap::ImapSession& session,
                                                         const std::string& account_id,
                                                         const MoveTarget& target) {
    if (const auto* path = std::get_if<MoveTarget::Path>(&target.value)) co_return path->path;
    const auto role = std::get<MoveTarget::Role>(target.value).role;
    CO_TRY(auto folders,
           co_await run_store_call([&] { return store::load_folders(*engine.store, account_id); }));
    for (const auto& f : folders) {
        if (f.role == role) co_return f.path;
    }
    co_return co_await ensure_default_folder(session, model::role_fallback_name(role));
}

// The messages of a folder whose UIDVALIDITY changed that could not be found
// again: without Message-ID, or whose Message-ID no message (or more than one)
// of the folder carries now. None of them is touched; the job fails for them,
// so that their stored state is put back.
struct Unlocated {
    std::size_t without_id = 0;
    std::vector<const model::StoredMessage*> not_found;
    std::vector<const model::StoredMessage*> ambiguous;
    bool empty() const { return without_id == 0 && not_found.empty() && ambiguous.empty(); }
};

// Finds the messages of a folder whose UIDVALIDITY changed by Message-ID. A
// Message-ID that more than one message of the folder carries does not tell
// which copy the user chose: none of them is touched.
runtime::awaitable<Result<std::vector<Target>>> find_by_message_id(imap::ImapSession& session,
                                                                   const Messages& messages,
                                                                   Unlocated& unlocated) {
    std::vector<Target> targets;
    for (const auto* m : messages) {
        const auto& header = m->extra.message_id_header;
        if (!header || header->empty()) {
            ++unlocated.without_id;
            continue;
        }
        std::vector<std::string> one{*header};
        CO_TRY(auto found, co_await imap::search_by_message_ids(session, std::move(one)));
        if (found.empty()) {
            unlocated.not_found.push_back(m);
            continue;
        }
        if (found.size() > 1) {
            engine_log()->warn("{} 封邮件带有同一个 Message-ID {}，无法确定是哪一封，未做改动",
                               found.size(), *header);
            unlocated.ambiguous.push_back(m);
            continue;
        }
        targets.push_back({m, {found.begin(), found.end()}});
    }
    co_return targets;
}

// "「主题」、「主题」": the subjects of the first three messages, then "等".
std::string subjects_of(const std::vector<const model::StoredMessage*>& messages) {
    constexpr std::size_t kNamed = 3;
    std::string out;
    for (std::size_t i = 0; i < messages.size() && i < kNamed; ++i) {
        if (i > 0) out += "、";
        const auto& subject = messages[i]->summary.subject;
        out += "「" + (subject.empty() ? std::string("无主题") : subject) + "」";
    }
    if (messages.size() > kNamed) out += " 等";
    return out;
}

// The failure of a folder rebuilt on the server, naming what was not found.
std::string unlocated_text(const std::string& path, const Unlocated& unlocated) {
    std::vector<std::string> parts;
    if (unlocated.without_id > 0)
        parts.push_back(fmt::format("{} 封没有 Message-ID 的邮件无法定位", unlocated.without_id));
    if (!unlocated.not_found.empty())
        parts.push_back(fmt::format("{} 封邮件在服务器上找不到：{}", unlocated.not_found.size(),
                                    subjects_of(unlocated.not_found)));
    if (!unlocated.ambiguous.empty())
        parts.push_back(
            fmt::format("{} 封邮件在服务器上有多封相同 Message-ID 的副本，无法确定是哪一封：{}",
                        unlocated.ambiguous.size(), subjects_of(unlocated.ambiguous)));
    return fmt::format("文件夹 {} 在服务器上已重建，{}，未做改动", imap::decode_mailbox_utf7(path),
                       fmt::join(parts, "；"));
}

// Moves `targets` in chunks; a chunk the server refuses because its messages
// are gone goes again message by message. A message the server did not move (it reports it gone,
// or its COPYUID leaves it out) is skipped: it is no longer in the folder.
runtime::awaitable<Result<void>> move_targets(imap::ImapSession& session,
                                              std::span<const Target> targets,
                                              const std::string& destination,
                                              RemoteOutcome& outcome) {
    auto sort_out = [&](std::span<const Target> some, const std::vector<std::uint32_t>& moved) {
        const std::set<std::uint32_t> done(moved.begin(), moved.end());
        for (const auto& t : some) {
            const bool all =
                std::ranges::all_of(t.uids, [&](auto uid) { return done.contains(uid); });
            (all ? outcome.applied : outcome.skipped).insert(t.message->summary.id);
        }
    };
    for (std::size_t at = 0; at < targets.size(); at += kMoveChunk) {
        auto chunk = targets.subspan(at, std::min(kMoveChunk, targets.size() - at));
        auto moved = co_await imap::uid_move_messages(session, all_uids(chunk), destination);
        if (moved) {
            sort_out(chunk, *moved);
            continue;
        }
        if (moved.error().kind != ErrorKind::messages_gone) co_return fail(moved.error());
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            auto one = co_await imap::uid_move_messages(session, chunk[i].uids, destination);
            if (one) {
                sort_out(chunk.subspan(i, 1), *one);
            } else if (one.error().kind == ErrorKind::messages_gone) {
                outcome.skipped.insert(chunk[i].message->summary.id);
            } else {
                co_return fail(one.error());
            }
        }
    }
    co_return Result<void>{};
}

runtime::awaitable<Result<void>> run_folder(Engine& engine, imap::ImapSession& session,
                                            const std::string& account_id,
                                            const std::string& folder_id, const Messages& all,
                                            const RemoteJob::Run& job, RemoteOutcome& outcome) {
    Messages messages;
    for (const auto* m : all) {
        if (m->uid >= model::kPlaceholderUidBase) {
            outcome.skipped.insert(m->summary.id);
        } else {
            messages.push_back(m);
        }
    }
    if (messages.empty()) co_return Result<void>{};

    CO_TRY(auto stored,
           co_await run_store_call([&] { return store::load_folder(*engine.store, folder_id); }));
    // A folder removed locally while the job waited: its path is the one in the
    // job's own folder id, never another mailbox's.
    const std::string path =
        stored ? stored->folder.path : model::folder_path_of_id(account_id, folder_id);
    std::uint32_t expected = 0;
    if (auto it = job.uidvalidity.find(folder_id); it != job.uidvalidity.end()) {
        expected = it->second;
    } else if (stored) {
        expected = stored->uidvalidity.value_or(0);
    }

    CO_TRY(auto status, co_await imap::select_mailbox(session, path));

    std::vector<Target> targets;
    Unlocated unlocated;
    if (expected != 0 && expected == status.uidvalidity) {
        for (const auto* m : messages) targets.push_back({m, {m->uid}});
    } else {
        engine_log()->warn("文件夹 {} 的 UIDVALIDITY 已变（{} → {}），按 Message-ID 重新定位邮件",
                           path, expected, status.uidvalidity);
        CO_TRY(auto found, co_await find_by_message_id(session, messages, unlocated));
        targets = std::move(found);
    }

    if (!targets.empty()) {
        if (const auto* flag = std::get_if<RemoteOp::Flag>(&job.op.value)) {
            CO_TRY_VOID(
                co_await imap::uid_store_flags(session, all_uids(targets), flag->flag, flag->add));
            add_ids(outcome.applied, targets);
        } else if (std::holds_alternative<RemoteOp::Expunge>(job.op.value)) {
            auto uids = all_uids(targets);
            CO_TRY_VOID(co_await imap::uid_store_flags(session, uids, "\\Deleted", true));
            CO_TRY_VOID(co_await imap::uid_expunge(session, uids));
            add_ids(outcome.applied, targets);
        } else {
            const auto& move = std::get<RemoteOp::Move>(job.op.value);
            CO_TRY(auto destination,
                   co_await move_destination(engine, session, account_id, move.target));
            if (destination == path) {
                add_ids(outcome.applied, targets);
            } else {
                CO_TRY_VOID(co_await move_targets(session, targets, destination, outcome));
            }
        }
    }
    if (!unlocated.empty()) co_return fail(ErrorKind::other, unlocated_text(path, unlocated));
    co_return Result<void>{};
}

}  // namespace

runtime::awaitable<RemoteOutcome> run_remote_job(std::shared_ptr<Engine> engine,
                                                 const RemoteJob::Run& job) {
    RemoteOutcome outcome;
    std::map<std::string, std::map<std::string, Messages>> groups;
    for (const auto& m : job.messages) {
        groups[m.summary.account_id][m.summary.folder_id].push_back(&m);
    }
    auto note = [&](const Error& error) {
        if (!outcome.error) outcome.error = error;
    };
    for (const auto& [account_id, folders] : groups) {
        auto account = co_await run_store_call(
            [&] { return store::load_account(*engine->store, account_id); });
        if (!account) {
            note(account.error());
            continue;
        }
        if (!*account) {
            note(not_found(kAccountMissingText));
            continue;
        }
        auto session = co_await open_account_session(engine, **account);
        if (!session) {
            note(session.error());
            continue;
        }
        std::optional<Error> failed;
        for (const auto& [folder_id, messages] : folders) {
            auto r = co_await run_folder(*engine, *session, account_id, folder_id, messages, job,
                                         outcome);
            if (!r) {
                failed = r.error();
                break;
            }
        }
        co_await imap::imap_logout(std::move(*session));
        request_sync_now(*engine, account_id);
        if (failed) note(*failed);
    }
    co_return outcome;
}

}  // namespace mail_core::engine
