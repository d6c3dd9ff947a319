/*
 * Shows desktop notifications through libnotify and turns a click on one into an event for the web
 * pages. Requests may come from other threads, so deliver queues post on the main thread, where
 * the list of open notifications is used without a lock; the flags read across threads are atomic.
 * An authorisation answer travels from the D-Bus callback through a one-shot channel into
 * authorized_, which later posts consult to choose their channel. start has to run first, since
 * post drops what arrives earlier, and set_click_handle has to precede a click for it to open
 * anything.
 */
#include "shell/notification_center.h"

#include <fmt/format.h>
#include <libnotify/notify.h>

#include <algorithm>

#include "commands/event_table.h"
#include "model/uuid.h"
#include "platform/gtk/main_thread.h"
#include "runtime/log.h"
#include "shell/shell.h"
#include "shell/translations.h"

namespace orvanta::shell {

namespace {

namespace runtime = mail_core::runtime;

constexpr std::string_view kNotifyTarget = "orvanta_lib::notify";
constexpr std::string_view kCenterTarget = "orvanta_lib::notify::mac";
constexpr const char* kDefaultAction = "default";
constexpr const char* kNotificationIcon = "mail-message-new";

// The sending end of an authorisation answer, handed to the D-Bus reply; only
// the first answer is sent.
struct PendingAnswer {
    std::mutex mutex;
    std::optional<runtime::OneShotSender<bool>> sender;

    void send(bool granted) {
        // The sender is swapped out under the lock and used after its release, so a second call
        // finds it empty and sends nothing, and the send runs without the mutex held.
        std::optional<runtime::OneShotSender<bool>> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(sender);
        }
        if (taken) taken->send(granted);
    }
};

void on_server_answer(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back ownership of the object request_authorization allocated, so each return path
    // below frees it. The contents of the reply are not read: a reply of the expected type grants,
    // while an error, a time-out included, refuses.
    std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
        pending->send(true);
        return;
    }
    mail_core::log::logger(kCenterTarget)
        ->warn("通知授权回调带错误：{}", error ? error->message : "no answer");
    g_clear_error(&error);
    pending->send(false);
}

// What a click needs: the center and the notification's identifier.
struct ClickContext {
    NotificationCenter* center;
    std::string identifier;
};

void on_notification_action(NotifyNotification*, char* action, gpointer data) {
    auto* context = static_cast<ClickContext*>(data);
    context->center->handle_click(action ? action : "", context->identifier);
}

std::string markup_text(std::string_view text, bool markup) {
    if (!markup) return std::string(text);
    // Escaping keeps mail text from being read as tags. The length is passed because a string_view
    // need not end in a null byte, and the result is a new buffer that g_free releases.
    char* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    std::string out = escaped;
    g_free(escaped);
    return out;
}

}  // namespace

NotificationCenter::NotificationCenter(Shell& shell, NotificationTimings timings)
    : shell_(shell), timings_(timings) {}

NotificationCenter::~NotificationCenter() {
    release_all();
}

void NotificationCenter::start(std::string_view app_name) {
    if (started_) return;
    started_ = true;
    if (!notify_is_initted()) notify_init(std::string(app_name).c_str());
}

void NotificationCenter::set_click_handle() {
    click_handle_set_.store(true);
}

runtime::OneShotReceiver<bool> NotificationCenter::request_authorization() {
    auto [sender, receiver] = runtime::oneshot<bool>();
    // The raw pointer passes through the posted lambda to the D-Bus callback, which deletes it;
    // the branch without a bus deletes it itself, after answering false so that the waiting
    // coroutine goes on.
    auto* pending = new PendingAnswer;
    pending->sender.emplace(std::move(sender));
    const int limit = static_cast<int>(timings_.server_answer.count());
    platform::gtk::post_to_main([pending, limit] {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            mail_core::log::logger(kCenterTarget)
                ->warn("通知授权回调带错误：{}", error ? error->message : "no session bus");
            g_clear_error(&error);
            pending->send(false);
            delete pending;
            return;
        }
        // A server that answers at all may post notifications: that is the
        // authorisation on this platform.
        g_dbus_connection_call(bus, "org.freedesktop.Notifications",
                               "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                               "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"),
                               G_DBUS_CALL_FLAGS_NONE, limit, nullptr, on_server_answer, pending);
        // The pending call keeps its own reference to the connection, so this one can go at once.
        g_object_unref(bus);
    });
    return std::move(receiver);
}

