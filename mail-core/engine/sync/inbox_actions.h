// New Inbox mail caught by the block list or an inbox rule: each message not
// yet stored is tested while the folder sync processes its batches; after the
// batches, the server actions run on what was caught, on the sync's own
// session: the block action, then the rule actions one group per target, with
// the block log and the rules' hits. Caught mail is not stored in the Inbox
// (only mail marked read by a rule is, after its STORE); a failed action makes
// the next sync fetch the same messages again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine.h"
#include "engine/rules/block_actions.h"
#include "engine/sync/folder_sync.h"
#include "imap/session.h"
#include "model/block_list.h"
#include "model/rule.h"
#include "result.h"
#include "runtime/runtime.h"
#include "store/store.h"

namespace mail_core::engine {

// Where an action moves mail. A folder the account may not have yet is created
// first and subscribed; a refused CREATE fails the action. A default folder is
// named by its default name ("Trash", "Junk", "&X1JoYw-"), which goes under the
// server's personal namespace when it is made ("INBOX.Trash").
struct ActionTarget {
    std::string path;  // the server path, or a default folder's default name
    bool create = false;
    bool default_name = false;
    bool operator==(const ActionTarget&) const = default;
};

// The Trash or Junk folder of the block action "trash" or "junk".
ActionTarget block_target(model::BlockAction action, const FolderRoleMap& roles);

// The group a ruled message is acted on with: "folder:{path}", "new:{name}",
// "archive", "read" or "trash". Groups run in ascending key order.
std::string rule_group_key(const model::RuleAction& action);

// Where a rule's group goes; none for marking read, which moves nothing.
std::optional<ActionTarget> rule_target(const model::RuleAction& action, const FolderPathSet& paths,
                                        const FolderRoleMap& roles);

// What the actions left: the blocked count for the Blocked event, and the
// lowest UID whose action failed (or whose row could not be written).
struct InboxActionsDone {
    std::uint64_t blocked = 0;
    std::optional<std::uint32_t> retry_floor;
};

class InboxActions {
  public:
    // No block rules and no rules: nothing is caught (every folder but the Inbox).
    InboxActions() = default;

    // The account's block rules and enabled rules, oldest first. A store call.
    static Result<InboxActions> load(store::Store& store, std::string_view account_id);

    // Tests a message not yet stored in the Inbox against the block list, then
    // against the rules (neither when its Message-ID is on the allow list of
    // restored mail); true when it was caught and must not be stored now. A
    // store call.
    Result<bool> classify(store::Store& store, const model::StoredMessage& record,
                          std::uint32_t uid);

    // Whether any message was caught.
    bool caught() const { return !blocked_.empty() || !ruled_.empty(); }

    // The block action, then the rule actions, on `session` with the Inbox at
    // `inbox_path` selected. Server failures are reported with OpFailed and
    // come back as the retry floor; they never fail the sync.
    runtime::awaitable<InboxActionsDone> act(std::shared_ptr<Engine> engine,
                                             imap::ImapSession& session,
                                             const std::string& account_id,
                                             const std::string& inbox_path,
                                             const FolderPathSet& paths,
                                             const FolderRoleMap& roles) const;

  private:
    struct Blocked : BlockedMessage {
        std::uint32_t uid = 0;
    };
    struct Ruled {
        std::string rule_id;
        model::RuleAction action;
        model::StoredMessage message;
        std::uint32_t uid = 0;
    };

    runtime::awaitable<std::uint64_t> act_on_blocked(
        std::shared_ptr<Engine> engine, imap::ImapSession& session, const std::string& account_id,
        const std::string& inbox_path, const FolderRoleMap& roles, InboxActionsDone& done) const;
    runtime::awaitable<void> act_on_ruled(std::shared_ptr<Engine> engine,
                                          imap::ImapSession& session, const std::string& account_id,
                                          const std::string& inbox_path, const FolderPathSet& paths,
                                          const FolderRoleMap& roles, InboxActionsDone& done) const;

    std::vector<model::BlockRule> block_rules_;
    std::vector<model::MailRule> rules_;
    std::vector<Blocked> blocked_;
    std::vector<Ruled> ruled_;
};

}  // namespace mail_core::engine
