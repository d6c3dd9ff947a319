#include "shell/setup.h"

#include <boost/asio/post.hpp>
#include <cstdlib>

#include "commands/app_state.h"
#include "engine/api/engine.h"
#include "engine/api/settings.h"
#include "runtime/log.h"
#include "shell/event_bridge.h"
#include "shell/first_click.h"
#include "shell/secrets.h"
#include "shell/shell.h"
#include "text/utf8.h"

namespace orvanta::shell {

namespace engine = mail_core::engine;

mail_core::Result<void> setup_app(Shell& shell) {
    auto data_dir = commands::resolve_data_dir();
    if (!data_dir) return mail_core::fail(data_dir.error());
    const bool testing = test_mode();
    if (auto prepared = prepare_data_dir(*data_dir, testing); !prepared) return prepared;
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
    auto opened = engine::open_engine(*data_dir, *secrets, sink, shell.runtime.get_executor());
    if (!opened) return mail_core::fail(opened.error());
    std::shared_ptr<engine::Engine> eng = *opened;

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
    return {};
}

}  // namespace orvanta::shell
