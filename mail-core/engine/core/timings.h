// EngineTimings: every interval and limit of the mail engine in one place, with
// the real values as defaults. Tests pass scaled-down values; no engine code
// spells a duration of its own.
#pragma once

#include <chrono>
#include <cstdint>

#include "imap/session.h"

namespace mail_core::engine {

using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;

struct EngineTimings {
    // Start-up: undo records older than this are dropped (an undo itself is
    // accepted for undo_window only).
    std::int64_t undo_purge_age_ms = 600'000;
    std::int64_t undo_window_ms = 60'000;

    // Outbox worker: the longest wait between two passes (the outbox notifier
    // ends the wait earlier).
    Duration outbox_tick = 1s;

    // Snooze worker: time between two passes; the first pass comes one tick
    // after the start.
    Duration snooze_tick = 30s;

    // Wake watcher: time between two ticks, and the gap between two ticks on
    // the monotonic clock above which the computer is taken to have slept.
    Duration wake_tick = 5s;
    std::int64_t wake_sleep_gap_ms = 25'000;

    // Account sync loop: the Inbox watch after a round, its IDLE slices, the
    // shortest pause after a failed watch, the pause after an unreadable
    // credential, and how long a round runs before a wake-up abandons it.
    Duration inbox_watch = 60s;
    Duration watch_slice = 10s;
    Duration watch_retry_min = 10s;
    Duration credential_retry = 60s;
    Duration round_wake_grace = 8s;

    // Sent copy: the extra wake-ups for providers that file sent mail themselves.
    Duration sent_rewake_first = 6s;
    Duration sent_rewake_second = 14s;

    // Body fill: a run stops before its next message once this much time has
    // passed since its login.
    Duration body_fill_run = 40s;

    // Attachments: how long a send waits for a running download, polled.
    Duration attachment_wait = 300s;
    Duration attachment_poll = 200ms;

    // Google sign-in: the wait for the browser's redirect, the reading of one
    // connection of the loopback listener, and each request to Google's token
    // and userinfo endpoints (also the refresh of an access token).
    Duration sign_in = 300s;
    Duration sign_in_read = 5s;
    Duration google_request = 30s;

    // IMAP: connection, login and per-command limits.
    imap::ImapTimings imap;

    // SMTP: connecting and each step of the exchange; idle pooled connections.
    Duration smtp_step = 60s;
    Duration smtp_idle = 60s;
};

}  // namespace mail_core::engine
