// Writes the web interface's names from the native side's tables: the command
// names (commands/command_table.h), the event names (commands/event_table.h) and
// the menu ids (shell/menu_table.h) into names.ts, which the page imports. The
// build runs it before the page is type-checked and bundled, so a name that is
// renamed or removed in a table breaks the page's build where the page uses it.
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

#include "commands/command_table.h"
#include "commands/event_table.h"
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
    };
    for (const auto& [name, text] : modules) {
        if (!write_if_changed(folder / name, text)) {
            std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
            return 1;
        }
    }
    return 0;
}
