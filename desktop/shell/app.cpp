#include "shell/app.h"

#include <glib-unix.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "shell/log.h"
#include "shell/setup.h"
#include "shell/web_window.h"

namespace orvanta::shell {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void panic(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(101);
}

// build_context on a thread of its own with an 8 MiB stack, waited for.
config::AppContext context_on_thread() {
    struct Job {
        std::optional<config::AppContext> context;
        std::string error;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int made = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            auto* j = static_cast<Job*>(data);
            pthread_setname_np(pthread_self(), "context-build");
            try {
                j->context.emplace(config::build_context());
            } catch (const std::exception& e) {
                j->error = e.what();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (made != 0) panic("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.context) panic("failed to create the application context: " + job.error);
    return std::move(*job.context);
}

// Only the first instance starts up; a second launch hands its activation to it.
void on_startup(GApplication* app, Shell* shell) {
    logging::log_start_line();
    // The notification plugin comes first, as in the framework's plugin order.
    shell->notifications.start(shell->context.config.identity.product_name);
    shell->create_windows();
    // The page loads while the engine opens; the page's first command is answered
    // only after the setup step, since both arrive through this loop.
    for (const auto& config : shell->context.config.windows)
        if (auto* w = shell->window(config.label)) w->load();
    auto setup = setup_app(*shell);
    if (!setup) {
        std::string line = setup.error().text + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        shell->exit_code = 1;
        shell->shut_down();
        g_application_quit(app);
        return;
    }
    // While an upgrade of mail.db runs the window shows at once, with its
    // progress; the setup ends when the upgrade does.
    shell->setup_done = true;
}

void on_activate(GApplication*, Shell* shell) {
    if (!shell->setup_done) return;
    static bool first = true;
    if (!first) {
        // The program was opened again while it runs.
        shell->show_main_window();
        return;
    }
    first = false;
    for (const auto& config : shell->context.config.windows)
        if (config.visible)
            if (auto* w = shell->window(config.label)) w->present();
    if (shell->options.on_ready) shell->options.on_ready(*shell);
}

gboolean on_quit_signal(gpointer app) {
    g_application_quit(G_APPLICATION(app));
    return G_SOURCE_CONTINUE;
}

}  // namespace

int run(int argc, char** argv, ShellOptions options) {
    logging::setup_logging();
    auto context = context_on_thread();
    if (!gtk_init_check(&argc, &argv)) {
        logging::log_start_line();
        panic(
            "Orvanta启动失败: cannot open a display (DISPLAY or WAYLAND_DISPLAY); without one, "
            "use the command-line tool orvanta");
    }

    Shell shell(std::move(context), std::move(options));
    shell.app = gtk_application_new(shell.context.config.identity.identifier.c_str(),
                                    G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(shell.app, "startup", G_CALLBACK(on_startup), &shell);
    g_signal_connect(shell.app, "activate", G_CALLBACK(on_activate), &shell);
    guint term = g_unix_signal_add(SIGTERM, on_quit_signal, shell.app);
    guint interrupt = g_unix_signal_add(SIGINT, on_quit_signal, shell.app);
    int status = g_application_run(G_APPLICATION(shell.app), argc, argv);
    g_source_remove(term);
    g_source_remove(interrupt);
    shell.shut_down();
    g_clear_object(&shell.app);
    return shell.exit_code != 0 ? shell.exit_code : status;
}

}  // namespace orvanta::shell
