/*
 * Turns the words of a command line into a CliArgs record or a usage error. One table ties each
 * option to the CliArgs member it fills and to the commands that accept it. parse_args stores
 * values through that table, and check_command goes through it again once all words are read, so
 * options may stand before or after the command. Rules about the values themselves, such as the
 * range of --limit or the number of ids, are left to the small functions at the end, which work on
 * the parsed result.
 */
#include "cli/args.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <variant>

#include "update/update_check.h"

namespace orvanta::cli {

namespace {

using Flag = bool CliArgs::*;
using Value = std::optional<std::string> CliArgs::*;
using List = std::vector<std::string> CliArgs::*;

struct OptionSpec {
    std::string_view name;
    std::string_view short_name;  // empty when there is none
    // The alternative held decides how the option is parsed: a Flag takes no value, a Value keeps
    // one, a List gathers several. A new option therefore needs only a CliArgs member and a table
    // row to be parsed.
    std::variant<Flag, Value, List> field;
    // The commands that accept it; empty for the global options.
    std::vector<std::string_view> commands;
};

// In the order in which the command-bound options are checked against the command.
const std::vector<OptionSpec>& option_table() {
    // Static, so the pointers that find_option returns into it stay valid for the rest of the run.
    static const std::vector<OptionSpec> table = {
        {"--human", "", &CliArgs::human, {}},
        {"--data-dir", "", &CliArgs::data_dir, {}},
        {"--help", "-h", &CliArgs::help, {}},
        {"--version", "-V", &CliArgs::version, {}},
        {"--account", "", &CliArgs::account, {"list", "search", "sync"}},
        {"--folder", "", &CliArgs::folder, {"list"}},
        {"--unread", "", &CliArgs::unread, {"list"}},
        {"--limit", "", &CliArgs::limit, {"list", "search"}},
        {"--html", "", &CliArgs::html, {"show"}},
        {"--all", "", &CliArgs::all, {"reply"}},
        {"--draft", "", &CliArgs::draft, {"send", "reply"}},
        {"--from", "", &CliArgs::from, {"send"}},
        {"--to", "", &CliArgs::to, {"send"}},
        {"--cc", "", &CliArgs::cc, {"send"}},
        {"--bcc", "", &CliArgs::bcc, {"send"}},
        {"--subject", "", &CliArgs::subject, {"send"}},
        {"--body", "", &CliArgs::body, {"send", "reply"}},
        {"--body-file", "", &CliArgs::body_file, {"send", "reply"}},
        {"--attach", "", &CliArgs::attach, {"send"}},
    };
    return table;
}

const OptionSpec* find_option(std::string_view name) {
    for (const auto& spec : option_table()) {
        if (spec.name == name || (!spec.short_name.empty() && spec.short_name == name))
            return &spec;
    }
    return nullptr;
}

bool is_option(std::string_view arg) {
    // A lone "-" counts as an ordinary word. "--" and "-5" count as options and, not being in the
    // table, are refused as unknown; there is no marker that ends the options.
    return arg.size() >= 2 && arg.front() == '-';
}

// Whether the option was given at all: a flag set, a value present (even
// empty), a list with at least one element.
bool given(const CliArgs& args, const OptionSpec& spec) {
    return std::visit(
        [&](auto field) -> bool {
            using F = decltype(field);
            // The branches must be if constexpr because args.*field has a different type in each:
            // has_value() would not compile for a bool.
            if constexpr (std::is_same_v<F, Flag>) {
                return args.*field;
            } else if constexpr (std::is_same_v<F, Value>) {
                return (args.*field).has_value();
            } else {
                return !(args.*field).empty();
            }
        },
        spec.field);
}

std::string command_list() {
    std::string out;
    // The separator goes in front of every command but the first, which is recognised by its text,
    // so the names in kCommands must differ from one another.
    for (auto c : kCommands) out += c == kCommands[0] ? std::string(c) : "、" + std::string(c);
    return out;
}

CliResult<void> check_command(const CliArgs& args) {
    // Needs args.command to be set; parse_args calls this only then.
    const std::string& command = *args.command;
    if (!find_command(command))
        return std::unexpected(
            usage_error(fmt::format("未知命令：{}。可用命令：{}", command, command_list())));
    for (const auto& spec : option_table()) {
        // An empty command list marks a global option, which fits every command. Of several
        // misplaced options, the one named is the first in table order, not the first typed.
        if (spec.commands.empty() || !given(args, spec)) continue;
        if (std::ranges::find(spec.commands, command) == spec.commands.end())
            return std::unexpected(
                usage_error(fmt::format("{} 不支持选项 {}", command, spec.name)));
    }
    return {};
}

}  // namespace

CliError usage_error(std::string message) {
    // The true marks the error as one of usage; runtime_error leaves that argument out. The help
    // text promises exit code 2 for usage errors and 1 for the others.
    return CliError(mail_core::Error(std::move(message)), true);
}

CliError runtime_error(mail_core::Error error) {
    return CliError(std::move(error));
}

bool mentions_human(const std::vector<std::string>& args) {
    // Looks at the raw words, so it gives an answer even when parse_args fails. It matches the
    // exact word wherever it stands, including as the value of another option.
    return std::ranges::find(args, "--human") != args.end();
}

CliResult<CliArgs> parse_args(const std::vector<std::string>& args) {
    CliArgs out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!is_option(arg)) {
            if (!out.command)
                out.command = arg;
            else
                out.positionals.push_back(arg);
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string> inline_value;
        if (arg.starts_with("--")) {
            // Splits at the first equals sign only, so "--subject=a=b" gives the value "a=b" and
            // "--body=" gives an empty value that still counts as given. Short options are not
            // split: "-h=1" is looked up whole and is unknown.
            if (auto eq = arg.find('='); eq != std::string::npos) {
                name = std::string_view(arg).substr(0, eq);
                inline_value = arg.substr(eq + 1);
            }
        }
        const OptionSpec* spec = find_option(name);
        if (!spec) return std::unexpected(usage_error(fmt::format("未知选项：{}", arg)));
        if (const Flag* flag = std::get_if<Flag>(&spec->field)) {
            // Refused even when the value is empty, as in "--all=", because the equals sign alone
            // sets inline_value.
            if (inline_value)
                return std::unexpected(usage_error(fmt::format("选项 {} 不需要值", name)));
            out.** flag = true;
            continue;
        }
        std::string value;
        if (inline_value) {
            value = std::move(*inline_value);
        } else if (i + 1 < args.size()) {
            // A body or subject may thus begin with a dash: in "--body --draft" the body is the
            // text "--draft" and the draft flag stays unset. The increment keeps the outer loop
            // from reading the word again.
            value = args[++i];  // taken whatever it is, not examined further
        } else {
            return std::unexpected(usage_error(fmt::format("选项 {} 需要一个值", name)));
        }
        // A repeated single-value option keeps the last value, while a repeated list option such
        // as --to adds to the earlier ones in the order typed.
        if (const Value* field = std::get_if<Value>(&spec->field))
            out.** field = std::move(value);
        else
            (out.*std::get<List>(spec->field)).push_back(std::move(value));
    }
    // Without a command, options bound to commands are accepted unchecked, and it is left to the
    // caller to deal with the absent command.
    if (out.command) {
        TRY(check_command(out));
    }
    return out;
}

