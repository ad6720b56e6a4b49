#!/usr/bin/env python3
"""product_poller: a jox whose queue is an append-only log, $QEV_HOME/joxery/<name>/log.

send appends one line per message ("<id> <body>") and leaves a claim file for it in
pending/. The listener polls: every pulse it opens its stop request and, until the first
message has made it, the log (both absent while it idles), reads what the log gained, and
sleeps. hook-check reads the whole log once. For each message a side has not seen taken,
it works on it for 3 ms, takes it and prints it.

By default a message counts as taken once a marker for it is in claimed/, and a side
writes the marker without looking again: when both sides looked before either wrote it,
both print. With JOX_MECHANISM_CORRECT=1 a side takes a message by renaming its claim file
out of pending/, and prints it only when the rename succeeded. With
JOX_MECHANISM_RENDEZVOUS=1 each side, between its look and its claim, leaves a marker file
and waits (2 s at most) for the other side's. With JOX_NAMES_RANDOM=1 a message's id is a
random uuid in hex, as many products name their files, instead of the send's time and
process id.
"""

import json
import os
import re
import secrets
import sys
import time
import uuid

ME = "product_poller"
WORK_SECONDS = 0.003
RENDEZVOUS_SECONDS = 2.0
NAME = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.-]{0,63}")


class Failure(Exception):
    pass


def flag(variable):
    return os.environ.get(variable) == "1"


def joxery():
    home = os.environ.get("QEV_HOME", "")
    if not home.startswith("/"):
        raise Failure("QEV_HOME must name a folder by its absolute path")
    return os.path.join(home, "joxery")


def meet(folder, message_id, side):
    """Leaves this side's marker for the message and waits, 2 s at most, for the other's."""
    other = "hook" if side == "listener" else "listener"
    with open(os.path.join(folder, "rendezvous", f"{message_id}.{side}"), "w"):
        pass
    give_up = time.monotonic() + RENDEZVOUS_SECONDS
    theirs = os.path.join(folder, "rendezvous", f"{message_id}.{other}")
    while not os.path.exists(theirs) and time.monotonic() < give_up:
        time.sleep(0.001)


def deliver(folder, message_id, body, side):
    correct = flag("JOX_MECHANISM_CORRECT")
    claim_file = os.path.join(folder, "pending", message_id)
    marker = os.path.join(folder, "claimed", message_id)
    if correct:
        if not os.path.exists(claim_file):
            return
    elif os.path.exists(marker):
        return
    time.sleep(WORK_SECONDS)
    if flag("JOX_MECHANISM_RENDEZVOUS"):
        meet(folder, message_id, side)
    if correct:
        try:
            os.rename(claim_file, f"{marker}.{side}.{os.getpid()}")
        except FileNotFoundError:
            return
    else:
        with open(marker, "w"):
            pass
    sys.stdout.buffer.write(body + b"\n")
    sys.stdout.buffer.flush()


def entries(chunk):
    """The (id, body) of each whole line of `chunk`, and how many bytes they took."""
    whole = chunk.rfind(b"\n") + 1
    found = []
    for line in chunk[:whole].splitlines():
        message_id, _, body = line.partition(b" ")
        found.append((message_id.decode("ascii"), body))
    return found, whole


def read_from(fd, offset):
    parts = []
    while True:
        part = os.pread(fd, 65536, offset + sum(len(p) for p in parts))
        if not part:
            return b"".join(parts)
        parts.append(part)


def exists_by_open(path):
    """Whether `path` exists, found by opening it."""
    try:
        os.close(os.open(path, os.O_RDONLY | os.O_CLOEXEC))
    except FileNotFoundError:
        return False
    return True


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
    folder = os.path.join(joxery(), name)
    for sub in ("pending", "claimed", "rendezvous", "tmp"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    stop_path = os.path.join(folder, "stop")
    try:
        os.unlink(stop_path)
    except FileNotFoundError:
        pass
    draft = os.path.join(folder, "tmp", f"info.{os.getpid()}")
    with open(draft, "w") as info:
        json.dump({"session_id": "sess_" + secrets.token_hex(8)}, info)
    os.replace(draft, os.path.join(folder, "info.json"))
    log_fd = None
    offset = 0
    while True:
        if log_fd is None:
            try:
                log_fd = os.open(os.path.join(folder, "log"), os.O_RDONLY | os.O_CLOEXEC)
            except FileNotFoundError:
                pass
        if log_fd is not None:
            found, used = entries(read_from(log_fd, offset))
            offset += used
            for message_id, body in found:
                deliver(folder, message_id, body, "listener")
        if exists_by_open(stop_path):
            return 0
        time.sleep(pulse_ms / 1000)


def send(name):
    folder = os.path.join(joxery(), name)
    if not os.path.isfile(os.path.join(folder, "info.json")):
        raise Failure(f"no listener named {name}")
    line = sys.stdin.buffer.readline()
    if not line:
        raise Failure("no message on standard input")
    body = line.rstrip(b"\n").rstrip(b"\r")
    message_id = uuid.uuid4().hex if flag("JOX_NAMES_RANDOM") else f"{time.time_ns()}-{os.getpid()}"
    with open(os.path.join(folder, "pending", message_id), "w"):
        pass
    # One write to a descriptor opened for appending: the line lands whole at the end.
    fd = os.open(os.path.join(folder, "log"), os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC,
                 0o600)
    try:
        line = message_id.encode("ascii") + b" " + body + b"\n"
        if os.write(fd, line) != len(line):
            raise Failure("the log took part of the message")
    finally:
        os.close(fd)
    return 0


def find_session(session):
    try:
        names = sorted(os.listdir(joxery()))
    except FileNotFoundError:
        return None
    for name in names:
        folder = os.path.join(joxery(), name)
        try:
            with open(os.path.join(folder, "info.json")) as info:
                if json.load(info).get("session_id") == session:
                    return folder
        except (OSError, ValueError, AttributeError):
            continue
    return None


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
    folder = find_session(session)
    if folder is None:
        return 0
    try:
        fd = os.open(os.path.join(folder, "log"), os.O_RDONLY | os.O_CLOEXEC)
    except FileNotFoundError:
        return 0
    try:
        found, _ = entries(read_from(fd, 0))
    finally:
        os.close(fd)
    for message_id, body in found:
        deliver(folder, message_id, body, "hook")
    return 0


def stop(name):
    folder = os.path.join(joxery(), name)
    if not os.path.isdir(folder):
        raise Failure(f"no listener named {name}")
    with open(os.path.join(folder, "stop"), "w"):
        pass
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
            except (Failure, OSError) as error:
                # Its caller takes any status but 0 as a broken hook.
                print(f"{ME}: hook-check: {error}", file=sys.stderr)
                return 0
        return usage()
    except (Failure, OSError) as error:
        print(f"{ME}: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
