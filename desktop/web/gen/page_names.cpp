// Writes the web interface's names and record types from the native side's
// tables: the command names (commands/command_table.h), the event names
// (commands/event_table.h), the menu ids (shell/menu_table.h) and the search
// operators (search/operators.h) into names.ts; one function per command, typed
// with its argument record and answer (commands/command_types.h), into
// commands.ts; and the records the commands take and hand over, from their JSON
// field tables (mail-core/model, commands/command_records.h), into records.ts.
// The build runs it before the page is type-checked and bundled, so a name, key
// or type that changes in a table breaks the page's build where the page relies
// on the old one.
//
// Usage: orvanta_page_names <folder>; each module is rewritten only when its text
// changes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "commands/command_records.h"
#include "commands/command_table.h"
#include "commands/command_types.h"
#include "commands/event_table.h"
#include "model/account.h"
#include "model/block_list.h"
#include "model/contact.h"
#include "model/draft.h"
#include "model/folder.h"
#include "model/json.h"
#include "model/message.h"
#include "model/rule.h"
#include "model/settings.h"
#include "search/mailbox.h"
#include "search/operators.h"
#include "shell/menu_table.h"

namespace {

// Each module is built as one complete string by its own function, and main hands the three
// strings to write_if_changed. Most type text comes from ts_type, which recurses through vectors
// and optionals and falls back to TsName for a named record. Field tables are walked by ts_record,
// argument and answer pairs by ts_command. Macro lists such as ORVANTA_TS_RECORDS are expanded
// several times, so the name lookup, the interfaces and the import list stay in step. The forms of
// RuleAction and CliStatus are literal text here and follow no table.
constexpr std::string_view kHeader =
    "// Written by the build (desktop/web/gen/page_names.cpp) from the native side's\n"
    "// tables; edit the tables, not this file.\n";

// "add_account" -> "addAccount".
std::string camel(std::string_view ident) {
    // An underscore is dropped and only marks the next character, so a doubled underscore acts as
    // one and a trailing one disappears.
    std::string out;
    bool upper = false;
    for (char c : ident) {
        if (c == '_') {
            upper = true;
            continue;
        }
        // Only a to z are shifted, and the mark is spent on whatever character follows: "x_2fa"
        // gives "x2fa", because the digit uses it up and the "f" stays small.
        out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out;
}

// Nothing is escaped, so the text must hold no quote, backslash or line break; a table entry with
// one would end the TypeScript literal early.
std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string names_module() {
    std::ostringstream ts;
    ts << kHeader << "\n";

    // The "as const" at the end of the list keeps the literal types. Without it CommandName would
    // widen to plain string and a misspelt command would pass the type check.
    ts << "// The commands of the native side, in the order of its command table.\n"
          "export const COMMANDS = [\n";
    for (const auto& c : orvanta::commands::kCommands) ts << "  " << quoted(c.name) << ",\n";
    ts << "] as const;\n"
          "export type CommandName = (typeof COMMANDS)[number];\n\n";

    ts << "// The events that the native side sends to the page.\n"
          "export const EVENTS = {\n";
// The key is made from the identifier in the table, the value from its string, so the page's code
// refers to the key and a changed string reaches it without an edit there.
#define ORVANTA_TS_EVENT(ident, name) ts << "  " << camel(#ident) << ": " << quoted(name) << ",\n";
    ORVANTA_PAGE_EVENTS(ORVANTA_TS_EVENT)
#undef ORVANTA_TS_EVENT
    ts << "} as const;\n\n";

    ts << "// The menu bar's item ids.\n"
          "export const MENU = {\n";
// The menu table passes three values per item, so the macro must accept the handler although this
// list does not depend on it.
#define ORVANTA_TS_MENU(ident, id, handler) \
    ts << "  " << camel(#ident) << ": " << quoted(id) << ",\n";
    ORVANTA_MENU_ITEMS(ORVANTA_TS_MENU)
#undef ORVANTA_TS_MENU
    ts << "} as const;\n"
          "export type MenuId = (typeof MENU)[keyof typeof MENU];\n\n";

    ts << "// The items the page carries out: each arrives as the event \"menu://<id>\".\n"
          "export const PAGE_MENU_IDS = [\n";
    // The filter keeps items whose handler is the page. PageMenuId is therefore narrower than
    // MenuId, and menuEvent does not accept an id that the native side handles itself.
    for (const auto& item : orvanta::shell::menu_ids::kItems)
        if (item.handler == orvanta::shell::menu_ids::Handler::page)
            ts << "  " << quoted(item.id) << ",\n";
    ts << "] as const;\n"
          "export type PageMenuId = (typeof PAGE_MENU_IDS)[number];\n\n";

    // Typed as a list of strings rather than "as const", so no union of operator names can be
    // derived from it.
    ts << "// The operators of the search language (`key:value`).\n"
          "export const SEARCH_OPERATORS: readonly string[] = [\n";
    for (const auto& [op, name] : mail_core::search::kSearchOperators)
        ts << "  " << quoted(name) << ",\n";
    ts << "];\n\n";

    // The prefix is a const without a type annotation, so its type is the literal itself.
    // MenuEvent relies on that: it becomes one exact string per page menu id, and with a plain
    // string prefix it would accept far more.
    ts << "export const MENU_PREFIX = " << quoted(orvanta::page_events::kMenuPrefix)
       << ";\n"
          "export type MenuEvent = `${typeof MENU_PREFIX}${PageMenuId}`;\n"
          "export type EventName = (typeof EVENTS)[keyof typeof EVENTS] | MenuEvent;\n\n"
          "export function menuEvent(id: PageMenuId): MenuEvent {\n"
          "  return `${MENU_PREFIX}${id}`;\n"
          "}\n";
    return ts.str();
}

// --- Record types -------------------------------------------------------------

namespace model = mail_core::model;
namespace json = mail_core::model::json;
namespace search = mail_core::search;
namespace commands = orvanta::commands;
namespace cargs = orvanta::commands::args;

// The TypeScript name of each record written to records.ts.
template <class T>
struct TsName;
// This list is expanded three times: for the TsName lookup, for the interfaces in records.ts and
// for the names commands.ts may import. One new entry serves all three. The TypeScript name may
// differ from the C++ one, as ArchiveCount becomes "DateCount". A type with a comma outside
// parentheses, such as a template with two arguments, would be split into two macro arguments.
#define ORVANTA_TS_RECORDS(X)                               \
    X(model::Address, "Address")                            \
    X(model::Attachment, "Attachment")                      \
    X(model::MessageSummary, "MessageSummary")              \
    X(model::MessagePage, "MessagePage")                    \
    X(model::MessageDetail, "MessageDetail")                \
    X(model::ServerConfig, "ServerConfig")                  \
    X(model::Account, "Account")                            \
    X(model::Folder, "Folder")                              \
    X(model::DraftAttachment, "DraftAttachment")            \
    X(model::Draft, "Draft")                                \
    X(model::OutboxItem, "OutboxItem")                      \
    X(model::Contact, "Contact")                            \
    X(model::BlockRule, "BlockRule")                        \
    X(model::BlockLogEntry, "BlockLogEntry")                \
    X(model::RuleConditions, "RuleConditions")              \
    X(model::MailRule, "MailRule")                          \
    X(model::Settings, "Settings")                          \
    X(model::CliAccess, "CliAccess")                        \
    X(search::ListQuery, "ListQuery")                       \
    X(model::SavedRule<model::MailRule>, "SavedMailRule")   \
    X(model::SavedRule<model::BlockRule>, "SavedBlockRule") \
    X(mail_core::engine::ArchiveResult, "ArchiveResult")    \
    X(mail_core::engine::ArchiveCount, "DateCount")         \
    X(mail_core::engine::BlockPreview, "BlockPreview")      \
    X(mail_core::engine::BlockImport, "BlockImport")        \
    X(mail_core::credentials::Provider, "Provider")         \
    X(mail_core::update::UpdateInfo, "UpdateInfo")
// The general TsName is only declared, so asking for the name of an unlisted type stops the
// compilation instead of writing a wrong name.
#define ORVANTA_TS_NAME(type, name)                     \
    template <>                                         \
    struct TsName<type> {                               \
        static constexpr std::string_view value = name; \
    };
ORVANTA_TS_RECORDS(ORVANTA_TS_NAME)
// The argument records of the commands (command_records.h).
#define ORVANTA_TS_ARGS(X) \
    X(FrontendLog)         \
    X(DockBadge)           \
    X(SetSettings)         \
    X(ListMessages)        \
    X(MarkAllRead)         \
    X(MessageId)           \
    X(ThreadId)            \
    X(ExportMessage)       \
    X(MessageIds)          \
    X(SetSeen)             \
    X(SetFlagged)          \
    X(SetPinned)           \
    X(Snooze)              \
    X(MoveMessages)        \
    X(OptionalAccount)     \
    X(ListContacts)        \
    X(SearchContacts)      \
    X(Email)               \
    X(DraftId)             \
    X(SaveDraft)           \
    X(Send)                \
    X(OutboxId)            \
    X(Attachment)          \
    X(SaveAttachment)      \
    X(DateRange)           \
    X(UndoMove)            \
    X(NewAccount)          \
    X(TestAccount)         \
    X(UpdateAccount)       \
    X(AccountId)           \
    X(SetAccountEnabled)   \
    X(CreateFolder)        \
    X(Provider)            \
    X(AddRule)             \
    X(UpdateRule)          \
    X(RuleId)              \
    X(PreviewRule)         \
    X(AddBlockRule)        \
    X(ImportBlockRules)    \
    X(PreviewBlock)        \
    X(BlockSenders)        \
    X(ListBlockLog)        \
    X(RestoreBlocked)      \
    X(SenderIcon)          \
    X(MenuState)           \
    X(AuthCode)            \
    X(OpenAuthWindow)      \
    X(SetCliAccess)
#define ORVANTA_TS_ARGS_NAME(type)                              \
    template <>                                                 \
    struct TsName<cargs::type> {                                \
        static constexpr std::string_view value = #type "Args"; \
    };
ORVANTA_TS_ARGS(ORVANTA_TS_ARGS_NAME)
#undef ORVANTA_TS_ARGS_NAME
// Types with a codec of their own, whose TypeScript forms are written by hand
// below: a tagged union beside its codec's kinds (model/rule.cpp), the mailbox
// selector from its kinds and alternatives, and the tool's status as the shell
// builds it (shell/cli_install.cpp).
template <>
struct TsName<model::RuleAction> {
    // This supplies only the name used where a field has this type; the union itself is literal
    // text in records_module.
    static constexpr std::string_view value = "RuleAction";
};
// A variant has alternatives rather than fields, so ts_mailbox_ref writes its body and ts_record
// is not used for it.
template <>
struct TsName<search::MailboxRef> {
    static constexpr std::string_view value = "MailboxRef";
};
// Kept out of ORVANTA_TS_RECORDS, which would make ts_record look for its field table;
// records_module holds the interface as text.
template <>
struct TsName<commands::CliStatus> {
    static constexpr std::string_view value = "CliStatus";
};
#undef ORVANTA_TS_NAME

// The general form has no Item, so Item may be named only inside a branch already chosen by
// IsVector; the same holds for Value and IsOptional.
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
    using Item = T;
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
    using Value = T;
};

// Maps a C++ type to TypeScript text at compile time. The order of the branches matters where one
// type satisfies two tests, and the last branch takes whatever is left as a named record.
template <class M>
std::string ts_type() {
    if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, commands::Secret>) {
        return "string";
    } else if constexpr (std::is_same_v<M, commands::Null>) {
        return "null";
    } else if constexpr (std::is_same_v<M, bool>) {
        // Must stand before the integral test, because std::is_integral is also true for bool and
        // would turn it into "number".
        return "boolean";
    } else if constexpr (std::is_integral_v<M> || std::is_floating_point_v<M>) {
        return "number";
    } else if constexpr (json::JsonEnumType<M>) {
        // Joins the enum's JSON texts into a union: texts a and b give "a" | "b". The separator is
        // skipped only while the result is still empty.
        std::string out;
        for (const auto& [value, text] : json::JsonEnum<M>::names) {
            if (!out.empty()) out += " | ";
            out += quoted(text);
        }
        return out;
    } else if constexpr (IsVector<M>::value) {
        using Item = typename IsVector<M>::Item;
        auto item = ts_type<Item>();
        // The brackets are needed because [] binds tighter than the bar: "a" | "b"[] means the
        // string "a" or an array of "b", while ("a" | "b")[] is an array of either.
        if constexpr (json::JsonEnumType<Item>) item = "(" + item + ")";
        return item + "[]";
    } else if constexpr (IsOptional<M>::value) {
        // The optional is unwrapped without a trace. Whether the value may be missing or null is
        // added by the caller, in ts_member from the field's presence and in ts_answer for a whole
        // answer.
        return ts_type<typename IsOptional<M>::Value>();
    } else {
        return std::string(TsName<M>::value);
    }
}

// Records that only the page sends: a key with a default may be left out.
template <class T>
inline constexpr bool kSentOnly = false;
// Changes only defaulted fields: in ListQuery they are written with "?:", in the other records
// with ":", the argument records included. The specialisation has to come before the first use of
// ts_member for this type.
template <>
inline constexpr bool kSentOnly<search::ListQuery> = true;

// "key: T", "key?: T" or "key?: T | null" by the field's presence.
template <class T, class M>
std::string ts_member(const json::Field<T, M>& f) {
    // The key is written without quotes, so it must be a valid TypeScript property name.
    std::string out(f.key);
    // The presence decides the optional mark, not the C++ type. A string field with key k gives
    // "k: string" when required, "k?: string" when omittable and "k?: string | null" when
    // nullable.
    switch (f.presence) {
        case json::Presence::required:
            return out + ": " + ts_type<M>();
        case json::Presence::defaulted:
            return out + (kSentOnly<T> ? "?: " : ": ") + ts_type<M>();
        case json::Presence::omittable:
            return out + "?: " + ts_type<M>();
        case json::Presence::nullable:
            return out + "?: " + ts_type<M>() + " | null";
    }
    // Reached only by a presence not handled above, and then yields the key without a type.
    return out;
}

// Overload resolution picks between the two ts_field functions by the kind of table entry. Both
// take both outputs, so ts_record can call them alike; this one adds a line to the body.
template <class T, class M>
void ts_field(std::string&, std::ostringstream& body, const json::Field<T, M>& f) {
    body << "  " << ts_member(f) << ";\n";
}

// An inlined record becomes a base interface, so its fields are inherited and not listed again.
// Its type needs a TsName, and an interface of that name must be written to records.ts too.
template <class T, class M>
void ts_field(std::string& bases, std::ostringstream&, const json::Inlined<T, M>&) {
    // The first base opens the clause and later ones extend it: bases A and B give " extends A,
    // B".
    bases += bases.empty() ? " extends " : ", ";
    bases += TsName<M>::value;
}

template <class T>
void ts_record(std::ostringstream& ts) {
    // Bases and body are collected apart because an inlined entry may stand anywhere in the field
    // table, while the extends clause has to come before the opening brace.
    std::string bases;
    std::ostringstream body;
    // The comma fold visits the entries from left to right, so members appear in the order of the
    // field table.
    std::apply([&](const auto&... f) { (ts_field(bases, body, f), ...); },
               json::JsonRecord<T>::fields);
    ts << "export interface " << TsName<T>::value << bases << " {\n" << body.str() << "}\n\n";
}

// One alternative of the mailbox selector: its kind and its record's fields.
template <std::size_t I>
void ts_mailbox_alternative(std::ostringstream& ts) {
    using T = std::variant_alternative_t<I, search::MailboxRef>;
    // The kind is looked up by the alternative's position, so kMailboxKinds must list the kinds in
    // the same order as the variant's alternatives.
    ts << "  | { kind: " << quoted(search::kMailboxKinds[I]);
    // An alternative without a field table contributes its kind alone, as in { kind: "k" };
    // otherwise its members follow on the same line, separated by semicolons.
    if constexpr (json::JsonRecordType<T>)
        std::apply([&](const auto&... f) { ((ts << "; " << ts_member(f)), ...); },
                   json::JsonRecord<T>::fields);
    ts << " }";
}

template <std::size_t... I>
void ts_mailbox_ref(std::ostringstream& ts, std::index_sequence<I...>) {
    // The fold below runs through the indices in ascending order and starts a new line before each
    // alternative, giving one member of the union per line.
    ts << "export type MailboxRef =";
    ((ts << "\n", ts_mailbox_alternative<I>(ts)), ...);
    ts << ";\n\n";
}

std::string records_module() {
    std::ostringstream ts;
    ts << kHeader
       << "\n// The records the commands hand over, in their JSON forms (the field tables of\n"
          "// mail-core/model and of the commands' own records). A key the native side may\n"
          "// leave out is optional; one it writes as null when absent is optional and\n"
          "// nullable.\n\n";
    // Literal text, so a kind added to or renamed in the action's codec must be changed here by
    // hand; the compiler does not notice a difference.
    ts << "export type RuleAction =\n"
          "  | { kind: \"folder\"; path: string }\n"
          "  | { kind: \"newFolder\"; name: string }\n"
          "  | { kind: \"archive\" }\n"
          "  | { kind: \"markRead\" }\n"
          "  | { kind: \"trash\" };\n\n";
    // The count comes from the variant itself, so a new alternative is written without a change
    // here once its kind is in kMailboxKinds.
    ts_mailbox_ref(ts, std::make_index_sequence<std::variant_size_v<search::MailboxRef>>{});
    // Also kept by hand. Here binaryPath is a required key that may hold null, unlike the nullable
    // fields of the tables, whose key may be missing as well.
    ts << "export interface CliStatus {\n"
          "  bundled: boolean;\n"
          "  binaryPath: string | null;\n"
          "  linkPath: string;\n"
          "  installed: boolean;\n"
          "  inPath: boolean;\n"
          "  example: string;\n"
          "}\n\n";
#define ORVANTA_TS_RECORD(type, name) ts_record<type>(ts);
    // The order of the interfaces does not matter, since TypeScript lets one refer to another
    // declared further down.
    ORVANTA_TS_RECORDS(ORVANTA_TS_RECORD)
#undef ORVANTA_TS_RECORD
    ts << "// The commands' arguments (desktop/commands/command_records.h). A key that may\n"
          "// be absent or null is optional.\n\n";
// The names carry the suffix "Args", which keeps the argument records Attachment and Provider
// apart from the records of the same names written above.
#define ORVANTA_TS_ARGS_RECORD(type) ts_record<cargs::type>(ts);
    ORVANTA_TS_ARGS(ORVANTA_TS_ARGS_RECORD)
#undef ORVANTA_TS_ARGS_RECORD
    return ts.str();
}

// --- Command functions --------------------------------------------------------

// The TypeScript type of a command's answer: a value that may be absent is null.
template <class R>
std::string ts_answer() {
    // An answer has no key that could be left out, so absence has to show in the type: an optional
    // Draft gives "Draft | null".
    if constexpr (IsOptional<R>::value)
        return ts_type<typename IsOptional<R>::Value>() + " | null";
    else
        return ts_type<R>();
}

// Writes one function whose signature and call depend on the argument type, chosen at compile
// time. TsName is asked for only in the last branch, so NoArgs and RawUpload need no TypeScript
// name.
template <class A, class R>
void ts_command(std::ostringstream& ts, std::string_view name) {
    const std::string answer = ts_answer<R>();
    ts << "export function " << camel(name);
    if constexpr (std::is_same_v<A, commands::NoArgs>) {
        ts << "(): Promise<" << answer << "> {\n"
           << "  return invoke<" << answer << ">(" << quoted(name) << ");\n";
    } else if constexpr (std::is_same_v<A, commands::RawUpload>) {
        // A raw upload passes its bytes and headers as two separate parameters through invokeRaw,
        // in place of an argument record.
        ts << "(bytes: Uint8Array, headers: Record<string, string>): Promise<" << answer << "> {\n"
           << "  return invokeRaw<" << answer << ">(" << quoted(name) << ", bytes, headers);\n";
    } else {
        // With the name "set_seen" and the record SetSeen this begins "export function
        // setSeen(args: SetSeenArgs)". The name sent to invoke stays in its original form, and the
        // spread passes a shallow copy of the record.
        ts << "(args: " << TsName<A>::value << "): Promise<" << answer << "> {\n"
           << "  return invoke<" << answer << ">(" << quoted(name) << ", { ...args });\n";
    }
    ts << "}\n";
}

// Plain ASCII ranges, so the answer does not depend on the locale as the C library's character
// tests do.
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `text` holds `word` as a whole identifier.
bool has_word(std::string_view text, std::string_view word) {
    // A rejected match does not end the search, which resumes one character further on. "Account"
    // is refused inside "UpdateAccountArgs", where a letter precedes it, but found in a later
    // "Account[]".
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        // The test for position 0 comes first so that text[at - 1] is not read before the start;
        // the test against the size below does the same for the end.
        const bool starts = at == 0 || !is_word_char(text[at - 1]);
        const auto end = at + word.size();
        if (starts && (end == text.size() || !is_word_char(text[end]))) return true;
    }
    return false;
}

