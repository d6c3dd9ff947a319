// Writes the web interface's names and record types from the native side's
// tables: the command names (commands/command_table.h), the event names
// (commands/event_table.h) and the menu ids (shell/menu_table.h) into names.ts,
// one function per command into commands.ts, and the records the commands hand
// over, from their JSON field tables (mail-core/model), into records.ts. The
// build runs it before the page is type-checked and bundled, so a name, key or
// type that changes in a table breaks the page's build where the page relies on
// the old one.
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
#include <vector>

#include "commands/command_table.h"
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
#include "shell/menu_table.h"

namespace {

constexpr std::string_view kHeader =
    "// Written by the build (desktop/web/gen/page_names.cpp) from the native side's\n"
    "// tables; edit the tables, not this file.\n";

// "add_account" -> "addAccount".
std::string camel(std::string_view ident) {
    std::string out;
    bool upper = false;
    for (char c : ident) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out;
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string names_module() {
    std::ostringstream ts;
    ts << kHeader << "\n";

    ts << "// The commands of the native side, in the order of its command table.\n"
          "export const COMMANDS = [\n";
    for (const auto& c : orvanta::commands::kCommands) ts << "  " << quoted(c.name) << ",\n";
    ts << "] as const;\n"
          "export type CommandName = (typeof COMMANDS)[number];\n\n";

    ts << "// The events that the native side sends to the page.\n"
          "export const EVENTS = {\n";
#define ORVANTA_TS_EVENT(ident, name) ts << "  " << camel(#ident) << ": " << quoted(name) << ",\n";
    ORVANTA_PAGE_EVENTS(ORVANTA_TS_EVENT)
#undef ORVANTA_TS_EVENT
    ts << "} as const;\n\n";

    ts << "// The menu bar's item ids.\n"
          "export const MENU = {\n";
#define ORVANTA_TS_MENU(ident, id, handler) \
    ts << "  " << camel(#ident) << ": " << quoted(id) << ",\n";
    ORVANTA_MENU_ITEMS(ORVANTA_TS_MENU)
#undef ORVANTA_TS_MENU
    ts << "} as const;\n"
          "export type MenuId = (typeof MENU)[keyof typeof MENU];\n\n";

    ts << "// The items the page carries out: each arrives as the event \"menu://<id>\".\n"
          "export const PAGE_MENU_IDS = [\n";
    for (const auto& item : orvanta::shell::menu_ids::kItems)
        if (item.handler == orvanta::shell::menu_ids::Handler::page)
            ts << "  " << quoted(item.id) << ",\n";
    ts << "] as const;\n"
          "export type PageMenuId = (typeof PAGE_MENU_IDS)[number];\n\n";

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

// The TypeScript name of each record written to records.ts.
template <class T>
struct TsName;
#define ORVANTA_TS_RECORDS(X)                    \
    X(model::Address, "Address")                 \
    X(model::Attachment, "Attachment")           \
    X(model::MessageSummary, "MessageSummary")   \
    X(model::MessagePage, "MessagePage")         \
    X(model::MessageDetail, "MessageDetail")     \
    X(model::ServerConfig, "ServerConfig")       \
    X(model::Account, "Account")                 \
    X(model::Folder, "Folder")                   \
    X(model::DraftAttachment, "DraftAttachment") \
    X(model::Draft, "Draft")                     \
    X(model::OutboxItem, "OutboxItem")           \
    X(model::Contact, "Contact")                 \
    X(model::BlockRule, "BlockRule")             \
    X(model::BlockLogEntry, "BlockLogEntry")     \
    X(model::RuleConditions, "RuleConditions")   \
    X(model::MailRule, "MailRule")               \
    X(model::Settings, "Settings")
#define ORVANTA_TS_NAME(type, name)                     \
    template <>                                         \
    struct TsName<type> {                               \
        static constexpr std::string_view value = name; \
    };
ORVANTA_TS_RECORDS(ORVANTA_TS_NAME)
// A tagged union with a codec of its own: its TypeScript form is written by hand
// beside its codec's kinds (model/rule.cpp).
template <>
struct TsName<model::RuleAction> {
    static constexpr std::string_view value = "RuleAction";
};
#undef ORVANTA_TS_NAME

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

template <class M>
std::string ts_type() {
    if constexpr (std::is_same_v<M, std::string>) {
        return "string";
    } else if constexpr (std::is_same_v<M, bool>) {
        return "boolean";
    } else if constexpr (std::is_integral_v<M> || std::is_floating_point_v<M>) {
        return "number";
    } else if constexpr (json::JsonEnumType<M>) {
        std::string out;
        for (const auto& [value, text] : json::JsonEnum<M>::names) {
            if (!out.empty()) out += " | ";
            out += quoted(text);
        }
        return out;
    } else if constexpr (IsVector<M>::value) {
        using Item = typename IsVector<M>::Item;
        auto item = ts_type<Item>();
        if constexpr (json::JsonEnumType<Item>) item = "(" + item + ")";
        return item + "[]";
    } else if constexpr (IsOptional<M>::value) {
        return ts_type<typename IsOptional<M>::Value>();
    } else {
        return std::string(TsName<M>::value);
    }
}

template <class T, class M>
void ts_field(std::string& bases, std::ostringstream& body, const json::Field<T, M>& f) {
    body << "  " << f.key;
    switch (f.presence) {
        case json::Presence::required:
        case json::Presence::defaulted:
            body << ": " << ts_type<M>();
            break;
        case json::Presence::omittable:
            body << "?: " << ts_type<M>();
            break;
        case json::Presence::nullable:
            body << "?: " << ts_type<M>() << " | null";
            break;
    }
    body << ";\n";
    (void)bases;
}

template <class T, class M>
void ts_field(std::string& bases, std::ostringstream&, const json::Inlined<T, M>&) {
    bases += bases.empty() ? " extends " : ", ";
    bases += TsName<M>::value;
}

template <class T>
void ts_record(std::ostringstream& ts) {
    std::string bases;
    std::ostringstream body;
    std::apply([&](const auto&... f) { (ts_field(bases, body, f), ...); },
               json::JsonRecord<T>::fields);
    ts << "export interface " << TsName<T>::value << bases << " {\n" << body.str() << "}\n\n";
}

std::string records_module() {
    std::ostringstream ts;
    ts << kHeader
       << "\n// The records the commands hand over, in their JSON forms (the field tables of\n"
          "// mail-core/model). A key the native side may leave out is optional; one it\n"
          "// writes as null when absent is optional and nullable.\n\n";
    ts << "export type RuleAction =\n"
          "  | { kind: \"folder\"; path: string }\n"
          "  | { kind: \"newFolder\"; name: string }\n"
          "  | { kind: \"archive\" }\n"
          "  | { kind: \"markRead\" }\n"
          "  | { kind: \"trash\" };\n\n";
#define ORVANTA_TS_RECORD(type, name) ts_record<type>(ts);
    ORVANTA_TS_RECORDS(ORVANTA_TS_RECORD)
#undef ORVANTA_TS_RECORD
    return ts.str();
}

// --- Command functions --------------------------------------------------------

std::string commands_module() {
    std::ostringstream ts;
    ts << kHeader
       << "\n// One function per command of the native command table. The result type is the\n"
          "// caller's to name (the record of records.ts the command answers with).\n"
          "import { invoke, type Args } from \"../bridge/bridge\";\n\n";
    for (const auto& c : orvanta::commands::kCommands) {
        ts << "export function " << camel(c.name) << "<T = unknown>(args?: Args): Promise<T> {\n"
           << "  return invoke<T>(" << quoted(c.name) << ", args);\n"
           << "}\n";
    }
    return ts.str();
}

bool write_if_changed(const std::filesystem::path& path, const std::string& text) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::string old{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (old == text) return true;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: orvanta_page_names <folder>\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
        return 1;
    }
    const std::pair<const char*, std::string> modules[] = {
        {"names.ts", names_module()},
        {"records.ts", records_module()},
        {"commands.ts", commands_module()},
    };
    for (const auto& [name, text] : modules) {
        if (!write_if_changed(folder / name, text)) {
            std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
            return 1;
        }
    }
    return 0;
}
