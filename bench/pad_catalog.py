#!/usr/bin/env python3
"""Gives a repository's catalog years of snapshots: copies its latest session,
records and all, until the repository has SESSIONS sessions.

usage: pad_catalog.py KIVO_DB REPOSITORY SESSIONS
"""
import sqlite3
import sys

db, name, sessions = sys.argv[1], sys.argv[2], int(sys.argv[3])
con = sqlite3.connect(db)
con.execute("PRAGMA foreign_keys = ON")
repo_id = con.execute("SELECT id FROM repositories WHERE name = ?", (name,)).fetchone()[0]
have = con.execute("SELECT count(*) FROM archives WHERE repo_id = ?", (repo_id,)).fetchone()[0]
latest = con.execute("SELECT id, timestamp, file_count, total_size FROM archives WHERE repo_id = ? "
                     "ORDER BY id DESC LIMIT 1", (repo_id,)).fetchone()
for _ in range(sessions - have):
    cursor = con.execute("INSERT INTO archives (repo_id, timestamp, file_count, total_size) "
                         "VALUES (?, ?, ?, ?)", (repo_id, latest[1], latest[2], latest[3]))
    con.execute("INSERT INTO file_records (archive_id, relative_path, file_size, mtime, sha256_hash, "
                "iv, salt) SELECT ?, relative_path, file_size, mtime, sha256_hash, iv, salt "
                "FROM file_records WHERE archive_id = ?", (cursor.lastrowid, latest[0]))
con.commit()
con.close()
