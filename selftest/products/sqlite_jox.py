#!/usr/bin/env python3
"""product_sqlite: a jox whose queue is a table of an SQLite database, $QEV_HOME/jox.db.

The listener looks for its pending messages every pulse and hook-check once; each side
selects what is pending, works on it for 3 ms, marks it claimed and prints it.

By default the select and the mark are two transactions and the mark does not look again:
when both sides selected a message before either marked it, both print it. With
JOX_MECHANISM_CORRECT=1 the claim is one BEGIN IMMEDIATE transaction that selects the
message again, marks it and commits, and a side prints only what it marked itself.
JOX_SQLITE_WAL=1 puts the database in write-ahead-log mode. With JOX_MECHANISM_RENDEZVOUS=1
each side, between its select and its claim, leaves a marker file and waits (2 s at most)
for the other side's.
"""

import json
import os
import re
import secrets
import sqlite3
import sys
import time
import urllib.parse

ME = "product_sqlite"
WORK_SECONDS = 0.003
RENDEZVOUS_SECONDS = 2.0
# How long a statement waits for another process's lock on the database.
BUSY_SECONDS = 10.0
NAME = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.-]{0,63}")

SCHEMA = """
CREATE TABLE IF NOT EXISTS listeners (
  name TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  stop_requested INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  listener TEXT NOT NULL,
  body BLOB NOT NULL,
  claimed_by TEXT
);
CREATE INDEX IF NOT EXISTS pending ON messages (listener) WHERE claimed_by IS NULL;
"""


class Failure(Exception):
    pass


def flag(variable):
    return os.environ.get(variable) == "1"


def qev_home():
    home = os.environ.get("QEV_HOME", "")
    if not home.startswith("/"):
        raise Failure("QEV_HOME must name a folder by its absolute path")
    return home


def database_path():
    return os.path.join(qev_home(), "jox.db")


def connect(create=False):
    """The database in autocommit mode, every transaction begun explicitly. Only the
    listener creates it; the other commands find it or fail."""
    path = database_path()
    mode = "rwc" if create else "rw"
    uri = "file:" + urllib.parse.quote(path) + "?mode=" + mode
    try:
        return sqlite3.connect(uri, uri=True, timeout=BUSY_SECONDS, isolation_level=None)
    except sqlite3.OperationalError as error:
        raise Failure(f"cannot open {path}: {error}") from error


def listener_folder(name):
    return os.path.join(qev_home(), "joxery", name)


def meet(name, message_id, side):
    """Leaves this side's marker for the message and waits, 2 s at most, for the other's."""
    folder = os.path.join(listener_folder(name), "rendezvous")
    os.makedirs(folder, exist_ok=True)
    other = "hook" if side == "listener" else "listener"
    with open(os.path.join(folder, f"{message_id}.{side}"), "w"):
        pass
    give_up = time.monotonic() + RENDEZVOUS_SECONDS
    theirs = os.path.join(folder, f"{message_id}.{other}")
    while not os.path.exists(theirs) and time.monotonic() < give_up:
        time.sleep(0.001)


def pending(db, name):
    db.execute("BEGIN")
    try:
        return db.execute(
            "SELECT id, body FROM messages WHERE listener = ? AND claimed_by IS NULL ORDER BY id",
            (name,),
        ).fetchall()
    finally:
        db.execute("COMMIT")


def claim(db, message_id, claimer):
    """Whether this side may print the message: in the correct mode only when its own
    transaction found it still pending and marked it."""
    # Both take the write lock as they begin: a transaction that first read and then
    # asked for it could be refused at once instead of waiting.
    if not flag("JOX_MECHANISM_CORRECT"):
        db.execute("BEGIN IMMEDIATE")
        db.execute("UPDATE messages SET claimed_by = ? WHERE id = ?", (claimer, message_id))
        db.execute("COMMIT")
        return True
    db.execute("BEGIN IMMEDIATE")
    try:
        still = db.execute(
            "SELECT 1 FROM messages WHERE id = ? AND claimed_by IS NULL", (message_id,)
        ).fetchone()
        if still:
            db.execute("UPDATE messages SET claimed_by = ? WHERE id = ?", (claimer, message_id))
        db.execute("COMMIT")
    except BaseException:
        db.execute("ROLLBACK")
        raise
    return still is not None


def deliver(db, name, side):
    claimer = f"{side}-{os.getpid()}"
    for message_id, body in pending(db, name):
        time.sleep(WORK_SECONDS)
        if flag("JOX_MECHANISM_RENDEZVOUS"):
            meet(name, message_id, side)
        if claim(db, message_id, claimer):
            sys.stdout.buffer.write(bytes(body) + b"\n")
            sys.stdout.buffer.flush()


