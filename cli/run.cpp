#include "cli/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <span>

#include "cli/access.h"
#include "cli/command_table.h"
#include "cli/compose.h"
#include "cli/data_dir.h"
#include "cli/organize.h"
#include "cli/output.h"
#include "cli/services_module.h"
#include "cli/vault.h"
#include "credentials/secret_service_backend.h"
#include "engine/api/accounts.h"
#include "engine/api/diagnostics.h"
#include "engine/api/engine.h"
#include "engine/api/messages.h"
#include "engine/api/organising.h"
#include "engine/api/settings.h"
#include "platform/data_dir.h"
#include "text/case.h"
#include "text/files.h"
#include "text/redact.h"

namespace orvanta::cli {

namespace engine = mail_core::engine;
using mail_core::runtime::awaitable;

namespace {

constexpr std::string_view kSecretsFileWarning =
    "警告：正式版忽略 ORVANTA_SECRETS_FILE（明文密钥文件仅限测试构建），密码从钥匙串读取\n";

// Shorter texts are too likely to stand for something else in what is printed.
constexpr std::size_t kShortestRedacted = 4;

// What one run holds: the grant, the engine, and the vault it reads secrets from.
struct Run {
    CliContext ctx;
    std::shared_ptr<mail_core::credentials::KeychainVault> vault;
    // Holds the folder's descriptor, through which the engine opened mail.db.
    DataDir data_dir;
};

CliError failed(mail_core::Error error) {
    return runtime_error(std::move(error));
}

// How a run opens its engine: engine::open_engine, or open_reading_engine for
// the commands that only read stored mail.
using EngineOpener = mail_core::Result<std::shared_ptr<engine::Engine>> (*)(
    const std::filesystem::path&, std::shared_ptr<mail_core::credentials::SecretStore>,
    std::shared_ptr<engine::EventSink>, mail_core::runtime::executor,
    const mail_core::store::UpgradeProgressFn&);

// The commands of a run, given the parsed command line.
using Dispatch = awaitable<CliResult<CliOutput>> (*)(const CliContext&, const CliArgs&);

// With no keychain backend the vault refuses every secret and never reaches the
// keychain: the reading commands sign in nowhere.
CliResult<Run> open_run(const CliArgs& args, mail_core::runtime::executor executor,
                        std::shared_ptr<mail_core::credentials::KeychainBackend> keychain,
                        EngineOpener open) {
    auto dir = TRY(cli_data_dir(args));
    if (std::getenv("ORVANTA_SECRETS_FILE")) {
        (void)std::fwrite(kSecretsFileWarning.data(), 1, kSecretsFileWarning.size(), stderr);
        (void)std::fflush(stderr);
    }
    Run run;
    const bool with_keychain = keychain != nullptr;
    run.vault = make_tool_vault(std::move(keychain));
    if (!with_keychain) run.vault->refuse_secrets("这个命令不读取钥匙串");
    run.ctx.collector = std::make_shared<EventCollector>();
    // A folder made here is the user's alone, as the desktop program makes it.
    TRY(mail_core::text::create_private_dirs(dir));
    // The folder as it was found, before mail.db is opened or made.
    run.data_dir = open_data_dir(dir);
    if (const auto& why = run.data_dir.untrusted) {
        run.vault->refuse_secrets(*why);
        run.ctx.secrets_refused = *why;
    }
    // The first run over an older mail.db upgrades it, which can take seconds.
    auto opened = open(run.data_dir.engine_path, run.vault, run.ctx.collector, std::move(executor),
                       terminal_upgrade_progress());
    if (!opened) {
        // SQLite's words alone would not say which file of the folder is wrong.
        if (const auto& why = run.data_dir.untrusted)
            return std::unexpected(failed(mail_core::Error(
                opened.error().kind, fmt::format("{}。{}", opened.error().text, *why),
                opened.error().code)));
        return std::unexpected(failed(opened.error()));
    }
    run.ctx.engine = std::move(*opened);
    // One page is all this process lists: its cost must follow the page, not
    // the store (see engine::set_one_shot).
    engine::set_one_shot(*run.ctx.engine, true);
    auto grant = TRY(engine::load_cli_access_now(*run.ctx.engine));
    run.ctx.grant = std::move(grant);
    return run;
}

awaitable<CliResult<CliOutput>> accounts_command(const CliContext& ctx, const CliArgs&) {
    CO_TRY_VOID(require_cli_access(ctx.grant.enabled));
    CO_TRY(auto accounts, shared_accounts(ctx));
    co_return accounts_output(accounts, ctx.grant.level);
}

// A list of a folder typed as a path needs `by_path`; the reading program has
// none (see is_reading_command).
awaitable<CliResult<CliOutput>> list_in_folder(const CliContext& ctx, const CliArgs& args,
                                               FolderByPath by_path) {
    ListRequest request;
    request.account = args.account;
    request.folder = folder_or_inbox(args);
    request.by_path = by_path;
    request.unread = args.unread;
    CO_TRY(auto limit, parse_limit(args));
    request.limit = limit;
    CO_TRY(auto listing, co_await list_folder_messages(ctx, std::move(request)));
    co_return list_output(listing);
}

awaitable<CliResult<CliOutput>> list_command(const CliContext& ctx, const CliArgs& args) {
    return list_in_folder(ctx, args, &engine::find_folder_as_typed);
}

awaitable<CliResult<CliOutput>> search_command(const CliContext& ctx, const CliArgs& args) {
    std::string query;
    for (const auto& word : args.positionals) {
        if (!query.empty()) query += ' ';
        query += word;
    }
    if (mail_core::text::trim_unicode_white_space(query).empty())
        co_return std::unexpected(usage_error(empty_search_text()));
    CO_TRY(auto limit, parse_limit(args));
    CO_TRY(auto listing,
           co_await search_shared_messages(ctx, std::move(query), args.account, limit));
    co_return list_output(listing);
}

awaitable<CliResult<CliOutput>> show_command(const CliContext& ctx, const CliArgs& args) {
    CO_TRY(auto id, single_id(args.positionals));
    CO_TRY_VOID(find_message(ctx, id, CliAccessLevel::read));
    // Downloaded now when it is not stored yet, so that a later show is local;
    // remote images kept: an agent reading the JSON decides itself whether to
    // load them.
    CO_TRY(auto shown, co_await engine::get_printable_message(ctx.engine, id));
    auto& summary = shown.message.summary;
    if (summary.thread_count < 1) summary.thread_count = 1;
    co_return show_output(shown, args.html);
}

awaitable<CliResult<CliOutput>> send_command(const CliContext& ctx, const CliArgs& args) {
    // The checks that come before the body is read: a command they refuse leaves
    // standard input unread.
    CO_TRY(auto from, require_from(args));
    if (args.to.empty() && !args.draft)
        co_return std::unexpected(usage_error("send 需要 --to <收件人邮箱>"));
    // A line break in the subject would start a header of its own.
    if (args.subject && args.subject->find_first_of("\r\n") != std::string::npos)
        co_return std::unexpected(usage_error("--subject 不能包含换行：主题只能写在一行里"));
    // The account at the level send, the recipients and the attachment files.
    CO_TRY(auto built, build_send_draft(ctx, from, args.to, args.cc, args.bcc,
                                        args.subject.value_or(""), args.attach));
    if (!args.draft) {
        CO_TRY_VOID(require_secrets(ctx));
    }
    CO_TRY(auto body, read_body_text(args.body, args.body_file));
    built.draft.text = std::move(body);
    CO_TRY(auto result,
           co_await send_or_save_draft(ctx, built.account, std::move(built.draft), args.draft));
    co_return send_output(result, drain_warnings(ctx));
}

awaitable<CliResult<CliOutput>> reply_command(const CliContext& ctx, const CliArgs& args) {
    CO_TRY(auto id, single_id(args.positionals));
    CO_TRY_VOID(check_message_send_access(ctx, id));
    if (!args.draft) {
        CO_TRY_VOID(require_secrets(ctx));
    }
    CO_TRY(auto body, read_body_text(args.body, args.body_file));
    CO_TRY(auto found, find_message(ctx, id, CliAccessLevel::send));
    CO_TRY(auto account, engine::load_account_now(*ctx.engine, found.summary.account_id));
    if (!account)
        co_return std::unexpected(
            failed(mail_core::Error(mail_core::ErrorKind::not_found, "账号不存在")));
    // The text of the original is quoted: it is downloaded now when needed.
    CO_TRY(auto message, co_await engine::ensure_message_body(ctx.engine, id));
    auto draft = build_reply_draft(*account, message, id, body, args.all);
    CO_TRY(auto result, co_await send_or_save_draft(ctx, *account, std::move(draft), args.draft));
    co_return send_output(result, drain_warnings(ctx));
}

awaitable<CliResult<CliOutput>> mark_read_command(const CliContext& ctx, const CliArgs& args) {
    return mark_command(ctx, args, true);
}

awaitable<CliResult<CliOutput>> mark_unread_command(const CliContext& ctx, const CliArgs& args) {
    return mark_command(ctx, args, false);
}

// The reading program's handlers: they need neither the network, nor MIME, nor
// the keychain.
awaitable<CliResult<CliOutput>> accounts_reading_command(const CliContext& ctx,
                                                         const CliArgs& args) {
    return accounts_command(ctx, args);
}

awaitable<CliResult<CliOutput>> list_reading_command(const CliContext& ctx, const CliArgs& args) {
    return list_in_folder(ctx, args, nullptr);
}

awaitable<CliResult<CliOutput>> search_reading_command(const CliContext& ctx, const CliArgs& args) {
    return search_command(ctx, args);
}

struct HandlerRow {
    std::string_view name;
    Dispatch run;
};

// Every command's handler, for the services module.
#define ORVANTA_CLI_HANDLER(name, id, program) HandlerRow{name, &id##_command},
constexpr HandlerRow kHandlers[] = {ORVANTA_CLI_COMMANDS(ORVANTA_CLI_HANDLER)};
#undef ORVANTA_CLI_HANDLER

// The reading rows' handlers only, so that nothing the reading program links
// refers to the others.
#define ORVANTA_CLI_READING_HANDLER(name, id, program) ORVANTA_CLI_READING_##program(name, id)
#define ORVANTA_CLI_READING_reading(name, id) HandlerRow{name, &id##_reading_command},
#define ORVANTA_CLI_READING_services(name, id)
constexpr HandlerRow kReadingHandlers[] = {ORVANTA_CLI_COMMANDS(ORVANTA_CLI_READING_HANDLER)};
#undef ORVANTA_CLI_READING_services
#undef ORVANTA_CLI_READING_reading
#undef ORVANTA_CLI_READING_HANDLER

awaitable<CliResult<CliOutput>> run_handler(std::span<const HandlerRow> table,
                                            const CliContext& ctx, const CliArgs& args) {
    const std::string name = args.command.value_or("");
    auto row = std::ranges::find(table, std::string_view(name), &HandlerRow::name);
    if (row == table.end())
        co_return std::unexpected(usage_error(fmt::format("未知命令：{}", name)));
    co_return co_await row->run(ctx, args);
}

// The commands the reading program runs itself. A folder typed as a path is
// found through the server's folder-name encoding, which is part of the IMAP
// code: such a list runs in the services module.
bool is_reading_command(const CliArgs& args) {
    const std::string name = args.command.value_or("");
    const CommandInfo* command = find_command(name);
    if (!command || command->program != CommandProgram::reading) return false;
    return name != "list" || names_folder_role(folder_or_inbox(args));
}

awaitable<CliResult<CliOutput>> dispatch_reading(const CliContext& ctx, const CliArgs& args) {
    return run_handler(kReadingHandlers, ctx, args);
}

awaitable<CliResult<CliOutput>> dispatch(const CliContext& ctx, const CliArgs& args) {
    return run_handler(kHandlers, ctx, args);
}

// The secrets of the run, replaced in the error texts it prints: a server may
// quote a password in its refusal. Mail, dates and ids are printed as they are,
// whatever a password happens to spell.
class Redactor {
  public:
    explicit Redactor(const Run& run) {
        if (run.vault) secrets_ = run.vault->secrets_seen();
        if (run.ctx.engine)
            std::ranges::move(engine::access_tokens_to_redact(*run.ctx.engine),
                              std::back_inserter(secrets_));
        std::erase_if(secrets_, [](const auto& s) { return s.size() < kShortestRedacted; });
    }