std::string version_text() {
    return fmt::format("orvanta {}\n", mail_core::update::kCurrentVersion);
}

const std::string& help_text() {
    static const std::string text = [] {
        // The size must equal the number of lines. Neighbouring literals with no comma between
        // them form one line; an entry too few would leave an empty view that prints as a blank
        // line, and one too many would not compile.
        static constexpr std::array<std::string_view, 50> lines = {
            "orvanta 命令行工具（Orvanta orvanta 的 CLI，给 AI 工具和终端用）",
            "",
            "用法：orvanta <命令> [选项]",
            "",
            "默认输出 JSON（便于 AI 读取）；加 --human 输出人类可读的文本。",
            "出错时非零退出：用法错误退出码 2，其它错误退出码 1；JSON 格式为 {\"error\": "
            "\"中文说明\"}。",
            "",
            "只能访问你在 Orvanta 设置 → AI 智能体 里允许的账号，并受权限档位限制：",
            "  只读         accounts、list、search、show",
            "  可整理       + archive、mark-read、mark-unread、sync",
            "  可发送       + send、reply（含 --draft）",
            "",
            "命令：",
            "  accounts                              列出共享给命令行的账号",
            "  list [--account <邮箱|id>] [--folder <文件夹>] [--unread] [--limit 20]",
            "                                        "
            "列出文件夹里的邮件（默认收件箱，所有共享账号合并，按时间倒序）",
            "                                        "
            "文件夹：inbox、sent、drafts、archive、trash、junk，或服务器上的路径",
            "  search \"<查询>\" [--account <邮箱|id>] [--limit 20]",
            "                                        "
            "搜索，语法与界面相同：from:、to:、subject:、has:attachments、",
            "                                        "
            "in:、is:unread、is:read、is:flagged、since:2026-05-01、before:、\"短语\"",
            "  show <邮件 id> [--html]                "
            "读取一封邮件的正文（默认纯文本，不改变已读状态）",
            "  send --from <邮箱> --to <地址>[,地址…] --subject \"...\" [--cc] [--bcc]",
            "       [--body \"...\" | --body-file <文件> | 标准输入] [--attach <文件>]… [--draft]",
            "                                        发送邮件；加 --draft 只存到草稿箱",
            "                                        "
            "发出或存草稿后，本地的「已发送」「草稿」要运行 sync 才会更新",
            "  reply <邮件 id> [--all] [--body ... | --body-file ... | 标准输入] [--draft]",
            "                                        回复（--all 回复全部）；引用原文",
            "  archive <邮件 id>…                     归档（移出收件箱）",
            "  mark-read <邮件 id>… / mark-unread <邮件 id>…",
            "                                        标已读 / 标未读",
            "  sync [--account <邮箱|id>]            立即从服务器拉取一次新邮件",
            "",
            "全局选项：",
            "  --human                               人类可读输出",
            // The data directory of this build (see platform/data_dir.h).
            "  --data-dir <目录>                     "
            "数据目录（默认 ${XDG_DATA_HOME:-~/.local/share}/com.vortaplex.orvanta）",
            "  -h, --help                            显示帮助",
            "  -V, --version                         显示版本",
            "",
            "正文来源（三选一，优先级从上到下）：--body、--body-file、标准输入。",
            "  AI 调用请优先用 --body 或 --body-file；标准输入只在管道已经关闭时可靠：",
            "  没有 --body/--body-file 且标准输入 5 秒内没有关闭，会报错退出、不发送。",
            "  空正文会被拒绝；确实要发空正文请写 --body \"\"。",
            "",
            "示例：",
            "  orvanta accounts",
            "  orvanta list --unread --limit 5",
            "  orvanta search \"from:alice@example.com since:2026-05-01\" --human",
            "  orvanta show <id>",
            "  echo \"好的，收到\" | orvanta reply <id> --all --draft",
            "  orvanta send --from me@example.com --to bob@example.com --subject \"周报\" "
            "--body-file report.md",
        };
        std::string out;
        for (auto line : lines) {
            out += line;
            out += '\n';
        }
        return out;
    }();
    return text;
}

