/*
 * Turns a chosen menu id into its effect: a page opened through the platform, the About panel, a
 * text on the clipboard, or an event sent to the interface. handle_menu_event is the entry and
 * tests the ids handled natively before it falls back to forwarding. The diagnostics path crosses
 * threads: the account data is gathered and the text built on the blocking pool, then the text is
 * posted back to the main thread, where GTK may be used. The About panel stays on the main thread
 * and shares one pointer that keeps a second panel from being built.
 */
#include "shell/menu_actions.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <sys/utsname.h>
#include <time.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <fstream>
#include <sstream>

#include "commands/event_table.h"
#include "mime/text_util.h"
#include "platform/gtk/main_thread.h"
#include "shell/menu_table.h"
#include "shell/shell.h"
#include "shell/translations.h"
#include "shell/web_window.h"
#include "text/utf8.h"

#ifndef ORVANTA_SOURCE_PAGE
// The build may define this macro and the next one itself; the values here apply only when it does
// not.
#define ORVANTA_SOURCE_PAGE "https://github.com/vortaplex/orvanta"
#endif
#ifndef ORVANTA_WEB_SITE
#define ORVANTA_WEB_SITE "https://orvanta.vortaplex.com"
#endif

namespace orvanta::shell {

namespace {

namespace model = mail_core::model;

constexpr std::string_view kAppVersion = "0.1.21";

// Turns a time in milliseconds since the epoch into local time to the minute, or the translated
// "never" when there is none. A value that the calendar functions cannot handle is printed as its
// raw number of milliseconds, so the line is never left blank.
std::string last_sync_text(std::string_view language, std::optional<std::int64_t> millis) {
    if (!millis) return translate(language, "diag.never");
    std::int64_t seconds = *millis / 1000;
    // Division truncates towards zero, so times before 1970 need one second less to round down:
    // -1500 gives -1 with remainder -500, and becomes -2.
    if (*millis % 1000 < 0) --seconds;
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    // The first test catches a time_t too narrow for the value, the second a year that does not
    // fit struct tm.
    if (static_cast<std::int64_t>(t) != seconds || !localtime_r(&t, &local))
        return std::to_string(*millis);
    char buf[64];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local) == 0)
        return std::to_string(*millis);
    return buf;
}

std::string_view status_key(model::AccountStatus status) {
    switch (status) {
        case model::AccountStatus::ok:
            return "diag.status-ok";
        case model::AccountStatus::syncing:
            return "diag.status-syncing";
        case model::AccountStatus::error:
            return "diag.status-error";
    }
    // Reached only by a value outside the enumerators above; it is reported as an error. With no
    // default label, a compiler can still warn about an enumerator added later.
    return "diag.status-error";
}

// One value of /etc/os-release: quotes removed, backslash escapes undone.
std::string os_release_value(std::string_view raw) {
    // Two characters are the minimum for a pair of quotes: a lone quote would match itself as
    // front and back, and the length minus 2 below would wrap around.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') &&
        raw.back() == raw.front()) {
        const bool single = raw.front() == '\'';
        raw = raw.substr(1, raw.size() - 2);
        // Between single quotes a backslash is an ordinary character, so the text is returned as
        // it stands.
        if (single) return std::string(raw);
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
            out += raw[i];
        }
        return out;
    }
    return std::string(raw);
}

// The language and the state are captured by value because the work runs after this function may
// have returned. With no application state the account list stays empty and the text still gets
// copied, reporting zero accounts.
void copy_diagnostics(Shell& shell) {
    const auto language = shell.menu_state.menu_language();
    auto state = shell.app_state.lookup_app_state();
    // The store and the secret store block: read off the main thread, then hand
    // the text to the clipboard there.
    boost::asio::post(shell.runtime.blocking_pool(), [language, state] {
        std::vector<DiagnosticsAccount> accounts;
        if (state) accounts = mail_core::engine::diagnostics_accounts(*state->engine);
        auto text = diagnostics_text(language, system_description(), accounts);
        platform::gtk::post_to_main([text = std::move(text)] {
            if (GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD))
                gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        });
    });
}

// The About panel on screen, or null. show_about_panel sets it and the panel's "destroy" handler
// clears it; use it on the main thread only.
GtkWidget* open_about_panel = nullptr;

