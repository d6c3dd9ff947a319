#include "shell/setup.h"

#include <pthread.h>

#include <boost/asio/post.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/app_state.h"
#include "commands/event_table.h"
#include "engine/api/engine.h"
#include "engine/api/settings.h"
#include "model/json.h"
#include "platform/gtk/main_thread.h"
#include "runtime/log.h"
#include "shell/event_bridge.h"
#include "shell/first_click.h"
#include "shell/secrets.h"
#include "shell/shell.h"
#include "text/utf8.h"

namespace orvanta::shell {

namespace engine = mail_core::engine;
namespace store = mail_core::store;
using EngineResult = mail_core::Result<std::shared_ptr<engine::Engine>>;

// The engine opening on its thread, shared with the main thread: whether an
// upgrade began, its latest progress, and the outcome.
struct EngineOpening {
    std::mutex mutex;
    std::condition_variable changed;
    bool began = false;
    bool abandoned = false;
    // A progress report is posted to the main thread and not yet taken.
    bool progress_posted = false;
    std::optional<store::UpgradeProgress> latest;
    std::optional<EngineResult> result;
    std::thread thread;
};

namespace {

// Steps after the engine is open: its start, the first-click monitor, the
// settings applied to menus and tray, notifications, and the AppState last.
void finish_setup(Shell& shell, std::shared_ptr<engine::Engine> eng) {
    // Started on the runtime and not awaited; it reports nothing.
    boost::asio::post(shell.runtime.get_executor(), [starting = eng]() mutable {
        engine::start_engine(starting);
        starting.reset();
    });

    install_first_click_monitor(shell);
    // MenuState lives in the shell from the start, empty until settings apply.
    auto loaded = engine::load_settings_now(*eng);
    const auto settings = loaded ? *loaded : mail_core::model::Settings{};
    shell.apply_menu_and_tray(settings);

    // The notification center is the installed program's; without it every
    // notification goes by the plugin channel and nothing is asked.
    if (shell.installed) {
        shell.notifications.set_click_handle();
        mail_core::log::logger("orvanta_lib::notify::mac")
            ->info("通知中心代理已安装（前台也展示横幅，点击通知可打开邮件）");
        if (settings.notifications) {
            auto answer = shell.notifications.request_authorization();
            mail_core::runtime::spawn_detached(
                shell.runtime.get_executor(),
                shell.notifications.await_authorization(std::move(answer)),
                "await_notification_authorization", "orvanta_lib::notify");
        }
    }
    if (const char* notify = std::getenv("VTX_TEST_NOTIFY");
        notify && mail_core::text::is_valid_utf8(notify))
        mail_core::runtime::spawn_detached(shell.runtime.get_executor(),
                                           shell.notifications.send_test_notification(),
                                           "send_test_notification", "orvanta_lib::notify");
    shell.app_state.manage(commands::AppState{std::move(eng)});
}

// Main thread: the latest progress of a running upgrade reaches the page.
void take_progress(Shell& shell, EngineOpening& opening) {
    std::optional<store::UpgradeProgress> latest;
    {
        std::lock_guard lock(opening.mutex);
        if (opening.abandoned) return;
        opening.progress_posted = false;
        latest = opening.latest;
    }
    if (!latest || !shell.engine_opening) return;
    shell.upgrade_progress = latest;
    shell.emit_upgrade();
}

// Main thread: the upgrade has ended; the setup goes on, or the start fails.
void finish_opening(Shell& shell, const std::shared_ptr<EngineOpening>& opening) {
    {
        std::lock_guard lock(opening->mutex);
        if (opening->abandoned) return;
    }
    opening->thread.join();
    auto result = std::move(*opening->result);
    shell.opening.reset();
    if (!result) {
        // As a failed setup step: the error on standard error, no window left.
        std::string line = result.error().text + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        shell.exit_code = 1;
        shell.shut_down();
        g_application_quit(G_APPLICATION(shell.app));
        return;
    }
    finish_setup(shell, std::move(*result));
    shell.engine_opening = false;
    shell.upgrade_progress.reset();
    mail_core::log::logger("orvanta_lib")->info("本地数据库升级完成");
    shell.flush_waiting_commands();
}

}  // namespace

std::string upgrade_payload(const store::UpgradeProgress& progress, std::string_view language) {
    commands::Json payload{{"fromVersion", progress.from_version},
                           {"toVersion", progress.to_version},
                           {"done", progress.done},
                           {"total", progress.total},
                           {"language", std::string(language)}};
    return mail_core::model::json::dump(payload).value_or("null");
}

mail_core::Result<SetupState> setup_app(Shell& shell) {
    auto data_dir = commands::resolve_data_dir();
    if (!data_dir) return mail_core::fail(data_dir.error());
    const bool testing = test_mode();
    if (auto prepared = prepare_data_dir(*data_dir, testing); !prepared)
        return mail_core::fail(prepared.error());
    auto secrets = open_secret_store(*data_dir, testing);
    if (!secrets) return mail_core::fail(secrets.error());

    // Engine events go to the main window only, never to the authorisation window.
    auto sink = std::make_shared<EventBridge>(
        shell.menu_state,
        [&shell](std::string_view event, const std::string& payload) {
            return shell.emit_to(config::kMainWindowLabel, event, payload);
        },
        [&shell](const NativeNotification& n) { shell.notifications.deliver(n); },
        [&shell] { return shell.notifications.channel_name(); });
    shell.event_sink = sink;

    // The engine opens on a thread of its own, so that the window can show an
    // upgrade of an older mail.db while it runs; a current file is open before
    // this step goes on, as if it had opened here.
    auto opening = std::make_shared<EngineOpening>();
    Shell* shell_ptr = &shell;
    store::UpgradeProgressFn progress =
        [opening, shell_ptr,
         hook = shell.options.on_upgrade_progress](const store::UpgradeProgress& p) {
            bool post = false;
            {
                std::lock_guard lock(opening->mutex);
                opening->began = true;
                opening->latest = p;
                post = !opening->progress_posted;
                opening->progress_posted = true;
            }
            opening->changed.notify_all();
            // Reports coalesce: the main thread takes the latest when it gets to it.
            if (post)
                platform::gtk::post_to_main(
                    [opening, shell_ptr] { take_progress(*shell_ptr, *opening); });
            if (hook) hook(p);
        };
    opening->thread =
        std::thread([opening, shell_ptr, dir = *data_dir, store = *secrets, sink,
                     executor = shell.runtime.get_executor(), progress = std::move(progress)] {
            pthread_setname_np(pthread_self(), "engine-open");
            auto opened = engine::open_engine(dir, store, sink, executor, progress);
            bool upgraded = false;
            {
                std::lock_guard lock(opening->mutex);
                opening->result.emplace(std::move(opened));
                upgraded = opening->began;
            }
            opening->changed.notify_all();
            if (upgraded)
                platform::gtk::post_to_main(
                    [opening, shell_ptr] { finish_opening(*shell_ptr, opening); });
        });

    std::unique_lock lock(opening->mutex);
    opening->changed.wait(lock, [&] { return opening->began || opening->result.has_value(); });
    if (opening->began) {
        lock.unlock();
        shell.opening = opening;
        shell.engine_opening = true;
        mail_core::log::logger("orvanta_lib")->info("本地数据库升级中，窗口先显示升级进度");
        return SetupState::upgrading;
    }
    auto result = std::move(*opening->result);
    lock.unlock();
    opening->thread.join();
    if (!result) return mail_core::fail(result.error());
    finish_setup(shell, std::move(*result));
    return SetupState::done;
}

void abandon_engine_opening(Shell& shell) {
    auto opening = std::move(shell.opening);
    if (!opening) return;
    {
        std::lock_guard lock(opening->mutex);
        opening->abandoned = true;
    }
    if (opening->thread.joinable()) opening->thread.join();
    shell.engine_opening = false;
}

}  // namespace orvanta::shell