runtime::awaitable<void> NotificationCenter::await_authorization(
    runtime::OneShotReceiver<bool> answer) {
    // A channel that ends without a value counts as a refusal.
    const bool granted = (co_await answer.receive()).value_or(false);
    authorized_.store(granted);
    mail_core::log::logger(kNotifyTarget)
        ->info("通知授权（启动时）：{}", granted
                                             ? "已允许，使用 UNUserNotificationCenter"
                                             : "未允许，退回插件通知（NSUserNotificationCenter）");
}

runtime::awaitable<bool> NotificationCenter::request_permission() {
    if (shell_.installed) {
        auto answer = request_authorization();
        authorized_.store((co_await answer.receive()).value_or(false));
    }
    co_return true;
}

bool NotificationCenter::uses_center() const {
    return shell_.installed && authorized_.load();
}

std::string_view NotificationCenter::channel_name() const {
    return uses_center() ? kCenterChannel : kPluginChannel;
}

void NotificationCenter::deliver(const NativeNotification& notification) {
    // The record is copied into the lambda because the caller's reference may be gone when the
    // main thread runs it. The channel is chosen there too, so an answer that arrives in between
    // counts.
    platform::gtk::post_to_main([this, notification] { post(notification); });
}

bool NotificationCenter::body_markup() {
    if (markup_) return *markup_;
    GList* caps = notify_get_server_caps();
    // An empty list is taken as no answer: markup_ stays unset and the next post asks again. A
    // list with entries settles the question once, with or without body-markup in it.
    if (!caps) return false;
    bool markup = false;
    for (GList* c = caps; c; c = c->next)
        if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
    g_list_free_full(caps, g_free);
    markup_ = markup;
    return markup;
}

void NotificationCenter::post(const NativeNotification& n) {
    if (!started_) return;
    const bool markup = body_markup();
    // Read once, so that an answer arriving meanwhile on another thread cannot change the channel
    // between building the body and showing it.
    const bool center = uses_center();
    const std::string identity = shell_.context.config.identity.identifier;
    // Without subtitles the subject leads the body, in bold where the server reads
    // markup (the notification center's subtitle); the plugin shows one body.
    std::string body = markup_text(combined_body(n), markup);
    // Subject and body are escaped before the bold tags are added, or the tags would be escaped
    // too. A subject "Q&A" with the body "Hi" becomes a bold "Q&amp;A", a line feed and "Hi".
    if (center && markup && !n.subtitle.empty())
        body = "<b>" + markup_text(n.subtitle, true) + "</b>" +
               (n.body.empty() ? "" : "\n" + markup_text(n.body, true));
    NotifyNotification* posted =
        notify_notification_new(n.title.c_str(), body.c_str(), kNotificationIcon);
    notify_notification_set_hint_string(posted, "desktop-entry", identity.c_str());
    notify_notification_set_category(posted, "email.arrived");
    GError* error = nullptr;
    if (!center) {
        // The plugin channel: the title and one body, nothing to click.
        if (notify_notification_show(posted, &error))
            mail_core::log::logger(kNotifyTarget)->info("通知已交给插件：{}", n.title);
        else
            mail_core::log::logger(kNotifyTarget)
                ->warn("通知交给插件失败：{}", error ? error->message : "unknown error");
        g_clear_error(&error);
        g_object_unref(posted);
        return;
    }
    const std::string identifier = notification_identifier(mail_core::model::new_uuid(), n.target);
    notify_notification_set_hint_string(posted, "sound-name", "message-new-email");
    const auto language = native_language(shell_.menu_state);
    // The context belongs to libnotify from here on, and the last lambda deletes it when the
    // action is dropped. It holds its own copy of the identifier, as this call is over when a
    // click arrives.
    notify_notification_add_action(posted, kDefaultAction, translate(language, "tray.open").c_str(),
                                   on_notification_action, new ClickContext{this, identifier},
                                   [](gpointer data) { delete static_cast<ClickContext*>(data); });
    if (!notify_notification_show(posted, &error)) {
        mail_core::log::logger(kCenterTarget)
            ->warn("系统通知投递失败（若是未授权，请到 系统设置 > 通知 打开Orvanta）：{}",
                   error ? error->message : "unknown error");
        g_clear_error(&error);
        // Nothing is connected or listed yet, so dropping the sole reference also releases the
        // action and its context.
        g_object_unref(posted);
        return;
    }
    mail_core::log::logger(kCenterTarget)->info("系统通知已交给通知中心");
    // libnotify drops the action's handler with the object: the notification
    // stays referenced until the server closes it.
    g_signal_connect(posted, "closed", G_CALLBACK(+[](NotifyNotification* closed, gpointer data) {
                         static_cast<NotificationCenter*>(data)->forget(closed);
                     }),
                     this);
    open_.push_back(posted);
    // Each call adds one notification, so dropping one keeps the limit: at 100, the 101st makes
    // the size 101 and the oldest, at the front, goes.
    if (open_.size() > timings_.most_open) forget(open_.front());
}

