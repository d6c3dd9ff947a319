// The command line as tables of argument lists: what parses into what, every
// usage error with its text, and the readers of single values.
#include "cli/args.h"

#include <gtest/gtest.h>

#include <sstream>

namespace orvanta::cli {
namespace {

// Splits at whitespace, so it can yield neither an empty argument nor one with a space inside.
// Cases that need those write out their list.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Each row holds a single message because parsing stops at one error. Where a line has several
// faults, the expected text therefore also fixes which check comes first.
TEST(ParseArgs, UsageErrorsCarryTheirTextAndCodeTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The names as the unknown-command message lists them, in this order. A new command changes
    // every row that ends with this string.
    const std::string commands =
        "accounts、list、search、show、send、reply、archive、mark-read、mark-unread、sync";
    const Case cases[] = {
        {words("list --foo=1"), "未知选项：--foo=1"},
        {words("list --unread=1"), "选项 --unread 不需要值"},
        {words("list --human="), "选项 --human 不需要值"},
        {words("list --limit"), "选项 --limit 需要一个值"},
        {words("list --html"), "list 不支持选项 --html"},
        // Option errors are found while reading, the command afterwards.
        {words("foo --bar"), "未知选项：--bar"},
        {words("foo"), "未知命令：foo。可用命令：" + commands},
        {{"-"}, "未知命令：-。可用命令：" + commands},
        {{"--"}, "未知选项：--"},
        {words("-h=1"), "未知选项：-h=1"},
        {words("List"), "未知命令：List。可用命令：" + commands},
        // Command rules come before help and version.
        {words("accounts --limit 5 --help"), "accounts 不支持选项 --limit"},
        {words("archive --account a"), "archive 不支持选项 --account"},
        // The first option the command refuses, in the fixed order, not as typed.
        {words("mark-read --attach f --unread"), "mark-read 不支持选项 --unread"},
        {{"send", "--folder="}, "send 不支持选项 --folder"},
        {words("search --folder x"), "search 不支持选项 --folder"},
        {words("reply --to a"), "reply 不支持选项 --to"},
        {words("sync --limit 3"), "sync 不支持选项 --limit"},
        // The first error ends parsing.
        {words("list --nope --limit"), "未知选项：--nope"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto parsed = parse_args(c.args);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().text, c.message);
        // All of these are usage errors, so none may end with the status 1 of a command that
        // failed while running.
        EXPECT_EQ(parsed.error().exit_code(), 2);
    }
}

TEST(ParseArgs, OptionsAnywhereAndValuesTakenWhateverTheyAre) {
    // An option that needs a value takes the next argument even if it looks like an option:
    // --subject takes "--human" and --body takes "--unread". "--from=" already carries its value,
    // the empty one, so "x" is left over and becomes a positional after the command "send".
    auto a = parse_args({"--data-dir", "/d", "send", "--to", "a", "--to", "b,c", "--subject",
                         "--human", "--from=", "x", "--attach", "-", "--body", "--unread"});
    ASSERT_TRUE(a) << a.error().text;
    EXPECT_EQ(a->command, "send");
    EXPECT_EQ(a->data_dir, "/d");
    EXPECT_EQ(a->to, (std::vector<std::string>{"a", "b,c"}));
    EXPECT_EQ(a->subject, "--human");
    EXPECT_FALSE(a->human);  // taken as the subject's value
    EXPECT_EQ(a->from, "");  // empty is not absent
    EXPECT_EQ(a->positionals, (std::vector<std::string>{"x"}));
    EXPECT_EQ(a->attach, (std::vector<std::string>{"-"}));
    EXPECT_EQ(a->body, "--unread");
    EXPECT_FALSE(a->unread);
    // mentions_human answers true for the very word that parse_args took as the subject, so its
    // answer may differ from the parsed human flag.
    EXPECT_TRUE(mentions_human({"send", "--subject", "--human"}));

    // A later value replaces an earlier one; flags may repeat.
    auto b = parse_args(words("--unread list --limit 3 --limit=9 --unread --account=x y z"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->command, "list");
    // The limit is still text at this point. "--limit 3" is overwritten by "--limit=9", and the
    // range is checked later by parse_limit.
    EXPECT_EQ(b->limit, "9");
    EXPECT_TRUE(b->unread);
    EXPECT_EQ(b->account, "x");
    EXPECT_EQ(b->positionals, (std::vector<std::string>{"y", "z"}));

    // --account takes "list" as its value: no command at all.
    auto c = parse_args(words("--account list"));
    ASSERT_TRUE(c);
    // A missing command is not a parse error: the call succeeds and leaves the command absent, so
    // the caller has to test for it before using it.
    EXPECT_FALSE(c->command);
    EXPECT_EQ(c->account, "list");

    // The four global options go with every command; -h and -V are flags.
    auto d = parse_args(words("show id -h -V --human --data-dir=/x"));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->help && d->version && d->human);
    EXPECT_EQ(d->data_dir, "/x");

    // The empty argument and a lone dash are non-options.
    auto e = parse_args({"search", "", "-"});
    ASSERT_TRUE(e);
    // "search" was the first non-option and became the command; what follows is kept in order, the
    // empty string included.
    EXPECT_EQ(e->positionals, (std::vector<std::string>{"", "-"}));

    // Arguments that are not UTF-8 are kept as bytes.
    auto f = parse_args({"search", "\xff\xfe"});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->positionals.front(), "\xff\xfe");
}

TEST(ParseArgs, HelpAndVersionTexts) {
    EXPECT_EQ(version_text(), "orvanta 0.1.21\n");
    const std::string& help = help_text();
    std::vector<std::string> lines;
    // Cuts the help at its line feeds. The assertion inside also guards the loop: without a last
    // line feed, find returns npos, and npos + 1 wraps to 0, which would start over forever.
    for (std::size_t start = 0; start < help.size();) {
        auto end = help.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "every line ends with a line feed";
        lines.push_back(help.substr(start, end - start));
        start = end + 1;
    }
    // Must stay ahead of the indexed checks, since it stops the test before lines[49] could reach
    // past the end. Adding or removing a help line changes this count and shifts the indexes after
    // it.
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines[0], "orvanta 命令行工具（Orvanta orvanta 的 CLI，给 AI 工具和终端用）");
    EXPECT_EQ(lines[5],
              "出错时非零退出：用法错误退出码 2，其它错误退出码 1；JSON 格式为 {\"error\": "
              "\"中文说明\"}。");
    EXPECT_EQ(lines[8], "  只读         accounts、list、search、show");
    EXPECT_EQ(lines[13], "  accounts                              列出共享给命令行的账号");
    EXPECT_EQ(lines[15],
              "                                        "
              "列出文件夹里的邮件（默认收件箱，所有共享账号合并，按时间倒序）");
    EXPECT_EQ(lines[19],
              "                                        "
              "in:、is:unread、is:read、is:flagged、since:2026-05-01、before:、\"短语\"");
    EXPECT_EQ(lines[20],
              "  show <邮件 id> [--html]                "
              "读取一封邮件的正文（默认纯文本，不改变已读状态）");
    EXPECT_EQ(lines[27], "  archive <邮件 id>…                     归档（移出收件箱）");
    EXPECT_EQ(lines[30], "  sync [--account <邮箱|id>]            立即从服务器拉取一次新邮件");
    EXPECT_EQ(lines[31], "");
    // The default folder is printed as a shell expression, not expanded, so the text does not
    // depend on the environment of the test.
    EXPECT_EQ(lines[34],
              "  --data-dir <目录>                     "
              "数据目录（默认 ${XDG_DATA_HOME:-~/.local/share}/com.vortaplex.orvanta）");
    EXPECT_EQ(lines[41], "  空正文会被拒绝；确实要发空正文请写 --body \"\"。");
    EXPECT_EQ(lines[46], "  orvanta search \"from:alice@example.com since:2026-05-01\" --human");
    EXPECT_EQ(lines[48], "  echo \"好的，收到\" | orvanta reply <id> --all --draft");
    EXPECT_EQ(lines[49],
              "  orvanta send --from me@example.com --to bob@example.com --subject \"周报\" "
              "--body-file report.md");
}