CliResult<std::string> require_from(const CliArgs& args) {
    if (!args.from) return std::unexpected(usage_error("send 需要 --from <发件邮箱>"));
    return *args.from;
}

std::string folder_or_inbox(const CliArgs& args) {
    // Only an absent option becomes "inbox"; an empty --folder stays empty.
    return args.folder.value_or("inbox");
}

CliResult<std::int64_t> parse_limit(const CliArgs& args) {
    // The default skips the checks below, so it has to lie within 1 to 200 itself.
    if (!args.limit) return 20;
    auto refused = [] { return std::unexpected(usage_error("--limit 需要 1 到 200 之间的数字")); };
    std::string_view s = *args.limit;
    // from_chars takes a leading "-" but not a "+".
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return refused();
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Comparing end with the end of the text refuses trailing characters: "5x" parses as 5 but
    // stops before the x. A number too large for 64 bits is caught by ec.
    if (ec != std::errc{} || end != s.data() + s.size()) return refused();
    if (value < 1 || value > 200) return refused();
    return value;
}

CliResult<std::string> single_id(const std::vector<std::string>& positionals) {
    if (positionals.empty())
        return std::unexpected(usage_error("请提供邮件 id（可从 list 或 search 的输出里取得）"));
    // More than one id is refused rather than cut to the first, so no id the user typed is
    // silently ignored.
    if (positionals.size() > 1) return std::unexpected(usage_error("这个命令一次只能处理一封邮件"));
    return positionals.front();
}

CliResult<std::vector<std::string>> collect_ids(const std::vector<std::string>& positionals) {
    if (positionals.empty())
        return std::unexpected(
            usage_error("请至少提供一个邮件 id（可从 list 或 search 的输出里取得）"));
    // The ids keep the order typed, and duplicates are not removed.
    return positionals;
}

}  // namespace orvanta::cli
