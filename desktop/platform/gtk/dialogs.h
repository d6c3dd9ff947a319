// The native open and save dialogs (GtkFileChooserNative, so portals serve them
// where the desktop has them), with the options the interface passes in the
// framework's dialog calls.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/json.h"
#include "result.h"

namespace orvanta::platform::gtk {

using Json = mail_core::model::json::Json;

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct OpenDialogOptions {
    bool multiple = false;
    bool directory = false;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
};

struct SaveDialogOptions {
    std::optional<std::string> title;
    // A file name, or a path whose folder the dialog starts in.
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
};

// From the call's arguments ({multiple, directory, title, defaultPath, filters:
// [{name, extensions}]}); unknown keys are ignored.
mail_core::Result<OpenDialogOptions> open_dialog_options(const Json& args);
mail_core::Result<SaveDialogOptions> save_dialog_options(const Json& args);

// Shows the dialog modal to `parent` and calls `done` once on the main thread
// with the chosen paths (empty when cancelled). Main thread.
void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options,
                      std::function<void(std::vector<std::filesystem::path>)> done);
// The folder a save dialog starts in: that of an absolute default path, else the
// user's Downloads folder, else the home folder.
std::filesystem::path save_dialog_folder(const std::optional<std::string>& default_path);
// The same for saving: the chosen path, none when cancelled. The dialog asks
// before replacing an existing file.
void show_save_dialog(GtkWindow* parent, const SaveDialogOptions& options,
                      std::function<void(std::optional<std::filesystem::path>)> done);

}  // namespace orvanta::platform::gtk
