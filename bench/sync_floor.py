#!/usr/bin/env python3
"""The floor of storing a synced folder: the rows bench_sync stored for the folder
"Big", written again into an empty database of the same schema and settings
with nothing but prepared INSERTs (no header parsing, no JSON encoding, no
contacts or sync state), once in transactions of 25 messages as the sync
writes them and once in a single transaction.

    ORVANTA_BENCH_KEEP=/tmp/sync-data ./build-bench/bench/bench_sync 10000
    python3 bench/sync_floor.py /tmp/sync-data/mail.db
"""
import os
import sqlite3
import sys
import time


def empty_copy(source, path):
    for suffix in ("", "-wal", "-shm"):
        try:
            os.remove(path + suffix)
        except FileNotFoundError:
            pass
    db = sqlite3.connect(path, isolation_level=None)
    # The store's own settings.
    db.execute("PRAGMA journal_mode = WAL")
    db.execute("PRAGMA foreign_keys = ON")
    db.execute("PRAGMA mmap_size = 1073741824")
    db.execute("PRAGMA cache_size = -65536")
    for (sql,) in source.execute(
        "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL "
        "AND name NOT LIKE 'fts_%' AND name NOT LIKE 'sqlite_%' ORDER BY rowid"
    ):
        db.execute(sql)
    return db


def main():
    source = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
    target = os.path.join(os.path.dirname(os.path.abspath(sys.argv[1])), "floor.db")
    columns = [r[1] for r in source.execute("PRAGMA table_info(messages)")]
    rows = source.execute(
        f"SELECT rowid, {', '.join(columns)} FROM messages "
        "WHERE folder_id = 'bench:Big' ORDER BY uid"
    ).fetchall()
    text = {r[0]: r for r in source.execute("SELECT rowid, message_id, subject, body FROM fts")}
    insert = (
        f"INSERT INTO messages(rowid, {', '.join(columns)}) "
        f"VALUES({', '.join('?' * (len(columns) + 1))})"
    )
    insert_text = "INSERT INTO fts(rowid, message_id, subject, body) VALUES(?, ?, ?, ?)"
    print(f"{len(rows)} messages")
    for batch in (25, len(rows)):
        db = empty_copy(source, target)
        cpu, wall = time.process_time(), time.perf_counter()
        for start in range(0, len(rows), batch):
            db.execute("BEGIN")
            for row in rows[start : start + batch]:
                db.execute(insert, row)
                if row[0] in text:
                    db.execute(insert_text, text[row[0]])
            db.execute("COMMIT")
        wall = time.perf_counter() - wall
        print(
            f"transactions of {batch:>5}: {wall:.2f} s wall, "
            f"{time.process_time() - cpu:.2f} s CPU, {1e6 * wall / len(rows):.0f} us per message"
        )
        db.close()
    os.remove(target)


if __name__ == "__main__":
    main()
