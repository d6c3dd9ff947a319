// The commands that change mail on the servers at the level organize: archive,
// mark-read, mark-unread and sync. Unlike the desktop program, the tool waits
// until the server work it queued is done before it answers; failures of single
// server operations come back as warnings.
#pragma once

#include "cli/access.h"
#include "cli/args.h"
#include "runtime/runtime.h"

namespace orvanta::cli {

mail_core::runtime::awaitable<CliResult<CliOutput>> archive_command(const CliContext& ctx,
                                                                    const CliArgs& args);
// mark-read with `seen`, mark-unread without.
mail_core::runtime::awaitable<CliResult<CliOutput>> mark_command(const CliContext& ctx,
                                                                 const CliArgs& args, bool seen);
mail_core::runtime::awaitable<CliResult<CliOutput>> sync_command(const CliContext& ctx,
                                                                 const CliArgs& args);

}  // namespace orvanta::cli