TEST(ArgReaders, LimitTable) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::int64_t> value;  // none: refused
    };
    // An absent limit means 20, while an empty one is refused. One leading plus and leading zeros
    // are accepted, so "+7" and "007" both give 7, but blanks, a second sign and trailing
    // characters are not. The bounds 1 and 200 belong to the range. The last row exceeds 64 bits
    // and must be refused, not wrapped or cut to a number within the range.
    const Case cases[] = {
        {std::nullopt, 20},
        {"1", 1},
        {"200", 200},
        {"+7", 7},
        {"007", 7},
        {"0", {}},
        {"201", {}},
        {"-3", {}},
        {"7x", {}},
        {"", {}},
        {" 7", {}},
        {"7 ", {}},
        {"+", {}},
        {"++7", {}},
        {"+-7", {}},
        {"-0", {}},
        {"0x10", {}},
        {"1e2", {}},
        {"99999999999999999999", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(absent)"));
        CliArgs args;
        args.limit = c.text;
        auto limit = parse_limit(args);
        if (c.value) {
            ASSERT_TRUE(limit);
            EXPECT_EQ(*limit, *c.value);
        } else {
            // Malformed, out of range and overflowing values share one message, so the user sees
            // the permitted range whatever went wrong.
            ASSERT_FALSE(limit);
            EXPECT_EQ(limit.error().text, "--limit 需要 1 到 200 之间的数字");
            EXPECT_EQ(limit.error().exit_code(), 2);
        }
    }
}

TEST(ArgReaders, IdsSenderAndFolder) {
    // No id and too many ids are told apart by their messages; only a list of exactly one passes.
    EXPECT_EQ(single_id({}).error().text, "请提供邮件 id（可从 list 或 search 的输出里取得）");
    EXPECT_EQ(single_id({"a", "b"}).error().text, "这个命令一次只能处理一封邮件");
    EXPECT_EQ(single_id({"a"}).value(), "a");
    EXPECT_EQ(collect_ids({}).error().text,
              "请至少提供一个邮件 id（可从 list 或 search 的输出里取得）");
    // Repeated ids are kept in the order given; this reader does not merge them.
    EXPECT_EQ(collect_ids({"a", "a", "b"}).value(), (std::vector<std::string>{"a", "a", "b"}));
    CliArgs args;
    EXPECT_EQ(require_from(args).error().text, "send 需要 --from <发件邮箱>");
    EXPECT_EQ(require_from(args).error().exit_code(), 2);
    // Only an absent folder falls back to the inbox.
    EXPECT_EQ(folder_or_inbox(args), "inbox");
    // Empty values count as given: require_from returns the empty sender instead of its usage
    // error, and folder_or_inbox returns the empty name instead of "inbox".
    args.from = "";
    args.folder = "";
    EXPECT_EQ(require_from(args).value(), "");
    EXPECT_EQ(folder_or_inbox(args), "");
}

}  // namespace
}  // namespace orvanta::cli