// The panel's page stack asks for a height of 100 pixels of its own, more than the
// version line needs: every stack under `widget` keeps only its width request.
void stack_fits_its_page(GtkWidget* widget) {
    // A height request of -1 hands the height back to the stack's own content. The width is read
    // first because the setter replaces both values at once.
    if (GTK_IS_STACK(widget)) {
        int width = -1;
        gtk_widget_get_size_request(widget, &width, nullptr);
        gtk_widget_set_size_request(widget, width, -1);
    }
    // Unlike gtk_container_foreach, forall also visits a container's internal children, so a stack
    // inside a composite widget is reached too.
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget), +[](GtkWidget* child, gpointer) { stack_fits_its_page(child); },
            nullptr);
}

}  // namespace

std::string_view source_page_address() {
    return ORVANTA_SOURCE_PAGE;
}

std::string_view web_site_address() {
    return ORVANTA_WEB_SITE;
}

// The table in menu_table.h decides, so an item the page carries out needs no branch in
// handle_menu_event.
bool is_forwarded_menu_id(std::string_view id) {
    return menu_ids::handled_by_page(id);
}

void open_external_url(Shell& shell, const std::string& address) {
    (void)shell.platform.open_url(address);
}

// The first matching branch wins, so an id named here is not forwarded under the menu prefix even
// if the table marks it for the page. Events without data carry the JSON text "null".
void handle_menu_event(Shell& shell, std::string_view id) {
    if (id == menu_ids::help) {
        open_external_url(shell, fmt::format("{}#readme", source_page_address()));
    } else if (id == menu_ids::feedback) {
        open_external_url(shell, fmt::format("{}/issues", source_page_address()));
    } else if (id == menu_ids::about) {
        auto language = native_language(shell.menu_state);
        // The posted closure keeps a reference to the shell, which must still exist when the
        // closure runs.
        platform::gtk::post_to_main(
            [&shell, language = std::move(language)] { show_about_panel(shell, language); });
    } else if (id == menu_ids::diagnostics) {
        copy_diagnostics(shell);
    } else if (id == menu_ids::check_update) {
        shell.emit_to_all(page_events::update_check, "null");
    } else if (is_forwarded_menu_id(id)) {
        shell.emit_to_all(fmt::format("{}{}", page_events::kMenuPrefix, id), "null");
    }
}

std::string about_link_html(std::string_view language, std::string_view separator,
                            std::string_view label_key, std::string_view address) {
    // Only the visible text is shortened, by the 8 characters of the scheme; the href keeps the
    // full address so that the link can be opened.
    std::string_view shown = address;
    while (shown.starts_with("https://")) shown.remove_prefix(8);
    return fmt::format("{}{}<a href=\"{}\">{}</a>",
                       mail_core::mime::html_escape(translate(language, label_key)), separator,
                       address, shown);
}

// The full-width colon brings its own spacing and so has no space after it. The codes are compared
// whole: "zh-CN" would get the plain colon.
std::string_view about_separator(std::string_view language) {
    return language == "zh" || language == "ja" ? "：" : ": ";
}

// Translations are escaped before they enter the markup, since a bare & or < would make Pango
// reject the whole label.
std::string about_credits_markup(std::string_view language) {
    const auto separator = about_separator(language);
    return fmt::format(
        "{}\n\n<small>{}\n{}</small>\n\n<span size=\"small\" alpha=\"60%\">{}</span>",
        mail_core::mime::html_escape(translate(language, "about.tagline")),
        about_link_html(language, separator, "about.website", web_site_address()),
        about_link_html(language, separator, "about.source", source_page_address()),
        mail_core::mime::html_escape(translate(language, "about.license")));
}

