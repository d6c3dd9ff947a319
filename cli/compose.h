// The writing side of the tool: where the body of send and reply comes from, the
// Draft each of them builds, and the step that stores it as a local draft or
// sends it at once through the engine, with the Sent copy made in this process.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/access.h"
#include "cli/args.h"
#include "model/draft.h"

namespace orvanta::cli {

// What send and reply did: sent, or stored as the local draft `draft_id`.
struct ComposeResult {
    bool sent = false;
    std::optional<std::string> draft_id;
    std::string account_id;
    std::vector<std::string> to;  // addresses only, in order
    std::vector<std::string> cc;
    std::string subject;
};

// Standard input as the last body source: the descriptor and how long to wait
// for it to close.
struct BodyInput {
    int fd = 0;
    std::chrono::milliseconds wait = std::chrono::seconds(5);
};

// --body as given; else the whole --body-file; else standard input, read to its
// end on a thread of its own unless it is a terminal. A body file that is not a
// regular file (a FIFO, /dev/stdin) has the same time limit as standard input.
// An empty file or input (after trimming) is refused; so is one that is not
// UTF-8.
CliResult<std::string> read_body_text(const std::optional<std::string>& body,
                                      const std::optional<std::string>& body_file,
                                      BodyInput input = {});

struct SendDraft {
    mail_core::model::Account account;
    mail_core::model::Draft draft;
};

// The account named by --from at the level send, the recipients, the
// attachment files and the Draft of send, without its text: all of it is
// checked before the body is read, so that a refused command leaves standard
// input unread.
Result<SendDraft> build_send_draft(const CliContext& ctx, std::string_view from,
                                   const std::vector<std::string>& to,
                                   const std::vector<std::string>& cc,
                                   const std::vector<std::string>& bcc, std::string subject,
                                   const std::vector<std::string>& attach);

// The reply to `message` (stored with its body): to its Reply-To or sender, with
// --all also to its other recipients but the account itself, "Re: " before its
// subject, threaded after it, and quoting its text below `body`.
mail_core::model::Draft build_reply_draft(const mail_core::model::Account& account,
                                          const mail_core::model::StoredMessage& message,
                                          std::string_view message_id, std::string_view body,
                                          bool all);

// With `save_only` the Draft becomes a local draft through the engine's
// save_draft (a new id, no server copy; its attachment files recorded as the
// user's choice); otherwise the engine's send_now sends it at once (its files
// allowed for this run), the Sent copy and the account's queue waited for.
// Failures after the server took the message reach the collector as warnings.
mail_core::runtime::awaitable<Result<ComposeResult>> send_or_save_draft(
    const CliContext& ctx, const mail_core::model::Account& account, mail_core::model::Draft draft,
    bool save_only);

}  // namespace orvanta::cli
