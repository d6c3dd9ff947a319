// The command line of `orvanta`: the parsed record (CliArgs), the failure of a
// command line or a command (CliError) and a command's result (CliOutput), the
// parser with its option table, the readers of single arguments, and the help
// and version texts.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command_table.h"
#include "result.h"

namespace orvanta::cli {

struct CliArgs {
    std::optional<std::string> command;  // the first argument that is not an option
    std::vector<std::string> positionals;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    std::vector<std::string> attach;
    std::optional<std::string> data_dir;
    std::optional<std::string> account;
    std::optional<std::string> folder;
    std::optional<std::string> limit;  // read by parse_limit
    std::optional<std::string> from;
    std::optional<std::string> subject;
    std::optional<std::string> body;
    std::optional<std::string> body_file;
    bool human = false;
    bool help = false;
    bool version = false;
    bool unread = false;
    bool html = false;
    bool all = false;
    bool draft = false;
};

// A command line that is wrong, or a command that failed: the error as the core
// made it (its kind, and its text, which is shown to the user as it is), and
// whether it is a usage error, from which the exit status follows.
struct CliError : mail_core::Error {
    bool usage = false;

    // A failure of the command, the core's error passed on with its kind.
    CliError(mail_core::Error error, bool is_usage = false)  // NOLINT(google-explicit-constructor)
        : mail_core::Error(std::move(error)), usage(is_usage) {}

    // 2 for a usage error, 1 for any other.
    int exit_code() const { return usage ? 2 : 1; }
};

CliError usage_error(std::string message);
CliError runtime_error(mail_core::Error error);

// `human` is printed byte for byte with --human, `json` otherwise. A result whose
// `ok` is false still prints but ends the process with 1.
struct CliOutput {
    std::string human;
    nlohmann::json json;
    bool ok = true;
};

template <class T>
using CliResult = std::expected<T, CliError>;

// Reads the arguments after the program name. Options may stand anywhere; a
// value option takes its inline "=value" or else the next argument, whatever it
// is. Every error is a usage error; the first one ends parsing.
CliResult<CliArgs> parse_args(const std::vector<std::string>& args);

// Whether one argument is exactly "--human": decides how a usage error found by
// parse_args is printed.
bool mentions_human(const std::vector<std::string>& args);

// "orvanta 0.1.21" and a line end.
std::string version_text();
// The help text, every line ended by a line feed.
const std::string& help_text();

// Argument readers of the commands.
CliResult<std::string> require_from(const CliArgs& args);
std::string folder_or_inbox(const CliArgs& args);
// 20 without --limit; otherwise a decimal integer with an optional sign, 1 to 200.
CliResult<std::int64_t> parse_limit(const CliArgs& args);
CliResult<std::string> single_id(const std::vector<std::string>& positionals);
CliResult<std::vector<std::string>> collect_ids(const std::vector<std::string>& positionals);

}  // namespace orvanta::cli
