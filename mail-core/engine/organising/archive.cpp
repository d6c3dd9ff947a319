// The archive folder finder, archiving through the queue and its undo.
#include "engine/organising/archive.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>

#include "engine/core/blocking.h"
#include "engine/core/errors.h"
#include "engine/core/log.h"
#include "engine/core/remote_queue.h"
#include "engine/core/wakeups.h"
#include "engine/drafts/local_drafts.h"
#include "engine/organising/message_ops.h"
#include "engine/organising/server_folders.h"
#include "imap/commands.h"
#include "imap/fetch.h"
#include "model/uuid.h"
#include "search/filter.h"
#include "search/queries.h"
#include "store/folders.h"
#include "store/message_store.h"
#include "text/case.h"

namespace mail_core::engine {

namespace {

using imap::ListedMailbox;
using model::FolderRole;

// Display name stored in the local folder row. The path kept beside it is the encoded mailbox name
// that the server knows.
constexpr std::string_view kArchiveName = "归档";
// "归档", "已归档", "Archive", "orvanta归档" in modified UTF-7; the first is the
// archive role's fallback name, which the inbox rules create as well.
const std::string kFallbackName(model::role_fallback_name(FolderRole::archive));
// Tried from left to right, and the first name that can be selected wins, so the order is a
// priority. kFallbackName has to stay defined above these lists, because globals in one source
// file are initialised in order of definition.
const std::vector<std::string> kBaseProbeNames{kFallbackName, "&XfJfUmhj-", "Archive",
                                               "orvanta&X1JoYw-"};
const std::vector<std::string> kBaseCreateNames{kFallbackName, "Archive", "orvanta&X1JoYw-",
                                                "orvanta-Archive"};
// Under a parent mailbox creation tries just these two names, while probing uses the full
// kBaseProbeNames list there as well.
const std::vector<std::string> kParentCreateNames{kFallbackName, "Archive"};
// Compared with the listed display name, not the encoded path, so the Chinese entries are in plain
// text. Earlier entries beat later ones.
const std::vector<std::string_view> kPreferredNames{"已归档", "归档", "archive", "archives",
                                                    "archived"};
// Upper limit of Message-IDs in one search call, which keeps a single command from growing with
// the size of the undo.
constexpr std::size_t kSearchChunk = 50;

// An `all` mailbox counts as well, so a server that lists a selectable one satisfies the finder
// without a folder being created.
bool is_archive_like(const ListedMailbox& m) {
    return m.role == FolderRole::archive || m.role == FolderRole::all;
}

// Keeps the first occurrence and its position, so a later duplicate cannot change the order in
// which names are tried.
void add_unique(std::vector<std::string>& list, std::string name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(std::move(name));
}

// The hierarchy delimiter that names under a parent are built with: the
// personal namespace's, "/" for a server that names none.
std::string delimiter_of(const imap::PersonalNamespace& ns) {
    // The result must not be empty: parent_path strips this suffix in a loop, and since every
    // string ends with the empty string, that loop would not finish.
    return ns.delimiter.empty() ? std::string("/") : ns.delimiter;
}

// A non-selectable mailbox's path without trailing delimiters, or none when empty.
std::optional<std::string> parent_path(const ListedMailbox& m, std::string_view delimiter) {
    // With delimiter "/", "Work//" becomes "Work", while "/" shrinks to nothing and gives no
    // parent. Stripping first lets callers append exactly one delimiter.
    std::string p = m.path;
    while (p.ends_with(delimiter)) p.resize(p.size() - delimiter.size());
    if (p.empty()) return std::nullopt;
    return p;
}

// `names` among the account's own folders, then under each non-selectable
// listed parent: the names the finder probes or creates.
std::vector<std::string> candidate_names(const std::vector<ListedMailbox>& listing,
                                         const imap::PersonalNamespace& ns,
                                         const std::vector<std::string>& names,
                                         const std::vector<std::string>& parent_names,
                                         bool with_listed) {
    // Order is the priority: names in the personal namespace, then listed archive mailboxes if
    // asked for, then names under parents. A non-selectable "Work/" with delimiter "/" and the
    // parent name "Archive" adds "Work/Archive".
    std::vector<std::string> out;
    for (const auto& n : names) add_unique(out, imap::personal_path(ns, n));
    // When the finder gets as far as probing, a selectable archive-like mailbox would already have
    // been picked. What this adds then are the ones listed as non-selectable, which SELECT may
    // still accept.
    if (with_listed) {
        for (const auto& m : listing) {
            if (is_archive_like(m)) add_unique(out, m.path);
        }
    }
    const std::string delimiter = delimiter_of(ns);
    for (const auto& m : listing) {
        // Only non-selectable mailboxes serve as parents here; a selectable one holds mail itself
        // and gets no archive name placed under it.
        if (m.selectable) continue;
        auto parent = parent_path(m, delimiter);
        if (!parent) continue;
        for (const auto& n : parent_names) add_unique(out, *parent + delimiter + n);
    }
    return out;
}

// Feeds the debug log of the listing. The return after the switch also covers `other`, so each
// path yields a text.
std::string_view role_name(FolderRole role) {
    switch (role) {
        case FolderRole::inbox:
            return "Inbox";
        case FolderRole::sent:
            return "Sent";
        case FolderRole::drafts:
            return "Drafts";
        case FolderRole::trash:
            return "Trash";
        case FolderRole::junk:
            return "Junk";
        case FolderRole::archive:
            return "Archive";
        case FolderRole::all:
            return "All";
        case FolderRole::other:
            break;
    }
    return "Other";
}

}  // namespace

std::vector<std::string> archive_probe_names(const std::vector<ListedMailbox>& listing,
                                             const imap::PersonalNamespace& ns) {
    return candidate_names(listing, ns, kBaseProbeNames, kBaseProbeNames, true);
}

std::vector<std::string> archive_create_names(const std::vector<ListedMailbox>& listing,
                                              const imap::PersonalNamespace& ns) {
    // Listed mailboxes are left out because they exist already and a CREATE for them would be
    // refused.
    return candidate_names(listing, ns, kBaseCreateNames, kParentCreateNames, false);
}

// Preference order outranks listing order: with "All Mail" listed before "Archive", both
// archive-like, the second one is returned. If no name matches, the first archive-like mailbox is
// taken. The collected pointers refer into `listing`, which stays unchanged throughout.
std::optional<std::string> pick_listed_archive_folder(const std::vector<ListedMailbox>& listing) {
    std::vector<const ListedMailbox*> collected;
    for (const auto& m : listing) {
        if (m.selectable && is_archive_like(m)) collected.push_back(&m);
    }
    for (auto preferred : kPreferredNames) {
        for (const auto* m : collected) {
            if (text::ascii_iequals(text::trim_unicode(m->name), preferred)) return m->path;
        }
    }
    if (collected.empty()) return std::nullopt;
    return collected.front()->path;
}

// Safe to repeat: a row with this path is left as it is, including its name and role, and no event
// is sent. The new row's id is derived from account and path, the same derivation archive_grouped
// uses for its destination.
Result<void> register_archive_folder(Engine& engine, const std::string& account_id,
                                     const std::string& path, const std::string& name) {
    auto existing = TRY(store::load_folder_by_path(*engine.store, account_id, path));
    if (existing) return {};
    store::StoredFolder f{model::Folder{model::folder_id_for(account_id, path), account_id, name,
                                        path, FolderRole::archive, 0, 0},
                          std::nullopt, 0};
    TRY(store::upsert_folder(*engine.store, f));
    // Sent after the row is stored, so a listener that reloads the folders on this event finds it.
    engine.sink->emit(EngineEvent{EngineEvent::Changed{account_id, {f.folder.id}}});
    return {};
}

namespace {

// The finder's steps after the listing, on an open session that the caller logs
// out of.
runtime::awaitable<Result<std::string>> find_archive_folder(
    Engine& engine, imap::ImapSession& session, const model::Account& account,
    const std::vector<model::Folder>& stored, const std::vector<ListedMailbox>& listing) {
    // The steps go from cheap to intrusive: stored paths confirmed by the listing, listed archive
    // mailboxes, stored paths the listing omits, guessed names, and finally creation. Any of them
    // may return at once, since logging out is left to ensure_archive_folder.
    auto log = engine_log();
    const auto& address = account.email;
    for (const auto& m : listing) {
        log->debug(account_line(address, "服务器文件夹 {}（{}）：{}，可选 {}", m.name, m.path,
                                role_name(m.role), m.selectable));
    }
    // Holds at most two paths: the first stored folder with the archive role, then the first with
    // the `all` role.
    std::vector<std::string> known;
    for (auto role : {FolderRole::archive, FolderRole::all}) {
        auto it = std::find_if(stored.begin(), stored.end(),
                               [&](const model::Folder& f) { return f.role == role; });
        if (it != stored.end()) add_unique(known, it->path);
    }
    auto listed = [&](const std::string& path) -> const ListedMailbox* {
        auto it = std::find_if(listing.begin(), listing.end(),
                               [&](const ListedMailbox& m) { return m.path == path; });
        return it == listing.end() ? nullptr : &*it;
    };
    // A remembered folder that the server still lists as selectable is accepted without a further
    // command.
    for (const auto& path : known) {
        if (const auto* m = listed(path); m && m->selectable) co_return path;
    }
    if (auto picked = pick_listed_archive_folder(listing)) co_return *picked;

    std::vector<std::string> stale;
    // A known path that is listed here must be non-selectable, or the loop above would have
    // returned it, so it is stale. One missing from the listing may merely be hidden, which only
    // SELECT can tell.
    for (const auto& path : known) {
        if (listed(path)) {
            stale.push_back(path);
            continue;
        }
        auto selected = co_await imap::select_mailbox(session, path);
        if (selected) co_return path;
        // A lost connection says nothing about the folder. Leaving here keeps the path from being
        // marked stale and its local row from being pruned.
        if (imap::connection_lost(session, selected.error())) co_return fail(selected.error());
        log->warn(account_line(address,
                               "本地记录的归档文件夹 {} 在服务器上已不可用（{}），重新查找", path,
                               selected.error()));
        stale.push_back(path);
    }
    if (!stale.empty()) {
        // prune_folders is given the paths to keep, so each stored folder outside `stale` has to
        // be in the list, not just the archive ones.
        std::vector<std::string> keep;
        for (const auto& f : stored) {
            if (std::find(stale.begin(), stale.end(), f.path) == stale.end())
                keep.push_back(f.path);
        }
        auto pruned = co_await run_store_call(
            [&] { return store::prune_folders(*engine.store, account.id, keep); });
        // Failed pruning is logged and the search goes on, because finding a usable folder does
        // not depend on the old row being gone.
        if (!pruned)
            log->warn(account_line(address, "清理过期的归档文件夹记录失败：{}", pruned.error()));
    }

    // Names of its own go where the server keeps the account's folders.
    CO_TRY(auto ns, co_await imap::personal_namespace(session));
    // Selecting each name directly finds mailboxes that the listing leaves out or flags as
    // non-selectable.
    for (const auto& name : archive_probe_names(listing, ns)) {
        auto selected = co_await imap::select_mailbox(session, name);
        if (selected) {
            log->info(account_line(address, "使用服务器已有文件夹 {} 归档（LIST 里不可见或不可选）",
                                   name));
            auto recorded = co_await run_store_call([&] {
                return register_archive_folder(engine, account.id, name, std::string(kArchiveName));
            });
            // A failed local record is tolerated here because the server folder is usable. In the
            // creation step below the same failure ends the call.
            if (!recorded)
                log->warn(
                    account_line(address, "记录归档文件夹 {} 失败：{}", name, recorded.error()));
            co_return name;
        }
        // A refusal just means the next name is tried, whereas without a connection the remaining
        // probes would tell nothing.
        if (imap::connection_lost(session, selected.error())) co_return fail(selected.error());
        log->debug(account_line(address, "探测 {}：{}", name, selected.error()));
    }

    // Looks for a mailbox that claims children while the listing shows none, which means the
    // server withholds them. If "Other" has the attribute and no "Other/..." or "Other." path is
    // listed, the call stops before any CREATE; with "Other/Work" listed it goes on.
    for (const auto& m : listing) {
        if (m.selectable) continue;
        // The match is exact, so attributes must arrive in lower case and without the leading
        // backslash that IMAP puts before them.
        if (std::find(m.attributes.begin(), m.attributes.end(), "haschildren") ==
                m.attributes.end() &&
            std::find(m.attributes.begin(), m.attributes.end(), "extensionhaschildren") ==
                m.attributes.end()) {
            continue;
        }
        auto parent = parent_path(m, delimiter_of(ns));
        if (!parent) continue;
        // Both common delimiters are accepted, whatever the namespace reports, so children listed
        // with either one count as shown.
        const bool shown = std::any_of(listing.begin(), listing.end(), [&](const ListedMailbox& c) {
            return c.path.starts_with(*parent + "/") || c.path.starts_with(*parent + ".");
        });
        if (!shown) {
            co_return fail(
                ErrorKind::other,
                fmt::format(
                    "归档失败：{} "
                    "的服务器不允许客户端使用自定义文件夹（「{}"
                    "」下面还有文件夹，但服务器不提供给客户端）。QQ 邮箱请在网页版 设置 → 账号 → "
                    "收取选项 "
                    "里勾选「收取我的文件夹」；如果给文件夹区域加过锁，也要先在网页版解锁，然后重"
                    "试",
                    address, m.name));
        }
    }

    // Set when a CREATE is refused because the name exists, although probing could not select it.
    // It adds the hint about a hidden folder to the final error.
    bool seen_existing = false;
    std::optional<std::string> last_error;
    for (const auto& name : archive_create_names(listing, ns)) {
        auto created = co_await imap::create_mailbox(session, name);
        // Starts as a failure only because a Result must hold something. It is overwritten once
        // CREATE succeeds, and the error line below reads it only in that case, so the empty text
        // is not reported.
        Result<imap::MailboxStatus> selected = fail(ErrorKind::other, std::string());
        if (created) selected = co_await imap::select_mailbox(session, name);
        // Creation alone is not enough: a mailbox that cannot be selected afterwards is treated as
        // a failed name and the next one is tried.
        if (created && selected) {
            // An unsubscribed folder works all the same; only other clients may
            // not show it, so a refused SUBSCRIBE changes nothing here.
            (void)co_await imap::subscribe_mailbox(session, name);
            CO_TRY_VOID(co_await run_store_call([&] {
                return register_archive_folder(engine, account.id, name, std::string(kArchiveName));
            }));
            co_return name;
        }
        const Error error = created ? selected.error() : created.error();
        if (imap::connection_lost(session, error)) co_return fail(error);
        log->debug(account_line(address, "创建 {}：{}", name, error));
        if (error.kind == ErrorKind::already_exists) seen_existing = true;
        // Each failure replaces the one before, so the final message quotes the last name tried.
        // The default text there covers an empty candidate list.
        last_error = error.text;
    }
    co_return fail(
        ErrorKind::other,
        fmt::format("归档失败：没有找到归档文件夹，在服务器上创建归档文件夹也失败了：{}{}",
                    last_error.value_or("没有可用的名字"),
                    seen_existing
                        ? "服务器上可能有一个对 IMAP 不可见的同名「归档」文件夹。QQ 邮箱可在网页版 "
                          "设置 → 账号 → 收取选项 中勾选「收取我的文件夹」后重试。"
                        : ""));
}

}  // namespace

// Owns the session around find_archive_folder. Stored folders are read before connecting, so a
// store failure costs no login.
runtime::awaitable<Result<std::string>> ensure_archive_folder(std::shared_ptr<Engine> engine,
                                                              model::Account account) {
    CO_TRY(auto stored, co_await run_store_call([&] {
               return store::load_folders(*engine->store, std::string_view(account.id));
           }));
    CO_TRY(auto session, co_await open_account_session(engine, account));
    // Kept as a Result instead of unwrapped with CO_TRY, which would return before the logout
    // below.
    auto listing = co_await imap::list_mailboxes(session);
    if (!listing) {
        co_await imap::imap_logout(std::move(session));
        co_return fail(listing.error());
    }
    // The outcome, good or bad, is held until the logout is done and then returned unchanged.
    auto found = co_await find_archive_folder(*engine, session, account, stored, *listing);
    co_await imap::imap_logout(std::move(session));
    co_return found;
}

runtime::awaitable<Result<std::string>> ensure_archive_folder_of(std::shared_ptr<Engine> engine,
                                                                 std::string account_id) {
    CO_TRY(auto account, co_await run_store_call(
                             [&] { return store::load_account(*engine->store, account_id); }));
    if (!account) co_return fail(not_found(kAccountMissingText));
    co_return co_await ensure_archive_folder(engine, std::move(*account));
}

namespace {

// Persists, removes locally and queues one group; false (logged) when the group
// could not be queued and stays as it was.
void queue_archive_group(Engine& engine, const ArchiveGroup& group,
                         const std::shared_ptr<AppliedSet>& applied) {
    // All rows are loaded before anything moves. A read error abandons the whole group, while a
    // message that no longer exists is just left out.
    std::vector<model::StoredMessage> messages;
    for (const auto& id : group.message_ids) {
        auto m = store::load_message(*engine.store, id);
        if (!m) {
            engine_log()->warn("归档移动入队失败：{}", m.error());
            return;
        }
        if (*m) messages.push_back(std::move(**m));
    }
    const RemoteOp op{RemoteOp::Move{MoveTarget{MoveTarget::Path{group.archive_path}}}};
    // `applied` ties the queued work to the set that archive_messages reads later; being queued
    // does not yet put an id into that set.
    auto queued =
        move_locally_and_queue(engine, std::move(messages), op, collect_applied_ids(applied));
    if (!queued) engine_log()->warn("归档移动入队失败：{}", queued.error());
}

}  // namespace

runtime::awaitable<ArchiveResult> archive_messages(std::shared_ptr<Engine> engine,
                                                   std::vector<store::UndoMove> moves,
                                                   std::vector<ArchiveGroup> groups,
                                                   std::string token,
                                                   std::set<std::string> accounts) {
    // Shared between this coroutine and the queued work, hence the shared ownership and the mutex
    // inside.
    auto applied = std::make_shared<AppliedSet>();
    co_await run_store_call([&] {
        for (const auto& g : groups) queue_archive_group(*engine, g, applied);
    });
    // Every group is queued before the first wait, and the set of applied ids is read only after
    // the queues of all these accounts are idle, since earlier it could be incomplete.
    for (const auto& account_id : accounts) co_await await_remote_queue_idle(*engine, account_id);
    std::set<std::string> done;
    {
        // The ids are copied out in a narrow scope so that the lock is released before the next
        // co_await; a coroutine may resume on another thread, and a mutex must be unlocked by the
        // thread that locked it.
        std::lock_guard lock(applied->mutex);
        done = applied->ids;
    }
    std::vector<std::string> not_moved;
    for (const auto& m : moves) {
        if (!done.contains(m.message_id)) not_moved.push_back(m.message_id);
    }
    // Also true for empty `moves`, as 0 equals 0, so a call with nothing to archive returns no
    // token and a count of 0.
    if (not_moved.size() == moves.size()) {
        // The answer carries no token, so nothing can undo with it; a row left by
        // a failed delete goes with the start-up cleanup of old undo records.
        co_await run_store_call([&] {
            if (auto r = store::delete_undo_token(*engine->store, token); !r)
                engine_log()->warn("删除撤销记录失败：{}", r.error());
        });
        co_return ArchiveResult{std::nullopt, 0};
    }
    // Undo must cover just what moved: with 5 moves of which 2 were not applied, those 2 rows are
    // deleted and the result reports 3.
    if (!not_moved.empty()) {
        auto removed = co_await run_store_call(
            [&] { return store::delete_undo_move(*engine->store, token, not_moved); });
        if (!removed) engine_log()->warn("清理失败的撤销记录出错：{}", removed.error());
    }
    co_return ArchiveResult{token, static_cast<std::int64_t>(moves.size() - not_moved.size())};
}

namespace {

// The archive path of one account for a date-range archive, which goes on with
// the other accounts: none (and nothing reported) for an account that is gone,
// none with an OpFailed event when its archive folder cannot be had; the first
// such failure is kept in `first_failure`.
runtime::awaitable<Result<std::optional<std::string>>> tolerant_archive_folder(
    std::shared_ptr<Engine> engine, const std::string& account_id,
    std::optional<Error>& first_failure) {
    CO_TRY(auto account, co_await run_store_call(
                             [&] { return store::load_account(*engine->store, account_id); }));
    if (!account) co_return std::optional<std::string>{};
    auto path = co_await ensure_archive_folder(engine, std::move(*account));
    if (path) co_return std::optional<std::string>(std::move(*path));
    engine->sink->emit(EngineEvent{EngineEvent::OpFailed{path.error().text, path.error().kind}});
    if (!first_failure) first_failure = path.error();
    co_return std::optional<std::string>{};
}

// The messages of each account (ascending) with their archive path, the undo
// rows stored under a new token, then the archive itself. A selection fails as a
// whole when one account's archive folder cannot be had; a date range
// (`by_date`) skips that account, and fails with the first such text only when
// nothing at all could be archived.
runtime::awaitable<Result<ArchiveResult>> archive_grouped(
    std::shared_ptr<Engine> engine, std::map<std::string, std::vector<std::string>> by_account,
    bool by_date) {
    // Rows with a uid at or above model::kPlaceholderUidBase are dropped from a selection but kept
    // for a date range.
    const bool skip_placeholders = !by_date;
    std::vector<store::UndoMove> moves;
    std::vector<ArchiveGroup> groups;
    std::set<std::string> accounts;
    std::optional<Error> first_failure;
    for (const auto& [account_id, ids] : by_account) {
        // The failure is a mere initial value: both branches either replace it or leave this
        // iteration before it is read.
        Result<std::string> path = fail(ErrorKind::other, std::string());
        if (by_date) {
            CO_TRY(auto found, co_await tolerant_archive_folder(engine, account_id, first_failure));
            if (!found) continue;
            path = std::move(*found);
        } else {
            path = co_await ensure_archive_folder_of(engine, account_id);
            if (!path) co_return fail(path.error());
        }
        // Added before the messages are filtered, so archive_messages also waits for the queue of
        // an account that ends up with no group.
        accounts.insert(account_id);
        // Built with the same function that gives folder rows their ids, which makes the
        // comparison with the message's folder_id below meaningful.
        const std::string dest = model::folder_id_for(account_id, *path);
        ArchiveGroup group{{}, *path};
        CO_TRY_VOID(co_await run_store_call([&]() -> Result<void> {
            for (const auto& id : ids) {
                auto m = TRY(store::load_message(*engine->store, id));
                // Messages that are gone, or already in the archive folder, get neither a move nor
                // an undo row.
                if (!m || m->summary.folder_id == dest) continue;
                if (skip_placeholders && m->uid >= model::kPlaceholderUidBase) continue;
                // `moves` and the group's ids grow together, so each queued message has an undo
                // row to match against the applied set.
                moves.push_back(
                    {id, account_id, m->summary.folder_id, dest, m->extra.message_id_header});
                group.message_ids.push_back(id);
            }
            return {};
        }));
        if (!group.message_ids.empty()) groups.push_back(std::move(group));
    }
    // If account A has no archive folder and B has 3 messages, B is archived and A's failure was
    // only reported as an event. If B has none either, A's error becomes the result.
    if (moves.empty() && first_failure) co_return fail(std::move(*first_failure));
    auto token = model::new_uuid();
    if (!moves.empty()) {
        // Stored before anything moves: if this fails, no message is touched, and archive_messages
        // later removes the rows of messages that did not move.
        CO_TRY_VOID(co_await run_store_call([&] {
            return store::insert_undo_moves(*engine->store, token, moves, engine->now_millis());
        }));
    }
    co_return co_await archive_messages(engine, std::move(moves), std::move(groups),
                                        std::move(token), std::move(accounts));
}

}  // namespace

runtime::awaitable<Result<ArchiveResult>> archive_selection(std::shared_ptr<Engine> engine,
                                                            std::vector<std::string> ids,
                                                            ServerWait wait) {
    CO_TRY(auto groups,
           co_await run_store_call([&] { return load_selected_messages(*engine, ids); }));
    auto archived = co_await archive_grouped(engine, std::move(groups), false);
    // archive_messages has already waited for the account queues; this further wait on the
    // messages' queues applies only to server_done and is skipped after a failure. `ids` is given
    // away here because nothing needs it afterwards.
    if (archived && wait == ServerWait::server_done)
        co_await await_message_queues_idle(*engine, std::move(ids));
    co_return archived;
}

runtime::awaitable<Result<ArchiveResult>> archive_by_date(std::shared_ptr<Engine> engine,
                                                          ArchiveByDate range) {
    CO_TRY(
        auto groups,
        co_await run_store_call([&]() -> Result<std::map<std::string, std::vector<std::string>>> {
            // The archive folders are excluded from the filter, so mail archived earlier is not
            // selected again.
            auto excluded = TRY(archive_folder_ids(*engine));
            auto filter =
                search::build_date_range_filter(range.mailbox, range.before, range.after, excluded);
            auto rows =
                TRY(search::messages_in_date_range(*engine->store, filter, range.skip_pinned));
            std::map<std::string, std::vector<std::string>> out;
            // The map orders accounts by id, and within one account the messages keep the order of
            // the query.
            for (const auto& r : rows) out[r.summary.account_id].push_back(r.summary.id);
            return out;
        }));
    co_return co_await archive_grouped(engine, std::move(groups), true);
}

// Gives one folder id per account at most: its archive folder, or the `all` folder when there is
// none. Accounts with neither add nothing. Archiving by date and counting share it, so both leave
// out the same folders.
Result<std::vector<std::string>> archive_folder_ids(Engine& engine) {
    auto accounts = TRY(store::load_accounts(*engine.store));
    std::vector<std::string> out;
    for (const auto& a : accounts) {
        auto folders = TRY(store::load_folders(*engine.store, std::string_view(a.id)));
        auto pick = [&](FolderRole role) {
            return std::find_if(folders.begin(), folders.end(),
                                [&](const model::Folder& f) { return f.role == role; });
        };
        auto it = pick(FolderRole::archive);
        if (it == folders.end()) it = pick(FolderRole::all);
        if (it != folders.end()) out.push_back(it->id);
    }
    return out;
}

namespace {

// Message-IDs of one account's rows by (archive path, source path).
using UndoKeys = std::map<std::pair<std::string, std::string>, std::vector<std::string>>;

// Moves one account's messages back; the number moved, or the failure.
runtime::awaitable<Result<std::int64_t>> undo_account(std::shared_ptr<Engine> engine,
                                                      const std::string& account_id,
                                                      const UndoKeys& keys) {
    // Messages are located by Message-ID because moving one to another mailbox gives it a new UID,
    // which makes the UID from before the archive useless here.
    CO_TRY(auto account, co_await run_store_call(
                             [&] { return store::load_account(*engine->store, account_id); }));
    if (!account) co_return fail(not_found(kAccountGoneText));
    CO_TRY(auto session, co_await open_account_session(engine, *account));
    std::int64_t moved = 0;
    for (const auto& [paths, headers] : keys) {
        const auto& [archive_path, source_path] = paths;
        // An archive folder that cannot be selected is skipped without an error; its messages then
        // show up as not found in the caller's total.
        if (!co_await imap::select_mailbox(session, archive_path)) continue;
        // A set, so a UID returned by two chunks is moved and counted once.
        std::set<std::uint32_t> uids;
        // For 120 headers the chunks start at 0, 50 and 100, and the min() below ends the last one
        // at 120 instead of 150.
        for (std::size_t at = 0; at < headers.size(); at += kSearchChunk) {
            std::vector<std::string> chunk(
                headers.begin() + at,
                headers.begin() + std::min(headers.size(), at + kSearchChunk));
            // Message-IDs travel as checked string arguments, never spliced in.
            CO_TRY(auto found, co_await imap::search_by_message_ids(session, std::move(chunk)));
            uids.insert(found.begin(), found.end());
        }
        if (uids.empty()) continue;
        CO_TRY_VOID(co_await imap::uid_move_messages(
            session, std::vector<std::uint32_t>(uids.begin(), uids.end()), source_path));
        // Counts the mails found, not the headers asked for, so two copies with the same
        // Message-ID add 2.
        moved += static_cast<std::int64_t>(uids.size());
    }
    co_await imap::imap_logout(std::move(session));
    // Nothing here changes local message rows; the requested sync is what brings the moved mail
    // back into the local folders.
    request_sync_now(*engine, account_id);
    co_return moved;
}

}  // namespace

runtime::awaitable<Result<void>> undo_archive_move(std::shared_ptr<Engine> engine,
                                                   std::string token) {
    // With a clock of 1,000,000 and a window of 10,000 the cutoff is 990,000. An expired token and
    // an unknown one both come back without rows and get the same answer.
    const std::int64_t cutoff = engine->now_millis() - engine->timings.undo_window_ms;
    CO_TRY(auto rows, co_await run_store_call(
                          [&] { return store::load_undo_moves(*engine->store, token, cutoff); }));
    if (rows.empty()) co_return fail(ErrorKind::other, "撤销时间已过，请到「归档」里手动移回");
    std::int64_t without_id = 0;
    std::int64_t with_id = 0;
    std::map<std::string, UndoKeys> by_account;
    for (const auto& r : rows) {
        // A missing header and an empty one are treated alike, since neither can be searched for
        // on the server.
        if (!r.message_id_header || r.message_id_header->empty()) {
            ++without_id;
            continue;
        }
        ++with_id;
        // The key is (archive path, source path), in the order undo_account unpacks it. Both are
        // strings, so swapping them would still compile but search the source folder and move mail
        // into the archive.
        by_account[r.account_id][{model::folder_path_of_id(r.account_id, r.dest_folder_id),
                                  model::folder_path_of_id(r.account_id, r.from_folder_id)}]
            .push_back(*r.message_id_header);
    }
    auto delete_token = [&] { return store::delete_undo_token(*engine->store, token); };
    // Without a single searchable Message-ID a repeat could do no better, so the token is deleted
    // before the error is returned.
    if (with_id == 0) {
        CO_TRY_VOID(co_await run_store_call(delete_token));
        co_return fail(
            ErrorKind::other,
            fmt::format("这{}封邮件没有 Message-ID，无法在服务器上定位，请到「归档」里手动移回",
                        without_id));
    }
    // Archive moves may still be waiting in the queue; searching the archive before they reach the
    // server would miss those messages.
    for (const auto& [account_id, keys] : by_account) {
        co_await await_remote_queue_idle(*engine, account_id);
    }
    std::int64_t moved_back = 0;
    for (const auto& [account_id, keys] : by_account) {
        // A failure returns before the token is deleted, so its rows stay stored and the undo can
        // be tried again within the window.
        CO_TRY(auto moved, co_await undo_account(engine, account_id, keys));
        moved_back += moved;
    }
    // This return also comes before the deletion and leaves the token's rows in place.
    if (moved_back == 0) co_return fail(ErrorKind::other, "这些邮件已不在归档中，无法撤销");
    // With 5 searchable rows and 3 moved, 2 are missing. Duplicate copies can push the moved count
    // above 5, and the clamp then gives 0 instead of a negative number.
    const std::int64_t not_found = std::max<std::int64_t>(0, with_id - moved_back);
    // A partial undo still succeeds; what stayed behind is reported through an event, with one
    // part for each reason that applies.
    if (without_id > 0 || not_found > 0) {
        std::vector<std::string> parts;
        if (without_id > 0)
            parts.push_back(fmt::format("{} 封没有 Message-ID，无法在服务器上定位", without_id));
        if (not_found > 0) parts.push_back(fmt::format("{} 封在归档里已找不到", not_found));
        engine->sink->emit(EngineEvent{EngineEvent::OpFailed{
            fmt::format("撤销不完整：{}，请到「归档」里手动移回", fmt::join(parts, "；"))}});
    }
    // Deleted last, once the mail is back, so the same archive cannot be undone a second time.
    CO_TRY_VOID(co_await run_store_call(delete_token));
    co_return Result<void>{};
}

namespace {

Result<ArchiveCount> count_in_range(Engine& engine, const ArchiveByDate& range) {
    // Builds the filter from the same inputs as archive_by_date, so the number shown beforehand
    // describes the same range of messages.
    auto excluded = TRY(archive_folder_ids(engine));
    auto filter =
        search::build_date_range_filter(range.mailbox, range.before, range.after, excluded);
    auto counted = TRY(search::count_in_date_range(*engine.store, filter));
    // With 12 matches of which 3 are pinned, skipping pinned mail gives 9 to archive and 3 left
    // out; otherwise the answer is 12 and 0.
    if (!range.skip_pinned) return ArchiveCount{counted.count, 0};
    return ArchiveCount{counted.count - counted.pinned, counted.pinned};
}

}  // namespace

runtime::awaitable<Result<ArchiveCount>> count_by_date(std::shared_ptr<Engine> engine,
                                                       ArchiveByDate range) {
    co_return co_await run_store_call([&] { return count_in_range(*engine, range); });
}

}  // namespace mail_core::engine