// The functions are generated before the import list, because that list is found by searching
// their finished text.
std::string commands_module() {
    std::ostringstream functions;
// The answer type is pasted as the table writes it, without a namespace, so it resolves through
// the using directive of the block below; the block keeps that directive away from the rest of the
// function.
#define ORVANTA_TS_COMMAND(name, arguments, answer) \
    ts_command<commands::arguments, answer>(functions, #name);
    {
        using namespace orvanta::commands;
        ORVANTA_COMMAND_TYPES(ORVANTA_TS_COMMAND)
    }
#undef ORVANTA_TS_COMMAND
    const std::string body = functions.str();

    // The records the functions name, imported from records.ts.
    std::vector<std::string_view> names{TsName<model::RuleAction>::value,
                                        TsName<search::MailboxRef>::value,
                                        TsName<commands::CliStatus>::value};
// Gathers every record name as a candidate; the loop below decides which are imported.
#define ORVANTA_TS_NAME_OF(type, name) names.push_back(name);
    ORVANTA_TS_RECORDS(ORVANTA_TS_NAME_OF)
#undef ORVANTA_TS_NAME_OF
#define ORVANTA_TS_ARGS_NAME_OF(type) names.push_back(TsName<cargs::type>::value);
    ORVANTA_TS_ARGS(ORVANTA_TS_ARGS_NAME_OF)
#undef ORVANTA_TS_ARGS_NAME_OF
    std::string imports;
    // Whole-word matching matters here: a plain search would import "Draft" merely because
    // "DraftAttachment" occurs.
    for (auto n : names)
        if (has_word(body, n)) imports += "  " + std::string(n) + ",\n";

    std::ostringstream ts;
    // The two import paths are relative to the output folder: records.ts must lie beside this
    // module, and the bridge in a neighbouring folder named "bridge". The type import is erased
    // when the page is compiled, so it adds nothing at run time.
    ts << kHeader
       << "\n// One function per command of the native command table, with the command's\n"
          "// argument record and answer (desktop/commands/command_types.h).\n"
          "import { invoke, invokeRaw } from \"../bridge/bridge\";\n"
          "import type {\n"
       << imports << "} from \"./records\";\n\n"
       << body;
    return ts.str();
}

// Leaves an equal file untouched, so its modification time stays and build steps that go by it
// need not run again. Returns true both for an unchanged file and for a complete write.
bool write_if_changed(const std::filesystem::path& path, const std::string& text) {
    {
        // The inner block closes the reader before the same path is opened for writing. Both
        // streams are binary, so no line-end translation can make equal texts look different. A
        // file that cannot be opened, as on the first run, counts as changed.
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::string old{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (old == text) return true;
        }
    }
    // Opening empties the file at once, so a write that fails midway leaves a shortened text,
    // which the next run finds different and writes again.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so an error such as a full disk may show only now; the state is
    // therefore read after it.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 means a wrong call, 1 a folder or file that could not be written.
    if (argc != 2) {
        std::fputs("usage: orvanta_page_names <folder>\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    // Creates missing parent folders too, and a folder that already exists is no error. With the
    // error code passed in, a failure is reported below instead of thrown.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
        return 1;
    }
    // All three texts are complete before the first file is touched.
    const std::pair<const char*, std::string> modules[] = {
        {"names.ts", names_module()},
        {"records.ts", records_module()},
        {"commands.ts", commands_module()},
    };
    for (const auto& [name, text] : modules) {
        // The first failure ends the run and leaves the modules before it in place; a repeated run
        // skips those that are already up to date.
        if (!write_if_changed(folder / name, text)) {
            std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
            return 1;
        }
    }
    return 0;
}
