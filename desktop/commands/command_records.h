// The argument record and the answer of each command, with their JSON field
// tables. A handler reads its arguments as its record (CommandCall::args, one
// key after the other in the table's order, with the per-key readers' rejection
// texts) and returns its answer typed; the page's generated command functions
// take and give the same records (desktop/web/gen/page_names.cpp). Argument
// fields are required or nullable only: a nullable key may be absent or null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "credentials/providers.h"
#include "engine/api/organising.h"
#include "engine/api/rules.h"
#include "model/account.h"
#include "model/block_list.h"
#include "model/cli_access.h"
#include "model/contact.h"
#include "model/draft.h"
#include "model/folder.h"
#include "model/json.h"
#include "model/message.h"
#include "model/rule.h"
#include "model/settings.h"
#include "search/mailbox.h"
#include "update/update_check.h"

namespace orvanta::commands {

// The answer of a command that answers JSON null.
struct Null {};

// A command that reads no argument.
struct NoArgs {};

// A command whose argument is a raw byte body with request headers (an upload);
// its handler reads them from the invocation.
struct RawUpload {};

// A password or code: a string whose refusal names the key only, so the value of
// an ill-typed argument (a password sent as a number) never reaches the error text.
struct Secret {
    // Holds the text exactly as it was received. The codec below accepts a string of any length,
    // the empty one included, and writes it back out unmasked, so what it guards is the refusal
    // text and not the value itself.
    std::string value;
};

// What the shell reports of the command-line tool's link, as it builds it.
struct CliStatus {
    // Passed through as ready-made JSON: no field table describes its keys, so a change to what
    // the shell builds reaches the page without any compile error here.
    mail_core::model::json::Json value;
};

// --- Arguments ----------------------------------------------------------------

namespace args {

using Ids = std::vector<std::string>;

// The member names of these records are joined to the page's camelCase keys by the field tables
// further down. A new member needs an entry there too, or its key is not part of the record's JSON
// form.
struct FrontendLog {
    std::string message;
    std::optional<std::string> level;
};
struct DockBadge {
    // A missing or null count arrives as nullopt, which the handler can tell apart from an
    // explicit 0.
    std::optional<std::int64_t> count;
};
struct SetSettings {
    mail_core::model::Settings settings;
};
struct ListMessages {
    mail_core::search::ListQuery query;
};
struct MarkAllRead {
    mail_core::search::MailboxRef mailbox;
    std::optional<std::string> search;
};
// Shared by get_message, load_remote_images and get_raw_message, so a key added here becomes an
// argument of all three.
struct MessageId {
    std::string message_id;
};
struct ThreadId {
    std::string thread_id;
};
struct ExportMessage {
    std::string message_id;
    std::string format;
    std::string dest_path;
};
// Shared by unsnooze, trash, mark_spam and archive. The record sets no rule on the list: an empty
// one or one with repeated ids reads successfully and reaches the handler as sent.
struct MessageIds {
    Ids message_ids;
};
struct SetSeen {
    Ids message_ids;
    // The initialiser just gives the member a defined value before it is read. The key is required
    // in the table, so a call that leaves `seen` out is refused and does not count as "mark
    // unread".
    bool seen = false;
};
struct SetFlagged {
    Ids message_ids;
    bool flagged = false;
};
struct SetPinned {
    Ids message_ids;
    bool pinned = false;
};
struct Snooze {
    Ids message_ids;
    // Zero is the value before reading and carries no meaning of "not snoozed": the key is
    // required, and ending a snooze is a command of its own, unsnooze, which takes MessageIds.
    std::int64_t until = 0;
};
struct MoveMessages {
    Ids message_ids;
    std::string folder_id;
};
// Used by sync_now and list_folders, where a call may name one account or none. AccountId below is
// the form for commands that cannot do without one.
struct OptionalAccount {
    std::optional<std::string> account_id;
};
struct ListContacts {
    std::string query;
};
struct SearchContacts {
    std::string prefix;
};
// Read by both delete_contact and detect_provider. It is a plain string here, with no check that
// it has the form of an address.
struct Email {
    std::string email;
};
struct DraftId {
    std::string draft_id;
};
struct SaveDraft {
    mail_core::model::Draft draft;
};
struct Send {
    mail_core::model::Draft draft;
    // Nullopt when the page gives no time; a number, 0 included, is handed on as a given time.
    std::optional<std::int64_t> send_at;
};
// Names the queued item for cancel_send and retry_send alike; the two differ in their answer, a
// Draft for the first and null for the second.
struct OutboxId {
    std::string outbox_id;
};
struct Attachment {
    std::string message_id;
    std::string attachment_id;
};
struct SaveAttachment {
    std::string message_id;
    std::string attachment_id;
    std::string dest_path;
};
// archive_by_date and count_by_date read this same record, so the page can ask for a count and
// then archive with identical values. A bound added for one must make sense for the other. Either
// bound, both or neither may be given, and the record does not compare them, so `after` later than
// `before` still reads.
struct DateRange {
    mail_core::search::MailboxRef mailbox;
    std::optional<std::int64_t> before;
    std::optional<std::int64_t> after;
    bool skip_pinned = false;
};
struct UndoMove {
    std::string undo_token;
};
// Read by add_account and by test_account_steps, so both need a display name. The plain
// test_account reads TestAccount, which is the same set of keys without it.
struct NewAccount {
    std::string email;
    std::string display_name;
    std::string username;
    // Typed as Secret and not std::string so that a wrongly typed value goes through the codec
    // whose error text leaves the value out.
    Secret password;
    mail_core::model::ServerConfig imap;
    mail_core::model::ServerConfig smtp;
};
struct TestAccount {
    std::string email;
    std::string username;
    Secret password;
    mail_core::model::ServerConfig imap;
    mail_core::model::ServerConfig smtp;
};
struct UpdateAccount {
    mail_core::model::Account account;
    // Two levels to keep apart: nullopt means the page sent no password, while a Secret with an
    // empty value means it sent an empty string.
    std::optional<Secret> password;
};
struct AccountId {
    std::string account_id;
};
struct SetAccountEnabled {
    std::string account_id;
    bool enabled = false;
};
struct CreateFolder {
    std::string account_id;
    std::string name;
};
struct Provider {
    std::string provider;
};
struct AddRule {
    // Nullopt when the rule is sent without an account, which differs from an empty id string.
    std::optional<std::string> account_id;
    mail_core::model::RuleConditions conditions;
    mail_core::model::RuleAction action;
    bool apply_existing = false;
};
struct UpdateRule {
    mail_core::model::MailRule rule;
    bool apply_existing = false;
};
// Serves both remove_rule and remove_block_rule. The id does not say which kind of rule it names;
// the command called decides that.
struct RuleId {
    std::string rule_id;
};
// Carries conditions without an action, since the command answers a number and a rule still being
// edited can be previewed before its action is chosen.
struct PreviewRule {
    mail_core::model::RuleConditions conditions;
    std::optional<std::string> account_id;
};
struct AddBlockRule {
    std::string pattern;
    std::optional<std::string> account_id;
};
struct ImportBlockRules {
    // One string per entry, taken as sent. Entries that are unusable do not fail the reading of
    // the record; the command's answer, BlockImport, has an `invalid` field beside `added` and
    // `existing`.
    std::vector<std::string> lines;
    std::optional<std::string> account_id;
};
struct PreviewBlock {
    Ids message_ids;
    mail_core::engine::BlockScope scope = mail_core::engine::BlockScope::address;
};
// Has the two keys of PreviewBlock and adds the choices needed to carry the block out, so the page
// can preview and then block with the same ids and scope.
struct BlockSenders {
    Ids message_ids;
    mail_core::engine::BlockScope scope = mail_core::engine::BlockScope::address;
    bool apply_existing = false;
    std::optional<std::string> account_id;
};
struct ListBlockLog {
    // A signed number with no range check at this level: zero and negative values read
    // successfully and are the handler's to deal with.
    std::int64_t limit = 0;
};
struct RestoreBlocked {
    std::string log_id;
    bool remove_rule = false;
};
struct SenderIcon {
    std::string domain;
};
struct MenuState {
    bool has_message = false;
};
// Argument of submit_auth_code, the one command in the table granted to auth_window. The code is a
// Secret for the same reason as a password: it must not show up in a rejection text.
struct AuthCode {
    Secret code;
};
struct OpenAuthWindow {
    std::string provider;
    std::optional<std::string> lang;
};
struct SetCliAccess {
    mail_core::model::CliAccess access;
};

}  // namespace args

// --- Answers ------------------------------------------------------------------

// The commands answer the engine's and the presets' own records (archive and
// date counts, block preview and import, provider presets, the release check);
// their JSON field tables are below.
// check_update answers the release check's record as it is.
using mail_core::update::UpdateInfo;

}  // namespace orvanta::commands

