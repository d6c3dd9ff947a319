// The schema of mail.db as numbered migration steps: step n brings a database at
// user_version n-1 to version n.
#pragma once

#include <array>
#include <string_view>

namespace mail_core::store {

inline constexpr int kSchemaVersion = 8;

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
    // 5: narrow indexes and the search's address dictionary.
    //
    // Narrow indexes, so that lists, counts and the start-up statements read
    // index entries instead of the wide rows. messages_list holds every column a
    // folder's list filters and orders by (in the list's order) and a count needs:
    // a folder's page and total are index-only. messages_thread_list does the same
    // for the matching messages of one thread. messages_missing_body holds only
    // the rows still without a body, newest first per account.
    //
    // The address dictionary and full-text rows at their messages' rowids.
    //
    // search_address holds each distinct name and address of the summaries'
    // senders, To and Cc entries once, as json_extract gives it (the value the
    // search's LIKE terms test); search_message_address links them to the
    // messages rowid with the part they come from (1/2 sender address/name, 3/4
    // a To entry's, 5/6 a Cc entry's). A summary that the search terms would read
    // otherwise (not JSON, a To or Cc that is not an array of objects) is listed
    // in search_odd_summary instead, and searches then run the plain terms. This
    // step fills the tables from the stored rows (testing a summary once, by the
    // row it puts in search_odd_summary: an odd summary reads as '{}', giving no
    // addresses; each summary's names and addresses are read once, into a
    // temporary table that both inserts then read, which made the step four
    // times faster than reading them for each); the store's message writer
    // keeps them after, and a trigger
    // drops the links of a deleted row. Full-text rows that an earlier version
    // left at rowids of their own are rekeyed (the newest row of a message wins),
    // as the store's writers do.
    R"sql(CREATE INDEX IF NOT EXISTS messages_list ON messages(folder_id, deleted, snooze_until, pinned, date, id,
  seen, account_id, thread_id);
CREATE INDEX IF NOT EXISTS messages_thread_list ON messages(account_id, thread_id, deleted, folder_id,
  snooze_until, date, id, seen, pinned);
CREATE INDEX IF NOT EXISTS messages_missing_body ON messages(account_id, date, folder_id, uid, id)
  WHERE deleted = 0 AND body_raw IS NULL;
CREATE TABLE search_address (
  id INTEGER PRIMARY KEY,
  value UNIQUE NOT NULL
);
CREATE TABLE search_message_address (
  address_id INTEGER NOT NULL,
  part INTEGER NOT NULL,
  message INTEGER NOT NULL,
  PRIMARY KEY (address_id, part, message)
) WITHOUT ROWID;
CREATE INDEX search_message_address_message ON search_message_address(message);
CREATE TABLE search_odd_summary (message INTEGER PRIMARY KEY);
CREATE TRIGGER search_people_delete AFTER DELETE ON messages BEGIN
  DELETE FROM search_message_address WHERE message = OLD.rowid;
  DELETE FROM search_odd_summary WHERE message = OLD.rowid;
END;
  INSERT INTO search_odd_summary(message) SELECT m.rowid FROM messages m WHERE CASE WHEN json_valid(m.sum_json) THEN (COALESCE(json_type(m.sum_json, '$.to'), 'array') <> 'array' OR COALESCE(json_type(m.sum_json, '$.cc'), 'array') <> 'array' OR EXISTS (SELECT 1 FROM json_each(m.sum_json, '$.to') WHERE type <> 'object') OR EXISTS (SELECT 1 FROM json_each(m.sum_json, '$.cc') WHERE type <> 'object')) ELSE 1 END;
CREATE TEMP TABLE search_people(message INTEGER NOT NULL, part INTEGER NOT NULL, v);
INSERT INTO temp.search_people(message, part, v) SELECT message, part, v FROM (
  WITH m(rowid, s) AS (SELECT rowid, CASE WHEN rowid IN (SELECT message FROM search_odd_summary) THEN '{}' ELSE sum_json END FROM messages)
  SELECT m.rowid AS message, p.part AS part, CASE p.part WHEN 1 THEN json_extract(m.s, '$.from.email') ELSE json_extract(m.s, '$.from.name') END AS v
    FROM m CROSS JOIN (SELECT 1 AS part UNION ALL SELECT 2) p
  UNION ALL SELECT m.rowid, p.part, CASE p.part WHEN 3 THEN json_extract(j.value, '$.email') ELSE json_extract(j.value, '$.name') END
    FROM m CROSS JOIN json_each(m.s, '$.to') j CROSS JOIN (SELECT 3 AS part UNION ALL SELECT 4) p
  UNION ALL SELECT m.rowid, p.part, CASE p.part WHEN 5 THEN json_extract(j.value, '$.email') ELSE json_extract(j.value, '$.name') END
    FROM m CROSS JOIN json_each(m.s, '$.cc') j CROSS JOIN (SELECT 5 AS part UNION ALL SELECT 6) p)
  WHERE v IS NOT NULL;
INSERT INTO search_address(value) SELECT DISTINCT v FROM temp.search_people p WHERE NOT EXISTS (SELECT 1 FROM search_address a WHERE a.value = p.v);
INSERT INTO search_message_address(address_id, part, message)
  SELECT DISTINCT a.id, p.part, p.message FROM temp.search_people p JOIN search_address a ON a.value = p.v;