    std::string text(std::string s) const {
        return mail_core::text::redact_secrets(std::move(s), secrets_);
    }

  private:
    std::vector<std::string> secrets_;
};

}  // namespace

CliResult<std::filesystem::path> cli_data_dir(const CliArgs& args) {
    if (args.data_dir) return std::filesystem::path(*args.data_dir);
    if (const char* env = std::getenv("ORVANTA_DATA_DIR")) return std::filesystem::path(env);
    // The desktop program's folder; it needs a home directory (or XDG_DATA_HOME).
    auto shared = mail_core::platform::application_data_dir();
    if (!shared) return std::unexpected(failed(mail_core::Error("找不到 HOME 目录")));
    return *shared;
}

// The run of the process, kept until it exits: closing the last connection to
// mail.db would checkpoint the database's log, which is the desktop program's
// work, and the tool ends right after printing. Never destroyed.
std::shared_ptr<Run>& process_run() {
    static auto* run = new std::shared_ptr<Run>();
    return *run;
}

namespace {

awaitable<CliResult<CliOutput>> run_with(
    CliArgs args, std::shared_ptr<mail_core::credentials::KeychainBackend> keychain,
    EngineOpener open, Dispatch commands) {
    CO_TRY(auto opened,
           open_run(args, co_await boost::asio::this_coro::executor, std::move(keychain), open));
    auto run = std::make_shared<Run>(std::move(opened));
    process_run() = run;
    // No error text the tool prints carries a password or token it read,
    // whatever a server answered. The run lives until the process ends.
    run->ctx.redact = [r = run.get()](std::string text) {
        return Redactor(*r).text(std::move(text));
    };
    auto result = co_await commands(run->ctx, args);
    if (!result) result.error().text = error_text(run->ctx, std::move(result.error().text));
    co_return result;
}

}  // namespace

awaitable<CliResult<CliOutput>> run_command(CliArgs args) {
    return run_with(std::move(args), mail_core::credentials::make_secret_service_backend(),
                    &engine::open_engine, &dispatch);
}

namespace {

using Runner = awaitable<CliResult<CliOutput>> (*)(CliArgs);

// What the command line asks that needs no store: a usage error, the version or
// the help; otherwise none.
std::optional<int> answer_without_store(const std::vector<std::string>& argv,
                                        const CliResult<CliArgs>& args) {
    if (!args) return exit_status_after_writing(2, print_error(mentions_human(argv), args.error()));
    if (args->version)
        return exit_status_after_writing(0,
                                         print_output(CliOutput{version_text(), {}, true}, true));
    if (args->help || !args->command)
        return exit_status_after_writing(args->help ? 0 : 2,
                                         print_output(CliOutput{help_text(), {}, true}, true));
    return std::nullopt;
}

// The runtime is the default one unless `one_pass`: the reading commands make one
// pass over the store, one call after another, so that one thread runs their
// tasks and one their store calls. The others keep the runtime's defaults (a
// sync runs every account at once).
int run_and_print(const CliArgs& args, bool one_pass, Runner runner) {
    // Like the run, the runtime lives until the process ends.
    mail_core::runtime::Runtime* runtime = nullptr;
    try {
        runtime =
            one_pass ? new mail_core::runtime::Runtime(1, 1) : new mail_core::runtime::Runtime();
    } catch (const std::exception& e) {
        (void)print_error(
            true, runtime_error(mail_core::Error(fmt::format("无法启动异步运行时：{}", e.what()))));
        return 1;
    }
    auto outcome = runtime->block_on(runner(args));
    const int status =
        outcome ? exit_status_after_writing(outcome->ok ? 0 : 1, print_output(*outcome, args.human))
                : exit_status_after_writing(outcome.error().exit_code(),
                                            print_error(args.human, outcome.error()));
    // After the answer is out: the process ends without closing mail.db.
    (void)std::fflush(stdout);
    if (const auto& run = process_run(); run && run->ctx.engine)
        engine::settle_store_log(*run->ctx.engine);
    return status;
}

awaitable<CliResult<CliOutput>> run_reading_command(CliArgs args) {
    return run_with(std::move(args), nullptr, &engine::open_reading_engine, &dispatch_reading);
}

[[noreturn]] void exit_with(int status) {
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    // No destructor runs: the runtime's threads and the engine end with the process.
    std::_Exit(status);
}

}  // namespace

void cli_main(const std::vector<std::string>& argv) {
    auto args = parse_args(argv);
    if (auto answered = answer_without_store(argv, args)) exit_with(*answered);
    exit_with(run_and_print(*args, false, &run_command));
}

void tool_main(const std::vector<std::string>& argv) {
    auto args = parse_args(argv);
    if (auto answered = answer_without_store(argv, args)) exit_with(*answered);
    if (!is_reading_command(*args)) {
        auto loaded = run_in_services_module(argv);
        exit_with(exit_status_after_writing(
            1, print_error(args->human, runtime_error(mail_core::Error(loaded)))));
    }
    exit_with(run_and_print(*args, true, &run_reading_command));
}

}  // namespace orvanta::cli
