// The user's preferences (Settings) with their JSON form and defaults, stored
// under the kv key "settings"; reading applies the one-time reset of the old
// undo-send default, and the effective settings follow the system language
// until the user has saved settings once.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/system_language.h"
#include "result.h"
#include "store/block_list.h"
#include "store/json.h"
#include "store/store.h"

namespace mail_core::store {

enum class RemoteImagePolicy { never, ask, always };
enum class Theme { system, light, dark };
enum class UiScale { small, standard, large };
enum class ReplyView { quick, expanded, window };

// The largest undo-send delay a read gives: one day. Reading clamps the stored
// value to 0 … this, so that now + seconds × 1000 cannot overflow.
inline constexpr std::int64_t kMaxUndoSendSeconds = 24 * 60 * 60;

struct Settings {
    std::int64_t undo_send_seconds = 0;
    bool threaded = true;
    RemoteImagePolicy load_remote_images = RemoteImagePolicy::ask;
    Theme theme = Theme::system;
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

// kv keys of this module.
inline constexpr std::string_view kSettingsKey = "settings";
inline constexpr std::string_view kUndoSendFixKey = "mig_undo_send_0";

// All 13 keys, compact; or "序列化失败：{}".
Result<std::string> encode_settings(const Settings& settings);
// Missing keys take their defaults; the reader's error text on failure.
Result<Settings> decode_settings(std::string_view text);

// The stored settings (defaults without a row). The first call on a database
// resets a stored undo-send delay of exactly 10 s, the old default, to 0 and
// writes the marker mig_undo_send_0. An undecodable row fails with
// "本地数据库错误：{}".
Result<Settings> load_settings(Store& store);
Result<void> save_settings(Store& store, const Settings& settings);

// load_settings, with `language` replaced by the system language while no
// settings row exists. `system_lang` is injectable for tests.
Result<Settings> load_effective_settings(
    Store& store, const std::function<std::string()>& system_lang = platform::system_language);

}  // namespace mail_core::store

namespace mail_core::model::json {

template <>
struct JsonEnum<store::RemoteImagePolicy> {
    static constexpr std::array names{
        std::pair{store::RemoteImagePolicy::never, std::string_view("never")},
        std::pair{store::RemoteImagePolicy::ask, std::string_view("ask")},
        std::pair{store::RemoteImagePolicy::always, std::string_view("always")}};
};

template <>
struct JsonEnum<store::Theme> {
    static constexpr std::array names{std::pair{store::Theme::system, std::string_view("system")},
                                      std::pair{store::Theme::light, std::string_view("light")},
                                      std::pair{store::Theme::dark, std::string_view("dark")}};
};

template <>
struct JsonEnum<store::UiScale> {
    static constexpr std::array names{
        std::pair{store::UiScale::small, std::string_view("small")},
        std::pair{store::UiScale::standard, std::string_view("standard")},
        std::pair{store::UiScale::large, std::string_view("large")}};
};

template <>
struct JsonEnum<store::ReplyView> {
    static constexpr std::array names{
        std::pair{store::ReplyView::quick, std::string_view("quick")},
        std::pair{store::ReplyView::expanded, std::string_view("expanded")},
        std::pair{store::ReplyView::window, std::string_view("window")}};
};

template <>
struct JsonRecord<store::Settings> {
    static inline const store::Settings defaults{};
    static inline const auto fields = std::tuple{
        with_default("undoSendSeconds", &store::Settings::undo_send_seconds,
                     defaults.undo_send_seconds),
        with_default("threaded", &store::Settings::threaded, defaults.threaded),
        with_default("loadRemoteImages", &store::Settings::load_remote_images,
                     defaults.load_remote_images),
        with_default("theme", &store::Settings::theme, defaults.theme),
        with_default("language", &store::Settings::language, defaults.language),
        with_default("markReadOnOpen", &store::Settings::mark_read_on_open,
                     defaults.mark_read_on_open),
        with_default("notifications", &store::Settings::notifications, defaults.notifications),
        with_default("uiScale", &store::Settings::ui_scale, defaults.ui_scale),
        with_default("blockAction", &store::Settings::block_action, defaults.block_action),
        with_default("showSenderIcons", &store::Settings::show_sender_icons,
                     defaults.show_sender_icons),
        with_default("replyView", &store::Settings::reply_view, defaults.reply_view),
        with_default("hideDockIcon", &store::Settings::hide_dock_icon, defaults.hide_dock_icon),
        with_default("autoCheckUpdate", &store::Settings::auto_check_update,
                     defaults.auto_check_update),
    };
};

// The record codec with one addition: every read, from the database or from
// the interface, clamps the undo-send delay (see store::kMaxUndoSendSeconds).
template <>
struct JsonCodec<store::Settings> {
    static Json write(const store::Settings& in) {
        Json object = Json::object();
        std::apply([&](const auto&... f) { (detail::write_field(object, in, f), ...); },
                   JsonRecord<store::Settings>::fields);
        return object;
    }
    static Result<void> read(const Json& j, store::Settings& out, const Path& path) {
        if (!j.is_object()) return type_error(path, "an object", j);
        Result<void> r;
        std::apply(
            [&](const auto&... f) {
                ((r = detail::read_field(j, out, f, path), r.has_value()) && ...);
            },
            JsonRecord<store::Settings>::fields);
        if (!r) return r;
        out.undo_send_seconds =
            std::clamp<std::int64_t>(out.undo_send_seconds, 0, store::kMaxUndoSendSeconds);
        return {};
    }
};

}  // namespace mail_core::model::json