DROP TABLE temp.search_people;
CREATE TEMP TABLE search_rekey AS SELECT EXISTS (SELECT 1 FROM fts f LEFT JOIN messages m ON m.rowid = f.rowid
  WHERE m.id IS NOT f.message_id) AS off;
CREATE TEMP TABLE search_fts(r INTEGER PRIMARY KEY, message_id, subject, body);
INSERT OR REPLACE INTO temp.search_fts(r, message_id, subject, body)
  SELECT m.rowid, f.message_id, f.subject, f.body FROM fts f JOIN messages m ON m.id = f.message_id
  WHERE (SELECT off FROM temp.search_rekey) ORDER BY f.rowid;
DELETE FROM fts WHERE (SELECT off FROM temp.search_rekey);
INSERT INTO fts(rowid, message_id, subject, body) SELECT r, message_id, subject, body FROM temp.search_fts;
DROP TABLE temp.search_fts;
DROP TABLE temp.search_rekey;)sql",
    // 6: the insert and update triggers that earlier builds of step 5 created to
    // keep the address dictionary go: the store's message writer keeps it from
    // the addresses of the record it writes. An INSERT with a trigger runs with a
    // statement journal, and opening one makes the full-text table write its
    // pending rows out as a segment of their own, so the insert and update
    // triggers made every stored message cost a segment and the merges it brings.
    // Deleting a row still drops its links by trigger (two index lookups, and
    // DELETE statements have a journal of their own anyway).
    R"sql(DROP TRIGGER IF EXISTS search_people_insert;
DROP TRIGGER IF EXISTS search_people_update;)sql",
    // 7: the search's word index (store/search_words.h) and three narrow indexes
    // of messages.
    //
    // search_words holds, at each message's rowid, the suffixes of the words of
    // its subject and plain text, and search_word_terms is its vocabulary;
    // search_words_partial lists the messages whose word text would be too long,
    // which searches test through the full-text table instead. The step's own
    // code fills both from the full-text rows (fill_search_words), and the
    // store's message writer keeps them after. No trigger refers to them, so
    // that a program whose SQLite lacks the FTS5 options used here can still
    // write messages.
    //
    // messages_flagged holds the same columns as messages_thread_list for the
    // flagged messages alone: the flagged view and is:starred read it instead of
    // every row. messages_account_folder names the folders that hold an account's
    // mail (a seek from one to the next) and counts the account's messages from
    // entries a fraction of the size of messages_thread_list's. messages_unread
    // holds messages_list's entries of the unread messages: unread lists and
    // counts read those alone.
    R"sql(CREATE VIRTUAL TABLE IF NOT EXISTS search_words USING fts5(words, content='',
  contentless_delete=1, detail=none, tokenize='ascii');
CREATE VIRTUAL TABLE IF NOT EXISTS search_word_terms USING fts5vocab(search_words, row);
CREATE TABLE IF NOT EXISTS search_words_partial (message INTEGER PRIMARY KEY);
CREATE INDEX IF NOT EXISTS messages_flagged ON messages(account_id, thread_id, deleted, folder_id,
  snooze_until, date, id, seen, pinned) WHERE flagged = 1;
CREATE INDEX IF NOT EXISTS messages_account_folder ON messages(account_id, folder_id)
  WHERE deleted = 0;
CREATE INDEX IF NOT EXISTS messages_unread ON messages(folder_id, deleted, snooze_until, pinned,
  date, id, account_id, thread_id) WHERE seen = 0;)sql",
    // 8: the messages rows that another program wrote.
    //
    // The search's tables (the full-text rows at their messages' rowids, the word
    // index, the address dictionary) are kept by this program's message writer.
    // Another program that writes messages by the plain statements (an older
    // build sharing the file, a restored backup's tool, a script) leaves them
    // behind. These triggers list every messages row such a program inserts,
    // changes or deletes in search_stale; this program's own connections do not
    // run the file's triggers (store.cpp), so what is listed was written by
    // another. While the list is not empty, searches run the plain terms, and
    // the next write of this program brings the search's tables up to date for
    // the listed rows and empties it (message_store.cpp).
    R"sql(CREATE TABLE IF NOT EXISTS search_stale (message INTEGER PRIMARY KEY);
CREATE TRIGGER IF NOT EXISTS search_stale_insert AFTER INSERT ON messages BEGIN
  INSERT OR IGNORE INTO search_stale(message) VALUES (NEW.rowid);
END;
CREATE TRIGGER IF NOT EXISTS search_stale_update AFTER UPDATE ON messages BEGIN
  INSERT OR IGNORE INTO search_stale(message) VALUES (NEW.rowid);
END;
CREATE TRIGGER IF NOT EXISTS search_stale_delete AFTER DELETE ON messages BEGIN
  INSERT OR IGNORE INTO search_stale(message) VALUES (OLD.rowid);
END;)sql",
};

// The step that creates the word index; migrate() fills it after the step's SQL.
inline constexpr int kSearchWordsVersion = 7;

}  // namespace mail_core::store
