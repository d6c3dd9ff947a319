// The user's preferences (Settings) with their JSON form and defaults. Every
// read, from the database or from the interface, clamps the undo-send delay.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "model/block_list.h"
#include "model/json.h"
#include "result.h"

namespace mail_core::model {

// The JSON form stores the texts paired with these values in JsonEnum below, so reordering the
// enumerators leaves stored settings readable. A new enumerator needs its own pair there, and
// nothing makes the compiler ask for it.
enum class RemoteImagePolicy { never, ask, always };
enum class Theme { system, light, dark };
enum class UiScale { small, standard, large };
enum class ReplyView { quick, expanded, window };

// The largest undo-send delay a read gives: one day. Reading clamps the stored
// value to 0 … this, so that now + seconds × 1000 cannot overflow.
inline constexpr std::int64_t kMaxUndoSendSeconds = 24 * 60 * 60;

// The initialisers here serve the JSON form as well: JsonRecord<Settings> takes its defaults from
// a default-built Settings, so changing one also changes what a stored text without that key
// decodes to. A new field needs an entry in that list too, or it is neither written nor read.
struct Settings {
    std::int64_t undo_send_seconds = 0;
    bool threaded = true;
    RemoteImagePolicy load_remote_images = RemoteImagePolicy::ask;
    Theme theme = Theme::system;
    // A plain string rather than an enum, and the codec below does not compare it with these four
    // names.
    std::string language = "zh";  // "zh", "en", "ja" or "ko" in practice
    bool mark_read_on_open = true;
    bool notifications = true;
    UiScale ui_scale = UiScale::standard;
    BlockAction block_action = BlockAction::trash;
    bool show_sender_icons = true;
    ReplyView reply_view = ReplyView::quick;
    bool hide_dock_icon = false;
    bool auto_check_update = true;
    bool operator==(const Settings&) const = default;
};

// All 13 keys, compact; or "序列化失败：{}".
Result<std::string> encode_settings(const Settings& settings);
// Missing keys take their defaults; the reader's error text on failure.
Result<Settings> decode_settings(std::string_view text);

}  // namespace mail_core::model

namespace mail_core::model::json {

// Each pair carries its own enumerator, so the order of the entries has no meaning and the array's
// size follows from their number. The strings are the stored form: renaming one makes texts
// written earlier unreadable for that key.
template <>
struct JsonEnum<RemoteImagePolicy> {
    static constexpr std::array names{
        std::pair{RemoteImagePolicy::never, std::string_view("never")},
        std::pair{RemoteImagePolicy::ask, std::string_view("ask")},
        std::pair{RemoteImagePolicy::always, std::string_view("always")}};
};

template <>
struct JsonEnum<Theme> {
    static constexpr std::array names{std::pair{Theme::system, std::string_view("system")},
                                      std::pair{Theme::light, std::string_view("light")},
                                      std::pair{Theme::dark, std::string_view("dark")}};
};

template <>
struct JsonEnum<UiScale> {
    static constexpr std::array names{std::pair{UiScale::small, std::string_view("small")},
                                      std::pair{UiScale::standard, std::string_view("standard")},
                                      std::pair{UiScale::large, std::string_view("large")}};
};

template <>
struct JsonEnum<ReplyView> {
    static constexpr std::array names{std::pair{ReplyView::quick, std::string_view("quick")},
                                      std::pair{ReplyView::expanded, std::string_view("expanded")},
                                      std::pair{ReplyView::window, std::string_view("window")}};
};

template <>
struct JsonRecord<Settings> {
    // Must stay above fields, which reads it while being initialised; the two are initialised in
    // the order of declaration.
    static inline const Settings defaults{};
    // This one list drives both directions of the codec below. Its order is the order of the keys
    // in the written text and the order in which the fields are read, so the first bad field in
    // this order is the one reported.
    static inline const auto fields = std::tuple{
        with_default("undoSendSeconds", &Settings::undo_send_seconds, defaults.undo_send_seconds),
        with_default("threaded", &Settings::threaded, defaults.threaded),
        with_default("loadRemoteImages", &Settings::load_remote_images,
                     defaults.load_remote_images),
        with_default("theme", &Settings::theme, defaults.theme),
        with_default("language", &Settings::language, defaults.language),
        with_default("markReadOnOpen", &Settings::mark_read_on_open, defaults.mark_read_on_open),
        with_default("notifications", &Settings::notifications, defaults.notifications),
        with_default("uiScale", &Settings::ui_scale, defaults.ui_scale),
        with_default("blockAction", &Settings::block_action, defaults.block_action),
        with_default("showSenderIcons", &Settings::show_sender_icons, defaults.show_sender_icons),
        with_default("replyView", &Settings::reply_view, defaults.reply_view),
        with_default("hideDockIcon", &Settings::hide_dock_icon, defaults.hide_dock_icon),
        with_default("autoCheckUpdate", &Settings::auto_check_update, defaults.auto_check_update),
    };
};

// The record codec with one addition: every read, from the database or from
// the interface, clamps the undo-send delay (see kMaxUndoSendSeconds).
template <>
struct JsonCodec<Settings> {
    // Does not clamp: an undo_send_seconds of 90000 set in memory is written as 90000 and becomes
    // 86400 at the next read.
    static Json write(const Settings& in) {
        Json object = Json::object();
        // The comma fold runs write_field once per entry from left to right, which keeps the keys
        // in list order.
        std::apply([&](const auto&... f) { (detail::write_field(object, in, f), ...); },
                   JsonRecord<Settings>::fields);
        return object;
    }
    // Fills out field by field, then clamps. On failure the error is returned at once and out may
    // already hold the fields read before it, so a caller must not use it.
    static Result<void> read(const Json& j, Settings& out, const Path& path) {
        // Checked before the fields, so an array or null gives one type error for the whole value.
        if (!j.is_object()) return type_error(path, "an object", j);
        Result<void> r;
        // The && fold stops at the first field whose read fails, leaving that error in r; with ||
        // or a comma a later success would overwrite it.
        std::apply(
            [&](const auto&... f) {
                ((r = detail::read_field(j, out, f, path), r.has_value()) && ...);
            },
            JsonRecord<Settings>::fields);
        if (!r) return r;
        // Done after the fold, when the field holds either the text's value or the default: -5
        // becomes 0, 600 stays 600 and 90000 becomes 86400. An out-of-range delay is thus
        // corrected silently and is not an error.
        out.undo_send_seconds =
            std::clamp<std::int64_t>(out.undo_send_seconds, 0, kMaxUndoSendSeconds);
        return {};
    }
};

}  // namespace mail_core::model::json
