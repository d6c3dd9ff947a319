// Everything the tool prints. JSON by default: keys in ascending byte order,
// two-space indentation, non-ASCII as it is (but for DEL and the C1 controls,
// escaped as the C0 ones), bytes that are not UTF-8 replaced by U+FFFD. Text
// with --human, in which control characters that come from mail are replaced,
// so that a message cannot drive the user's terminal. Errors as
// one compact JSON line on standard output, or as text on standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/access.h"
#include "cli/args.h"
#include "cli/compose.h"
#include "engine/api/messages.h"
#include "model/account.h"
#include "model/message.h"
#include "store/upgrade_progress.h"

namespace orvanta::cli {

// The pretty-printed form of a result, followed by a line feed.
std::string render_json(const nlohmann::json& value);
// {"error":"…"} without spaces, followed by a line feed.
std::string render_error_json(std::string_view message);

// A value from mail for one line of text: ill-formed UTF-8, every C0 and C1
// control character (line ends and tabs included) and the bidirectional
// controls (U+202A-U+202E, U+2066-U+2069) become U+FFFD.
std::string human_line(std::string_view text);
// A message body for the terminal: as human_line, but line feeds and tabs stay,
// and a carriage return before a line feed is dropped.
std::string human_body(std::string_view text);

// "{name} <{email}>", or the address alone when the name is absent or empty.
std::string sender_text(const mail_core::model::Address& address);

// File names of the attachments that are not inline, in order.
std::vector<std::string> attachment_names(const std::vector<mail_core::model::Attachment>& list);

nlohmann::json summary_json(const mail_core::model::MessageSummary& summary);

CliOutput accounts_output(const std::vector<mail_core::model::Account>& accounts,
                          CliAccessLevel level);
CliOutput list_output(const MessageListing& listing);
// The message with its body cleaned for printing; the HTML is written only when
// `with_html`.
CliOutput show_output(const mail_core::engine::PrintableMessage& shown, bool with_html);

// The result of send and reply, sent or saved as a draft; the warnings are the
// engine's reports meanwhile (JSON only).
CliOutput send_output(const ComposeResult& result, const std::vector<std::string>& warnings);
CliOutput archive_output(std::int64_t moved, const std::vector<std::string>& warnings);
// mark-read (`read`) or mark-unread.
CliOutput mark_output(bool read, std::int64_t updated, const std::vector<std::string>& warnings);

// One account's round of sync: its error text, none on success.
struct SyncOutcome {
    mail_core::model::Account account;
    std::optional<std::string> error;
};
// ok only when every round succeeded.
CliOutput sync_output(const std::vector<SyncOutcome>& outcomes,
                      const std::vector<std::string>& warnings);

// Writes the result to standard output: the human text exactly, or the JSON.
// 0, or the errno of the write that failed.
int print_output(const CliOutput& output, bool human);
// Writes an error: "错误：{}" on standard error with `human`, else the compact JSON
// on standard output. 0, or the errno of the write that failed.
int print_error(bool human, const CliError& error);
// What the tool writes to a terminal's standard error while an upgrade of an
// older mail.db runs: the line redrawn in place ("\r" first), ended by a line
// feed once the upgrade is done.
std::string upgrade_progress_text(const mail_core::store::UpgradeProgress& progress);
// The upgrade's progress on standard error when that is a terminal; nothing
// (an empty function) for a pipe or a file, which a script reads.
mail_core::store::UpgradeProgressFn terminal_upgrade_progress();

// The exit status once the result was written: `status` when the writes went
// through or the reader closed the pipe (EPIPE, silently); otherwise one line on
// standard error and 1.
int exit_status_after_writing(int status, int write_error);

}  // namespace orvanta::cli
