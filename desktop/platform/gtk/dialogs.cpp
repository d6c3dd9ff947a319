/*
 * Reads the JSON arguments of a dialog call into options, then shows a native GTK file chooser and
 * passes the answer to a callback. Both option readers go through optional_field and filters_of,
 * which report a bad value as an error naming its key. Both show functions build a chooser, set
 * its folder and filters and hand it to run_dialog, which does not wait; the answer comes later
 * from the main loop, by way of chosen_paths.
 */
#include "platform/gtk/dialogs.h"

namespace orvanta::platform::gtk {

namespace {

using mail_core::fail;

// An empty optional inside a success means the key is absent or null; a failure means the value
// has the wrong type. With "multiple" set to the text "yes", get<bool> throws and the caller gets
// an error naming `multiple`.
template <class T>
mail_core::Result<std::optional<T>> optional_field(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::optional<T>{};
    try {
        return std::optional<T>(it->get<T>());
    } catch (const std::exception&) {
        return fail(mail_core::ErrorKind::other,
                    std::string("invalid dialog option `") + key + "`");
    }
}

// A value that is not an array, or an entry that is not an object, fails the whole call, while a
// name or extension of the wrong type is just left out. An entry with name 5 and extensions
// ["pdf", "", 7] gives an unnamed filter for pdf alone.
mail_core::Result<std::vector<FileFilter>> filters_of(const Json& args) {
    std::vector<FileFilter> out;
    auto it = args.find("filters");
    if (it == args.end() || it->is_null()) return out;
    if (!it->is_array())
        return fail(mail_core::ErrorKind::other, std::string("invalid dialog option `filters`"));
    for (const auto& f : *it) {
        if (!f.is_object())
            return fail(mail_core::ErrorKind::other,
                        std::string("invalid dialog option `filters`"));
        FileFilter filter;
        if (auto name = f.find("name"); name != f.end() && name->is_string())
            filter.name = name->get<std::string>();
        if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
            for (const auto& e : *ext)
                if (e.is_string() && !e.get_ref<const std::string&>().empty())
                    filter.extensions.push_back(e.get<std::string>());
        out.push_back(std::move(filter));
    }
    return out;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // "pdf" becomes *.pdf, but "*" is kept as it is, since *.* would miss names without a dot.
        for (const auto& ext : f.extensions)
            gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

std::vector<std::filesystem::path> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::filesystem::path> out;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* f = files; f; f = f->next) {
        // A choice with no local path gives null and is skipped, so the result can be shorter than
        // the selection.
        if (char* path = g_file_get_path(G_FILE(f->data))) {
            out.emplace_back(path);
            g_free(path);
        }
    }
    // The caller owns both the list and a reference to each file.
    g_slist_free_full(files, g_object_unref);
    return out;
}

// Keeps the dialog and its callback until it answers.
template <class Done>
void run_dialog(GtkFileChooserNative* dialog, Done done) {
    // The callback lives on the heap because this function returns before the user answers. The
    // destroy notifier deletes it when the signal connection goes away with the dialog.
    auto* boxed = new Done(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
            (*static_cast<Done*>(data))(GTK_FILE_CHOOSER(d), response == GTK_RESPONSE_ACCEPT);
            // Drops the reference from gtk_file_chooser_native_new, and only after the callback
            // has read the chosen files.
            g_object_unref(d);
        }),
        boxed, [](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

mail_core::Result<OpenDialogOptions> open_dialog_options(const Json& args) {
    OpenDialogOptions o;
    if (!args.is_object()) return o;
    auto multiple = optional_field<bool>(args, "multiple");
    auto directory = optional_field<bool>(args, "directory");
    auto title = optional_field<std::string>(args, "title");
    auto path = optional_field<std::string>(args, "defaultPath");
    auto filters = filters_of(args);
    // All fields are read by now, so the order of these checks decides which error is reported
    // when several are bad: multiple first, filters last.
    if (!multiple) return fail(multiple.error());
    if (!directory) return fail(directory.error());
    if (!title) return fail(title.error());
    if (!path) return fail(path.error());
    if (!filters) return fail(filters.error());
    o.multiple = multiple->value_or(false);
    o.directory = directory->value_or(false);
    o.title = *title;
    o.default_path = *path;
    o.filters = std::move(*filters);
    return o;
}

mail_core::Result<SaveDialogOptions> save_dialog_options(const Json& args) {
    SaveDialogOptions o;
    if (!args.is_object()) return o;
    auto title = optional_field<std::string>(args, "title");
    auto path = optional_field<std::string>(args, "defaultPath");
    auto filters = filters_of(args);
    if (!title) return fail(title.error());
    if (!path) return fail(path.error());
    if (!filters) return fail(filters.error());
    o.title = *title;
    o.default_path = *path;
    o.filters = std::move(*filters);
    return o;
}

void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options,
                      std::function<void(std::vector<std::filesystem::path>)> done) {
    auto action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title ? options.title->c_str() : nullptr, parent, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    // A relative path is passed over, which leaves the starting folder to GTK.
    if (options.default_path && std::filesystem::path(*options.default_path).is_absolute())
        gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
    add_filters(chooser, options.filters);
    run_dialog(dialog, [done = std::move(done)](GtkFileChooser* c, bool accepted) {
        done(accepted ? chosen_paths(c) : std::vector<std::filesystem::path>{});
    });
}

std::filesystem::path save_dialog_folder(const std::optional<std::string>& default_path) {
    if (default_path) {
        std::filesystem::path p(*default_path);
        // Both /srv/mail/a.pdf and /srv/mail/ give /srv/mail.
        if (p.is_absolute() && p.has_parent_path()) return p.parent_path();
    }
    // A bare file name: the user's Downloads folder, else the home folder, never
    // the folder the program happened to be started in.
    std::error_code ec;
    const std::filesystem::path home = g_get_home_dir();
    // With an error code, a folder that cannot be examined counts as missing instead of throwing.
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        downloads && std::filesystem::is_directory(downloads, ec))
        return downloads;
    if (std::filesystem::is_directory(home / "Downloads", ec)) return home / "Downloads";
    return home;
}

void show_save_dialog(GtkWindow* parent, const SaveDialogOptions& options,
                      std::function<void(std::optional<std::filesystem::path>)> done) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(options.title ? options.title->c_str() : nullptr, parent,
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, save_dialog_folder(options.default_path).c_str());
    if (options.default_path) {
        std::filesystem::path p(*options.default_path);
        // A default path ending in a slash has no file name, so it sets only the folder.
        if (!p.filename().empty()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
    add_filters(chooser, options.filters);
    run_dialog(dialog, [done = std::move(done)](GtkFileChooser* c, bool accepted) {
        std::optional<std::filesystem::path> chosen;
        if (accepted) {
            auto paths = chosen_paths(c);
            // An accepted choice without a local path is reported as none, just like a cancelled
            // dialog.
            if (!paths.empty()) chosen = paths.front();
        }
        done(std::move(chosen));
    });
}

}  // namespace orvanta::platform::gtk