namespace mail_core::model::json {

// Has a write and no read, so Null can serve as an answer but not as an argument field. NoArgs and
// RawUpload have no codec here at all, because neither is turned into or out of JSON.
template <>
struct JsonCodec<orvanta::commands::Null> {
    static Json write(const orvanta::commands::Null&) { return Json(nullptr); }
};

template <>
struct JsonCodec<orvanta::commands::Secret> {
    static Json write(const orvanta::commands::Secret& s) { return Json(s.value); }
    // The path parameter is left unnamed because the text built here uses neither the key nor the
    // value. `out` is assigned after the type check, so a refused argument leaves it as it was.
    static Result<void> read(const Json& j, orvanta::commands::Secret& out, const Path&) {
        // A password sent as the number 12345 gives "expected a string". Adding the offending JSON
        // to this text, as a helpful detail, would break the promise made at Secret.
        if (!j.is_string()) return fail(ErrorKind::other, "expected a string");
        out.value = j.get<std::string>();
        return {};
    }
};

// One table for both directions: write takes the name from it through enum_text and read searches
// it. A new enumerator needs a row here, and the text of the refusal below has to be extended by
// hand.
template <>
struct JsonEnum<mail_core::engine::BlockScope> {
    // The element type is deduced from the pairs, so each row must build the same pair type. The
    // explicit string_view keeps it from being deduced as a pair with a character pointer.
    static constexpr std::array names{
        std::pair{mail_core::engine::BlockScope::address, std::string_view("address")},
        std::pair{mail_core::engine::BlockScope::domain, std::string_view("domain")},
    };
};

// The `scope` of a block command: "address" or "domain", or a one-key object
// naming the variant; written as its name.
template <>
struct JsonCodec<mail_core::engine::BlockScope> {
    // The object form is accepted on reading but not kept: a scope read from {"domain": null} is
    // written back as "domain".
    static Json write(mail_core::engine::BlockScope s) { return Json(std::string(enum_text(s))); }
    static Result<void> read(const Json& j, mail_core::engine::BlockScope& out, const Path&) {
        // Stays empty for each shape not handled below, such as a number, null, an array or an
        // object with two keys. No row has an empty name, so those inputs fall through to the
        // refusal at the end without a check of their own.
        std::string name;
        if (j.is_string()) {
            name = j.get<std::string>();
        } else if (j.is_object() && j.size() == 1) {
            // The size check comes first so that begin() refers to a real entry. Just the key is
            // looked at; whatever value stands beside it is ignored.
            name = j.begin().key();
        }
        // Names are compared exactly, so "Domain" is refused while "domain" matches the second
        // row. `out` is written on a match alone and otherwise keeps its earlier value.
        for (const auto& [scope, text] : JsonEnum<mail_core::engine::BlockScope>::names) {
            if (name == text) {
                out = scope;
                return {};
            }
        }
        // Reached both for an unknown name and for a wrong shape, with the same text, which does
        // not quote the input.
        return fail(ErrorKind::other, "unknown variant, expected `address` or `domain`");
    }
};

// Needs the name table alone, without a codec like BlockScope's, since no object form has to be
// accepted. It supplies the text for the `oauthProvider` key of the provider presets below, so a
// further enumerator needs its row here.
template <>
struct JsonEnum<mail_core::credentials::OAuthProvider> {
    static constexpr std::array names{
        std::pair{mail_core::credentials::OAuthProvider::gmail, std::string_view("gmail")},
    };
};

// Hands over the stored JSON unchanged. There is no read, so the type works as an answer and not
// as an argument.
template <>
struct JsonCodec<orvanta::commands::CliStatus> {
    static Json write(const orvanta::commands::CliStatus& s) { return s.value; }
};

// Each use specialises JsonRecord for one args type and stores its fields as a tuple of key and
// member pointer. The alias A lets a row say &A::email without spelling the full type, and the
// variadic part lets a row have any number of fields. `static inline` allows the definition to sit
// in a header used by several source files. Order matters: SaveAttachment lists messageId,
// attachmentId, destPath, so a call with all three wrong is refused over messageId.
#define ORVANTA_ARGS_RECORD(type, ...)                             \
    template <>                                                    \
    struct JsonRecord<orvanta::commands::args::type> {             \
        using A = orvanta::commands::args::type;                   \
        static inline const auto fields = std::tuple{__VA_ARGS__}; \
    };

// clang-format off
ORVANTA_ARGS_RECORD(FrontendLog, required("message", &A::message), nullable("level", &A::level))
ORVANTA_ARGS_RECORD(DockBadge, nullable("count", &A::count))
ORVANTA_ARGS_RECORD(SetSettings, required("settings", &A::settings))
ORVANTA_ARGS_RECORD(ListMessages, required("query", &A::query))
ORVANTA_ARGS_RECORD(MarkAllRead, required("mailbox", &A::mailbox), nullable("search", &A::search))
ORVANTA_ARGS_RECORD(MessageId, required("messageId", &A::message_id))
ORVANTA_ARGS_RECORD(ThreadId, required("threadId", &A::thread_id))
ORVANTA_ARGS_RECORD(ExportMessage, required("messageId", &A::message_id),
                    required("format", &A::format), required("destPath", &A::dest_path))
ORVANTA_ARGS_RECORD(MessageIds, required("messageIds", &A::message_ids))
ORVANTA_ARGS_RECORD(SetSeen, required("messageIds", &A::message_ids), required("seen", &A::seen))
ORVANTA_ARGS_RECORD(SetFlagged, required("messageIds", &A::message_ids),
                    required("flagged", &A::flagged))
ORVANTA_ARGS_RECORD(SetPinned, required("messageIds", &A::message_ids),
                    required("pinned", &A::pinned))
ORVANTA_ARGS_RECORD(Snooze, required("messageIds", &A::message_ids), required("until", &A::until))
ORVANTA_ARGS_RECORD(MoveMessages, required("messageIds", &A::message_ids),
                    required("folderId", &A::folder_id))
ORVANTA_ARGS_RECORD(OptionalAccount, nullable("accountId", &A::account_id))
ORVANTA_ARGS_RECORD(ListContacts, required("query", &A::query))
ORVANTA_ARGS_RECORD(SearchContacts, required("prefix", &A::prefix))
ORVANTA_ARGS_RECORD(Email, required("email", &A::email))
ORVANTA_ARGS_RECORD(DraftId, required("draftId", &A::draft_id))
ORVANTA_ARGS_RECORD(SaveDraft, required("draft", &A::draft))
ORVANTA_ARGS_RECORD(Send, required("draft", &A::draft), nullable("sendAt", &A::send_at))
ORVANTA_ARGS_RECORD(OutboxId, required("outboxId", &A::outbox_id))
ORVANTA_ARGS_RECORD(Attachment, required("messageId", &A::message_id),
                    required("attachmentId", &A::attachment_id))
ORVANTA_ARGS_RECORD(SaveAttachment, required("messageId", &A::message_id),
                    required("attachmentId", &A::attachment_id),
                    required("destPath", &A::dest_path))
ORVANTA_ARGS_RECORD(DateRange, required("mailbox", &A::mailbox), nullable("before", &A::before),
                    nullable("after", &A::after), required("skipPinned", &A::skip_pinned))
ORVANTA_ARGS_RECORD(UndoMove, required("undoToken", &A::undo_token))
ORVANTA_ARGS_RECORD(NewAccount, required("email", &A::email),
                    required("displayName", &A::display_name), required("username", &A::username),
                    required("password", &A::password), required("imap", &A::imap),
                    required("smtp", &A::smtp))
ORVANTA_ARGS_RECORD(TestAccount, required("email", &A::email), required("username", &A::username),
                    required("password", &A::password), required("imap", &A::imap),
                    required("smtp", &A::smtp))
ORVANTA_ARGS_RECORD(UpdateAccount, required("account", &A::account),
                    nullable("password", &A::password))
ORVANTA_ARGS_RECORD(AccountId, required("accountId", &A::account_id))
ORVANTA_ARGS_RECORD(SetAccountEnabled, required("accountId", &A::account_id),
                    required("enabled", &A::enabled))
ORVANTA_ARGS_RECORD(CreateFolder, required("accountId", &A::account_id),
                    required("name", &A::name))
ORVANTA_ARGS_RECORD(Provider, required("provider", &A::provider))
ORVANTA_ARGS_RECORD(AddRule, nullable("accountId", &A::account_id),
                    required("conditions", &A::conditions), required("action", &A::action),
                    required("applyExisting", &A::apply_existing))
ORVANTA_ARGS_RECORD(UpdateRule, required("rule", &A::rule),
                    required("applyExisting", &A::apply_existing))
ORVANTA_ARGS_RECORD(RuleId, required("ruleId", &A::rule_id))
ORVANTA_ARGS_RECORD(PreviewRule, required("conditions", &A::conditions),
                    nullable("accountId", &A::account_id))
ORVANTA_ARGS_RECORD(AddBlockRule, required("pattern", &A::pattern),
                    nullable("accountId", &A::account_id))
ORVANTA_ARGS_RECORD(ImportBlockRules, required("lines", &A::lines),
                    nullable("accountId", &A::account_id))
ORVANTA_ARGS_RECORD(PreviewBlock, required("messageIds", &A::message_ids),
                    required("scope", &A::scope))
ORVANTA_ARGS_RECORD(BlockSenders, required("messageIds", &A::message_ids),
                    required("scope", &A::scope), required("applyExisting", &A::apply_existing),
                    nullable("accountId", &A::account_id))
ORVANTA_ARGS_RECORD(ListBlockLog, required("limit", &A::limit))
ORVANTA_ARGS_RECORD(RestoreBlocked, required("logId", &A::log_id),
                    required("removeRule", &A::remove_rule))
ORVANTA_ARGS_RECORD(SenderIcon, required("domain", &A::domain))
ORVANTA_ARGS_RECORD(MenuState, required("hasMessage", &A::has_message))
ORVANTA_ARGS_RECORD(AuthCode, required("code", &A::code))
ORVANTA_ARGS_RECORD(OpenAuthWindow, required("provider", &A::provider),
                    nullable("lang", &A::lang))
ORVANTA_ARGS_RECORD(SetCliAccess, required("access", &A::access))
// clang-format on
#undef ORVANTA_ARGS_RECORD

template <>
struct JsonRecord<mail_core::engine::ArchiveResult> {
    using A = mail_core::engine::ArchiveResult;
    // Answer of archive and archive_by_date. `undoToken` has the same key as the argument of
    // undo_move, and it is nullable, so the page must be ready for an answer without a token.
    static inline const auto fields =
        std::tuple{nullable("undoToken", &A::undo_token), required("moved", &A::moved)};
};
template <>
struct JsonRecord<mail_core::engine::ArchiveCount> {
    using A = mail_core::engine::ArchiveCount;
    // Answer of count_by_date. The pinned messages passed over are reported under a key of their
    // own, apart from `count`.
    static inline const auto fields =
        std::tuple{required("count", &A::count), required("skippedPinned", &A::skipped_pinned)};
};
template <>
struct JsonRecord<mail_core::engine::BlockPreview> {
    using A = mail_core::engine::BlockPreview;
    // `scope` goes through the BlockScope codec above, so it is written as "address" or "domain".
    // That specialisation has to stay ahead of any code that would instantiate the codec for this
    // enum.
    static inline const auto fields =
        std::tuple{required("pattern", &A::pattern), required("scope", &A::scope),
                   required("existingCount", &A::existing_count)};
};
template <>
struct JsonRecord<mail_core::engine::BlockImport> {
    using A = mail_core::engine::BlockImport;
    // Answer of import_block_rules, with separate keys for what was added, what was there before
    // and what could not be used.
    static inline const auto fields =
        std::tuple{required("added", &A::added), required("existing", &A::existing),
                   required("invalid", &A::invalid)};
};
// A provider preset of the add-account wizard; `oauthProvider` is "gmail" for
// the providers with browser sign-in.
template <>
struct JsonRecord<mail_core::credentials::Provider> {
    using A = mail_core::credentials::Provider;
    // Used for single presets and lists alike: list_providers answers a vector of them and
    // detect_provider an optional one. `helpUrl` and `oauthProvider` are the two omittable keys,
    // so page code must not count on finding them in each preset.
    static inline const auto fields = std::tuple{
        required("id", &A::id),
        required("name", &A::name),
        required("domains", &A::domains),
        required("imap", &A::imap),
        required("smtp", &A::smtp),
        omittable("helpUrl", &A::help_url),
        required("authHint", &A::auth_hint),
        omittable("oauthProvider", &A::oauth_provider),
    };
};
template <>
struct JsonRecord<mail_core::update::UpdateInfo> {
    using A = mail_core::update::UpdateInfo;
    // All seven keys are required, including `latest` and the two addresses, so the page reads one
    // fixed shape whether or not `newer` is set. Renaming a key here changes what the page
    // receives even though the C++ member stays the same.
    static inline const auto fields = std::tuple{
        required("current", &A::current),
        required("latest", &A::latest),
        required("newer", &A::newer),
        required("notes", &A::notes),
        required("publishedAt", &A::published_at),
        required("downloadUrl", &A::download_url),
        required("pageUrl", &A::page_url),
    };
};

}  // namespace mail_core::model::json