void NotificationCenter::forget(NotifyNotification* notification) {
    auto it = std::ranges::find(open_, notification);
    // Reached from the closed signal, the limit in post and release_all; a notification no longer
    // listed is ignored, so its reference is not dropped twice.
    if (it == open_.end()) return;
    open_.erase(it);
    // Disconnecting must precede the unref, which may free the object. Handlers are matched by the
    // this pointer given when closed was connected.
    g_signal_handlers_disconnect_by_data(notification, this);
    g_object_unref(notification);
}

void NotificationCenter::release_all() {
    while (!open_.empty()) forget(open_.back());
}

runtime::awaitable<void> NotificationCenter::send_test_notification() {
    co_await runtime::sleep_for(timings_.test_notification_delay);
    // No target is set, so a click on this notification shows the main window and opens no
    // message.
    NativeNotification n;
    n.title = "Orvanta 测试";
    n.subtitle = "这是一条测试通知";
    n.body = "如果你看到它，说明系统通知正常。";
    mail_core::log::logger(kNotifyTarget)->info("测试通知（通道：{}）", channel_name());
    deliver(n);
    if (shell_.window(config::kMainWindowLabel)) {
        auto badge = shell_.platform.post_dock_badge(config::kMainWindowLabel, 3);
        mail_core::log::logger("orvanta_lib")
            ->info("测试角标 3：{}",
                   badge ? std::string("Ok(())") : fmt::format("Err({:?})", badge.error()));
    }
}

void NotificationCenter::handle_click(std::string_view action, std::string_view identifier) {
    auto log = mail_core::log::logger(kCenterTarget);
    if (action != kDefaultAction) {
        log->info("系统通知动作「{}」不是点击正文，忽略", action);
        return;
    }
    if (!click_handle_set_.load()) {
        log->warn("系统通知被点击，但应用句柄还没就绪，无法打开邮件");
        return;
    }
    shell_.show_main_window();
    // The window is already shown by now, so an identifier without a message, such as a summary's,
    // still has a visible effect.
    auto target = identifier_target(identifier);
    if (!target) {
        log->info("系统通知被点击（合并通知，没有单封邮件），已显示主窗口");
        return;
    }
    log->info("系统通知被点击：已显示主窗口，请前端打开账号 {} 的邮件 {}", target->account_id,
              target->message_id);
    mail_core::model::json::Json payload{{"accountId", target->account_id},
                                         {"messageId", target->message_id}};
    auto text = mail_core::model::json::dump(payload);
    // A payload that cannot be written as text becomes a failed result, so both kinds of failure
    // reach the one warning below.
    auto sent = text ? shell_.emit_to_all(page_events::open_message, *text)
                     : mail_core::Result<void>(mail_core::fail(text.error()));
    if (!sent) log->warn("打开邮件事件发送失败：{}", sent.error());
}

}  // namespace orvanta::shell
