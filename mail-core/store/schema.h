// The schema of mail.db as numbered migration steps: step n brings a database at
// user_version n-1 to version n.
#pragma once

#include <array>
#include <string_view>

namespace mail_core::store {

inline constexpr int kSchemaVersion = 5;

inline constexpr std::array<std::string_view, kSchemaVersion> kMigrations = {
    // 1: accounts, folders, messages with full-text rows, drafts, outbox, contacts, kv
    R"sql(CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  data TEXT NOT NULL
);
CREATE TABLE folders (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  path TEXT NOT NULL,
  data TEXT NOT NULL,
  uidvalidity INTEGER,
  last_uid INTEGER NOT NULL DEFAULT 0,
  UNIQUE(account_id, path)
);
CREATE TABLE messages (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  folder_id TEXT NOT NULL,
  uid INTEGER NOT NULL,
  thread_id TEXT NOT NULL,
  date INTEGER NOT NULL,
  subject TEXT NOT NULL,
  seen INTEGER NOT NULL,
  flagged INTEGER NOT NULL,
  answered INTEGER NOT NULL,
  pinned INTEGER NOT NULL,
  has_attachments INTEGER NOT NULL,
  snooze_until INTEGER,
  deleted INTEGER NOT NULL DEFAULT 0,
  sum_json TEXT NOT NULL,
  extra_json TEXT NOT NULL,
  body_raw TEXT,
  UNIQUE(folder_id, uid)
);
CREATE INDEX messages_folder ON messages(folder_id, date);
CREATE INDEX messages_thread ON messages(account_id, thread_id);
CREATE VIRTUAL TABLE fts USING fts5(message_id UNINDEXED, subject, body, tokenize = 'trigram');
CREATE TABLE drafts (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  data TEXT NOT NULL,
  server_folder TEXT,
  server_uid INTEGER,
  updated_at INTEGER NOT NULL
);
CREATE TABLE outbox (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  send_at INTEGER NOT NULL,
  status TEXT NOT NULL,
  data TEXT NOT NULL
);
CREATE TABLE contacts (
  email TEXT PRIMARY KEY,
  name TEXT,
  count INTEGER NOT NULL
);
CREATE TABLE kv (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);)sql",
    // 2: account auth type, block list, block log, undo moves, block allow list
    R"sql(ALTER TABLE accounts ADD COLUMN auth_type TEXT NOT NULL DEFAULT 'password';
CREATE TABLE blocklist (
  id TEXT PRIMARY KEY,
  pattern TEXT NOT NULL,
  account_id TEXT NULL,
  created_at INTEGER NOT NULL,
  hits INTEGER NOT NULL DEFAULT 0,
  last_hit_at INTEGER NULL,
  UNIQUE(pattern, account_id)
);
CREATE TABLE block_log (
  id TEXT PRIMARY KEY,
  rule_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  from_addr TEXT NOT NULL,
  subject TEXT NOT NULL,
  date INTEGER NOT NULL,
  action TEXT NOT NULL,
  restored INTEGER NOT NULL DEFAULT 0,
  message_id_header TEXT NULL,
  dest_folder_id TEXT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE undo_moves (
  token TEXT NOT NULL,
  message_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  from_folder_id TEXT NOT NULL,
  dest_folder_id TEXT NOT NULL,
  message_id_header TEXT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX undo_moves_token ON undo_moves(token);
CREATE TABLE block_allow (
  message_id_header TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL
);)sql",
    // 3: remote operations that must survive an exit
    R"sql(CREATE TABLE pending_remote (
  job_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  account_id TEXT NOT NULL,
  op TEXT NOT NULL,
  uid INTEGER NOT NULL,
  sum_json TEXT NOT NULL,
  extra_json TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (job_id, seq)
);)sql",
    // 4: inbox rules
    R"sql(CREATE TABLE rules (
  id TEXT PRIMARY KEY,
  account_id TEXT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  hits INTEGER NOT NULL DEFAULT 0,
  last_hit_at INTEGER NULL,
  conditions TEXT NOT NULL,
  action TEXT NOT NULL
);)sql",
    // 5: narrow indexes, so that lists, counts and the start-up statements read
    // index entries instead of the wide rows. messages_list holds every column a
    // folder's list filters and orders by (in the list's order) and a count needs:
    // a folder's page and total are index-only. messages_thread_list does the same
    // for the matching messages of one thread. messages_missing_body holds only
    // the rows still without a body, newest first per account.
    R"sql(CREATE INDEX messages_list ON messages(folder_id, deleted, snooze_until, pinned, date, id,
  seen, account_id, thread_id);
CREATE INDEX messages_thread_list ON messages(account_id, thread_id, deleted, folder_id,
  snooze_until, date, id, seen, pinned);
CREATE INDEX messages_missing_body ON messages(account_id, date, folder_id, uid, id)
  WHERE deleted = 0 AND body_raw IS NULL;)sql",
};

}  // namespace mail_core::store