void show_about_panel(Shell& shell, std::string_view language) {
    // The pointer is non-null only between a panel's creation and its destruction, so a repeated
    // choice raises the existing panel and keeps the language it was built in.
    if (open_about_panel) {
        gtk_window_present(GTK_WINDOW(open_about_panel));
        return;
    }
    GtkWidget* panel = gtk_about_dialog_new();
    auto* about = GTK_ABOUT_DIALOG(panel);
    const auto name = translate(language, "app.name");
    gtk_about_dialog_set_program_name(about, name.c_str());
    gtk_about_dialog_set_version(about, std::string(kAppVersion).c_str());
    // After the name, which sets a title of the toolkit's own.
    gtk_window_set_title(GTK_WINDOW(panel), translate(language, "app.about").c_str());
    if (GdkPixbuf* logo = shell.app_icon(112)) {
        gtk_about_dialog_set_logo(about, logo);
        // The dialog holds its own reference to the logo, so the one obtained from app_icon is
        // released here.
        g_object_unref(logo);
    } else {
        gtk_about_dialog_set_logo_icon_name(about, nullptr);
    }
    // The tagline, the two links and the license in one label under the version;
    // links open through the program's opener.
    GtkWidget* credits = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(credits), about_credits_markup(language).c_str());
    gtk_label_set_justify(GTK_LABEL(credits), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap(GTK_LABEL(credits), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(credits), 48);
    g_signal_connect(credits, "activate-link", G_CALLBACK(+[](GtkLabel*, gchar* uri, Shell* s) {
                         open_external_url(*s, uri);
                         // TRUE stops the label's default handler, which would otherwise open the
                         // link a second time.
                         return TRUE;
                     }),
                     &shell);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(panel));
    // Without this the version stood about 90 pixels above the text below it.
    stack_fits_its_page(content);
    gtk_box_pack_start(GTK_BOX(content), credits, FALSE, FALSE, 0);
    gtk_widget_set_margin_bottom(credits, 12);
    // Presenting the window shows the window itself but not a child added by hand, so the label
    // needs its own call.
    gtk_widget_show(credits);
    if (auto* main = shell.window(config::kMainWindowLabel); main && main->gtk_window())
        gtk_window_set_transient_for(GTK_WINDOW(panel), main->gtk_window());
    gtk_window_set_position(GTK_WINDOW(panel), GTK_WIN_POS_CENTER_ON_PARENT);
    // A dialog's response does not close it. Destroying it here also triggers the handler below,
    // without which the pointer would dangle and the next choice would present a dead window.
    g_signal_connect(panel, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    g_signal_connect(panel, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer) { open_about_panel = nullptr; }),
                     nullptr);
    open_about_panel = panel;
    gtk_window_present(GTK_WINDOW(panel));
}

// Builds the title, the version, system and account count lines, then one line for each account,
// or a single "none" line. An account's last error follows on an indented line when it is not
// empty. The closing note ends the text without a line feed.
std::string diagnostics_text(std::string_view language, std::string_view system,
                             std::span<const DiagnosticsAccount> accounts) {
    auto t = [&](std::string_view key) { return translate(language, key); };
    std::string out =
        fmt::format("{}\n{}: {}\n{}: {}\n{}: {}\n", t("diag.title"), t("diag.version"), kAppVersion,
                    t("diag.system"), system, t("diag.accounts"), accounts.size());
    if (accounts.empty()) out += fmt::format("{}\n", t("diag.none"));
    for (const auto& a : accounts) {
        out += fmt::format("- {} | {}: {} | {}: {}\n", mask_address(a.email), t("diag.status"),
                           t(status_key(a.status)), t("diag.last-sync"),
                           last_sync_text(language, a.last_sync_at));
        if (a.last_error && !a.last_error->empty())
            out += fmt::format("  {}: {}\n", t("diag.last-error"), *a.last_error);
    }
    out += t("diag.note");
    return out;
}

// Reads KEY=value lines, splitting at the first "=" so that a value may contain more of them.
// Lines without "=" and empty values are skipped, which leaves the defaults in place; a repeated
// key takes its last non-empty value. For example, NAME="Foo" without VERSION_ID on x86_64 gives
// "Foo ? (x86_64)".
std::string system_description(std::string_view os_release, std::string_view machine) {
    std::string name = "Linux";
    std::string version = "?";
    std::istringstream lines{std::string(os_release)};
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto key = std::string_view(line).substr(0, eq);
        auto value = os_release_value(std::string_view(line).substr(eq + 1));
        if (value.empty()) continue;
        if (key == "NAME") name = value;
        if (key == "VERSION_ID") version = value;
    }
    return fmt::format("{} {} ({})", name, version, machine);
}

std::string system_description() {
    std::string os_release;
    // The first file that opens is used and the second is only a fallback. When neither opens, the
    // empty text gives "Linux ?" before the architecture.
    for (auto path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::ostringstream s;
        s << in.rdbuf();
        // The description ends up in gtk_clipboard_set_text, which expects UTF-8, while the file
        // may hold any bytes.
        os_release = mail_core::text::utf8_lossy(s.str());
        break;
    }
    struct utsname u {};
    std::string machine = ::uname(&u) == 0 ? u.machine : "?";
    return system_description(os_release, machine);
}

}  // namespace orvanta::shell