def listen(name, arguments):
    pulse_ms = 10
    while arguments:
        option = arguments.pop(0)
        if option == "--setup":
            continue
        if option == "--pulse-interval" and arguments and arguments[0].isdigit():
            pulse_ms = int(arguments.pop(0))
            continue
        raise Failure(f"unknown option {option}")
    folder = listener_folder(name)
    os.makedirs(os.path.join(folder, "rendezvous"), exist_ok=True)
    db = connect(create=True)
    if flag("JOX_SQLITE_WAL"):
        db.execute("PRAGMA journal_mode=WAL")
    db.executescript(SCHEMA)
    session_id = "sess_" + secrets.token_hex(8)
    db.execute("BEGIN IMMEDIATE")
    db.execute(
        "INSERT INTO listeners (name, session_id) VALUES (?, ?) ON CONFLICT (name) "
        "DO UPDATE SET session_id = excluded.session_id, stop_requested = 0",
        (name, session_id),
    )
    db.execute("COMMIT")
    draft = os.path.join(folder, f"info.{os.getpid()}.part")
    with open(draft, "w") as info:
        json.dump({"session_id": session_id}, info)
    os.replace(draft, os.path.join(folder, "info.json"))
    while True:
        deliver(db, name, "listener")
        stop = db.execute("SELECT stop_requested FROM listeners WHERE name = ?", (name,)).fetchone()
        if stop is None or stop[0]:
            return 0
        time.sleep(pulse_ms / 1000)


def send(name):
    line = sys.stdin.buffer.readline()
    if not line:
        raise Failure("no message on standard input")
    body = line.rstrip(b"\n").rstrip(b"\r")
    db = connect()
    db.execute("BEGIN IMMEDIATE")
    try:
        if db.execute("SELECT 1 FROM listeners WHERE name = ?", (name,)).fetchone() is None:
            raise Failure(f"no listener named {name}")
        db.execute("INSERT INTO messages (listener, body) VALUES (?, ?)", (name, body))
        db.execute("COMMIT")
    except BaseException:
        db.execute("ROLLBACK")
        raise
    return 0


def hook_check():
    document = sys.stdin.buffer.read()
    session = os.environ.get("JOX_SESSION_ID", "")
    if not session:
        try:
            session = json.loads(document).get("session_id", "")
        except (ValueError, AttributeError):
            session = ""
    if not session:
        print(f"{ME}: hook-check: no session id on standard input or in JOX_SESSION_ID",
              file=sys.stderr)
        return 0
    if not os.path.exists(database_path()):
        return 0
    db = connect()
    found = db.execute("SELECT name FROM listeners WHERE session_id = ?", (session,)).fetchone()
    if found is not None:
        deliver(db, found[0], "hook")
    return 0


def stop(name):
    db = connect()
    db.execute("BEGIN IMMEDIATE")
    changed = db.execute(
        "UPDATE listeners SET stop_requested = 1 WHERE name = ?", (name,)
    ).rowcount
    db.execute("COMMIT")
    if changed == 0:
        raise Failure(f"no listener named {name}")
    return 0


def usage():
    print(
        f"usage: {ME} poll <name> listen [--setup] [--pulse-interval MS]\n"
        f"       {ME} send <name> <sender>   (the message on standard input)\n"
        f"       {ME} hook-check             (the session on standard input)\n"
        f"       {ME} stop <name>",
        file=sys.stderr,
    )
    return 2


def main(arguments):
    command = arguments[0] if arguments else ""
    try:
        if command == "poll" and len(arguments) >= 3 and arguments[2] == "listen":
            if not NAME.fullmatch(arguments[1]):
                return usage()
            return listen(arguments[1], arguments[3:])
        if command == "send" and len(arguments) == 3 and NAME.fullmatch(arguments[1]):
            return send(arguments[1])
        if command == "stop" and len(arguments) == 2 and NAME.fullmatch(arguments[1]):
            return stop(arguments[1])
        if command == "hook-check" and len(arguments) == 1:
            try:
                return hook_check()
            except (Failure, sqlite3.Error, OSError) as error:
                # Its caller takes any status but 0 as a broken hook.
                print(f"{ME}: hook-check: {error}", file=sys.stderr)
                return 0
        return usage()
    except (Failure, sqlite3.Error, OSError) as error:
        print(f"{ME}: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
