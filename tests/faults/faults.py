#!/usr/bin/env python3
"""Runs the built nert under faults from outside, as a user may meet them: a
named pipe at the summary path, stop signals in mid-run, a memory limit,
endless input, a console that cannot be written, a disk that fails, other
runs writing the same table. Each case checks what the run leaves: its
status, its last line on standard error, and that every table an earlier
run left is either whole and new or as it was, with no temporary file
beside it.

    faults.py --nert NERT --tables TABLES --data DATA --cases CASES CASE

CASES is the end-to-end case folder, whose expected files are the tables of
a normal run of the same command. A case that cannot be arranged here ends
with status 77, which CTest reports as skipped.
"""
import argparse
import contextlib
import errno
import fcntl
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

CASES = {}


def case(function):
    CASES[function.__name__] = function
    return function


class Failure(Exception):
    pass


class Skip(Exception):
    """The case cannot be arranged here (status 77, which CTest reports as a
    skip)."""


def check(condition, message):
    if not condition:
        raise Failure(message)


class Context:
    def __init__(self, args):
        self.nert = os.path.abspath(args.nert)
        self.tables = os.path.abspath(args.tables)
        self.data = os.path.abspath(args.data)
        self.cases = os.path.abspath(args.cases)
        self.preload = os.path.abspath(args.preload) if args.preload else None
        self.thread_sanitizer = args.thread_sanitizer
        self.work = tempfile.mkdtemp(prefix="nert-faults-")

    def command(self, case_name):
        with open(os.path.join(self.cases, case_name, "cmd")) as f:
            text = f.read()
        text = text.replace("@TABLES@", self.tables).replace("@DATA@", self.data)
        return [self.nert] + text.split()

    def expected(self, case_name, name):
        """A table of the normal run, with this checkout's paths."""
        path = os.path.join(self.cases, case_name, "expected", "files", name)
        with open(path, "rb") as f:
            content = f.read()
        return content.replace(b"@TABLES@", self.tables.encode()).replace(
            b"@DATA@", self.data.encode())

    def fresh_dir(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def run(self, argv, cwd, timeout=60, env=None, **kwargs):
        """A run to its end; killed after timeout seconds (TimeoutExpired)."""
        env = dict(env or {}, PATH=os.environ.get("PATH", "/usr/bin:/bin"))
        return subprocess.run(argv, cwd=cwd, env=env, timeout=timeout, **kwargs)


@contextlib.contextmanager
def started(argv, timeout=60, **kwargs):
    """A run in the background, killed once timeout seconds have passed, and
    killed and reaped when the case leaves it, by a failed check or an
    error: a case never leaves a run behind."""
    proc = subprocess.Popen(argv, **kwargs)
    timer = threading.Timer(timeout, proc.kill)
    timer.start()
    try:
        yield proc
    finally:
        timer.cancel()
        proc.kill()  # nothing, for a run that ended already
        proc.wait()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def temporary_files(directory):
    return sorted(n for n in os.listdir(directory) if n.endswith(".tmp"))


def last_line(text):
    lines = text.decode("latin-1").rstrip("\n").split("\n")
    return lines[-1] if lines else ""


def limit_memory(megabytes):
    def apply():
        size = megabytes << 20
        resource.setrlimit(resource.RLIMIT_DATA, (size, size))
    return apply


EARLIER = b"REMARK the table an earlier run left here\n"
RUNNING_TIME = re.compile(rb"^ Running time: .* seconds\n", re.M)


@case
def named_pipe(ctx):
    """A named pipe at the summary path receives the run's last table there,
    once; the run does not wait for a second reader that never comes."""
    for name in ("ubiquitin_summary", "ubiquitin_all"):
        work = ctx.fresh_dir("pipe-" + name)
        os.mkfifo(os.path.join(work, "predNERT.tab"))
        received = []

        def reader():
            with open(os.path.join(work, "predNERT.tab"), "rb") as pipe:
                received.append(pipe.read())

        thread = threading.Thread(target=reader, daemon=True)
        thread.start()
        try:
            proc = ctx.run(ctx.command(name), work, timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        except subprocess.TimeoutExpired:
            raise Failure(name + ": the run blocked on the named pipe (and was killed)")
        thread.join(10)
        check(proc.returncode == 0, "%s: status %d: %s" % (name, proc.returncode, proc.stderr))
        check(received == [ctx.expected(name, "predNERT.tab")],
              name + ": the reader did not get exactly the last table of the path")


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


@case
def stop_signals(ctx):
    """Signals that end a run, at moments all through it: the run ends by
    that signal, leaves no temporary file, and every table is either the
    earlier one or the new one whole. SIGINT, SIGTERM and SIGHUP at eight
    moments each; the other signals whose default action ends a process
    (which batch schedulers send before a kill) at three."""
    name = "ubiquitin_all"
    tables = sorted(os.listdir(os.path.join(ctx.cases, name, "expected", "files")))
    whole = {t: ctx.expected(name, t) for t in tables}
    many = (0.0, 0.01, 0.02, 0.03, 0.04, 0.06, 0.08, 0.1)
    few = (0.02, 0.05, 0.08)
    plan = [(s, many) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)]
    others = [signal.SIGQUIT, signal.SIGPIPE, signal.SIGXCPU, signal.SIGALRM, signal.SIGUSR1,
              signal.SIGUSR2, signal.SIGVTALRM, signal.SIGPROF]
    if ctx.thread_sanitizer:
        others.remove(signal.SIGPIPE)  # see --thread-sanitizer
    plan += [(s, few) for s in others]
    for number, delays in plan:
        for delay in delays:
            work = ctx.fresh_dir("signal")
            for t in tables:
                with open(os.path.join(work, t), "wb") as f:
                    f.write(EARLIER)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
            label = "%s after %.2f s" % (signal.Signals(number).name, delay)
            with started(ctx.command(name), cwd=work, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, preexec_fn=no_core) as proc:
                time.sleep(delay)
                proc.send_signal(number)
                try:
                    status = proc.wait(30)
                except subprocess.TimeoutExpired:
                    raise Failure(label + ": the run did not end within 30 s (and was killed)")
            check(status in (-number, 0), "%s: status %d" % (label, status))
            check(temporary_files(work) == [], "%s: left %s" % (label, temporary_files(work)))
            for t in tables:
                check(read(os.path.join(work, t)) in (EARLIER, whole[t]),
                      "%s: %s is neither the earlier table nor the new one" % (label, t))


@case
def memory_limit(ctx):
    """Running out of memory ends the run with one line and status 1, not an
    abort; the earlier summary stays and nothing is left beside it."""
    for megabytes in (4, 16, 32):
        work = ctx.fresh_dir("memory")
        with open(os.path.join(work, "predNERT.tab"), "wb") as f:
            f.write(EARLIER)
        proc = ctx.run(ctx.command("ubiquitin_summary"), work, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, preexec_fn=limit_memory(megabytes))
        label = "%d MB" % megabytes
        check(proc.returncode == 1, "%s: status %d" % (label, proc.returncode))
        check(last_line(proc.stderr) == "nert: out of memory",
              "%s: last line %r" % (label, last_line(proc.stderr)))
        check(read(os.path.join(work, "predNERT.tab")) == EARLIER,
              label + ": the earlier summary changed")
        check(temporary_files(work) == [], label + ": temporary files left")


@case
def endless_input(ctx):
    """An input that never ends, well-formed lines through a pipe or the short
    random lines of /dev/urandom, ends the run within seconds at the limit on
    a file's length, with one line and status 1. The memory limit leaves room
    for a text of that length, not for one grown to twice it."""
    block = b"REMARK endless input\n" * 50000
    for source in ("/dev/stdin", "/dev/urandom"):
        work = ctx.fresh_dir("endless")
        argv = ctx.command("ubiquitin_summary")
        argv[argv.index("-in") + 1] = source
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        start = time.monotonic()
        piped = source == "/dev/stdin"
        with started(argv, cwd=work, env=env,
                     stdin=subprocess.PIPE if piped else subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                     preexec_fn=limit_memory(512)) as proc:

            def feed():
                try:
                    while True:
                        proc.stdin.write(block)
                except (BrokenPipeError, ValueError, OSError):
                    pass

            if piped:
                threading.Thread(target=feed, daemon=True).start()
            stderr = proc.stderr.read()  # to its end, at the latest when the run is killed
            status = proc.wait()
        elapsed = time.monotonic() - start
        check(status == 1, "%s: status %d" % (source, status))
        check(last_line(stderr) == limit_message(source),
              "%s: last line %r" % (source, last_line(stderr)))
        check(elapsed < 30, "%s: took %.1f s" % (source, elapsed))


def limit_message(path):
    return "\tCan't read file %s: it is longer than 268435456 bytes" % path


@case
def sparse_input(ctx):
    """A sparse input of a terabyte fails at once at the limit on a file's
    length, with no room made for it, and with no memory limit needed."""
    work = ctx.fresh_dir("sparse")
    big = os.path.join(work, "big.tab")
    with open(big, "wb") as f:
        f.truncate(1 << 40)
    argv = ctx.command("ubiquitin_summary")
    argv[argv.index("-in") + 1] = big
    start = time.monotonic()
    proc = ctx.run(argv, work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.monotonic() - start
    check(proc.returncode == 1, "status %d" % proc.returncode)
    check(last_line(proc.stderr) == limit_message(big), "last line %r" % last_line(proc.stderr))
    check(elapsed < 10, "took %.1f s" % elapsed)


@case
def console_full(ctx):
    """Standard output on a full device: the tables are written, and the run
    ends with status 1 and the system's reason on standard error. A summary
    named as standard output is reported as a table that could not be
    written, with the reason, before the console's own line."""
    work = ctx.fresh_dir("full")
    with open("/dev/full", "wb") as full:
        proc = ctx.run(ctx.command("ubiquitin_summary"), work, stdout=full,
                       stderr=subprocess.PIPE)
    check(proc.returncode == 1, "status %d" % proc.returncode)
    check(last_line(proc.stderr) == "nert: write error: No space left on device",
          "last line %r" % last_line(proc.stderr))
    check(read(os.path.join(work, "predNERT.tab")) ==
          ctx.expected("ubiquitin_summary", "predNERT.tab"), "the summary is not whole")

    with open("/dev/full", "wb") as full:
        proc = ctx.run(ctx.command("ubiquitin_summary") + ["-sum", "/dev/stdout"], work,
                       stdout=full, stderr=subprocess.PIPE)
    check(proc.returncode == 1, "-sum /dev/stdout: status %d" % proc.returncode)
    tail = proc.stderr.decode("latin-1").rstrip("\n").split("\n")[-3:]
    check(tail == ["\tCan't open write file /dev/stdout !!!", "\tNo space left on device",
                   "nert: write error: No space left on device"],
          "-sum /dev/stdout: last lines %r" % tail)


@case
def console_closed(ctx):
    """A reader that closed its pipe before the run wrote to it: the run
    ends as such programs conventionally do, by SIGPIPE; where the caller
    ignores SIGPIPE, with the system's reason and status 1."""
    for ignored in (False, True):
        work = ctx.fresh_dir("closed")
        read_end, write_end = os.pipe()
        os.close(read_end)

        def setup():
            if ignored:
                signal.signal(signal.SIGPIPE, signal.SIG_IGN)

        try:
            proc = ctx.run(ctx.command("ubiquitin_summary"), work, stdout=write_end,
                           stderr=subprocess.PIPE, preexec_fn=setup)
        finally:
            os.close(write_end)
        if ignored:
            check(proc.returncode == 1, "SIGPIPE ignored: status %d" % proc.returncode)
            check(last_line(proc.stderr) == "nert: write error: Broken pipe",
                  "SIGPIPE ignored: last line %r" % last_line(proc.stderr))
        else:
            check(proc.returncode == -signal.SIGPIPE, "status %d" % proc.returncode)


@case
def standard_streams(ctx):
    """A table named as standard output goes where the console goes, after
    the lines printed before it: a file opened with ">" holds exactly what a
    pipe carries, and one opened with ">>" keeps what it held before."""
    argv = ctx.command("ubiquitin_summary")
    summary = ctx.expected("ubiquitin_summary", "predNERT.tab")
    earlier = b"a line of the log before the run\n" * 1000
    for name in ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"):
        work = ctx.fresh_dir("streams")
        command = argv + ["-sum", name]
        piped = ctx.run(command, work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(piped.returncode == 0, "%s: status %d: %s" % (name, piped.returncode, piped.stderr))
        pipe = RUNNING_TIME.sub(b"", piped.stdout)
        check(summary in pipe and pipe.index(summary) > 0 and pipe.startswith(b"Analyzing"),
              "%s: the summary is not in the pipe after the console lines" % name)
        for mode, before in (("wb", b""), ("ab", earlier)):
            path = os.path.join(work, "out.txt")
            with open(path, "wb") as f:
                f.write(earlier)
            with open(path, mode) as out:
                proc = ctx.run(command, work, stdout=out, stderr=subprocess.PIPE)
            label = "%s %s" % (name, ">" if mode == "wb" else ">>")
            check(proc.returncode == 0, "%s: status %d" % (label, proc.returncode))
            check(RUNNING_TIME.sub(b"", read(path)) == before + pipe,
                  label + ": the file is not what the pipe carries after what it held")
            check(sorted(os.listdir(work)) == ["out.txt"], label + ": %s" % os.listdir(work))


@case
def failed_sync(ctx):
    """A disk that fails every sync (through a preloaded library): each table
    is reported with the system's reason and the run ends with status 1. A
    table replaced through a temporary file stays the earlier one; so does
    one that must be written where it is (a descriptor of the run), its
    earlier text put back; no temporary file is left."""
    check(ctx.preload, "needs --preload")
    env = {"LD_PRELOAD": ctx.preload, "NERT_FAIL_FSYNC": "1"}
    work = ctx.fresh_dir("sync")
    path = os.path.join(work, "predNERT.tab")
    with open(path, "wb") as f:
        f.write(EARLIER)
    proc = ctx.run(ctx.command("ubiquitin_summary"), work, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    check(proc.returncode == 1, "replaced: status %d" % proc.returncode)
    check(last_line(proc.stderr) == "\tInput/output error", "replaced: %r" % proc.stderr)
    check(read(path) == EARLIER, "replaced: the earlier summary changed")
    check(sorted(os.listdir(work)) == ["predNERT.tab"], "replaced: %s" % os.listdir(work))

    held = os.path.join(work, "held.tab")
    with open(held, "wb") as f:
        f.write(EARLIER)
    fd = os.open(held, os.O_RDWR)
    try:
        argv = ctx.command("ubiquitin_summary") + ["-sum", "/dev/fd/%d" % fd]
        proc = ctx.run(argv, work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       pass_fds=(fd,))
    finally:
        os.close(fd)
    check(proc.returncode == 1, "in place: status %d" % proc.returncode)
    check(last_line(proc.stderr) == "\tInput/output error", "in place: %r" % proc.stderr)
    check(os.path.exists(held), "in place: the table was removed")
    check(read(held) == EARLIER, "in place: the earlier table did not go back")


@case
def durable_rename(ctx):
    """Every table reaches the disk before it replaces the earlier one, and
    its directory is synced after the rename, so that a power loss after the
    run cannot bring back the earlier table or leave an empty one."""
    check(ctx.preload, "needs --preload")
    work = ctx.fresh_dir("durable")
    log = os.path.join(ctx.work, "sync.log")
    proc = ctx.run(ctx.command("ubiquitin_all"), work, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE, env={"LD_PRELOAD": ctx.preload, "NERT_SYNC_LOG": log})
    check(proc.returncode == 0, "status %d: %s" % (proc.returncode, proc.stderr))
    with open(log) as f:
        events = [line.split() for line in f]
    real = os.path.realpath(work)
    renamed = []
    for i, event in enumerate(events):
        if event[0] != "rename":
            continue
        temp, table = os.path.join(real, event[1]), os.path.join(real, event[2])
        renamed.append(os.path.basename(table))
        check(["fsync", temp] in events[:i], "%s was not synced before its rename" % temp)
        check(["fsync", os.path.dirname(table)] in events[i + 1:],
              "the directory was not synced after %s took its place" % table)
    tables = sorted(os.listdir(os.path.join(ctx.cases, "ubiquitin_all", "expected", "files")))
    check(sorted(renamed) == tables, "renamed %s, not %s" % (sorted(renamed), tables))


@case
def check_console_full(ctx):
    """A check-only run with standard output on a full device keeps the
    status of a check-only run, 255, after its one line about the console
    with the system's reason (whether the console's buffer filled during the
    run or only at its end); its secondary-shift table is written whole all
    the same."""
    name = "check_ubiquitin"
    short = ["-in", os.path.join(ctx.data, "ubiquitin", "shifts.tab"), "-tabDir", ctx.tables,
             "-check"]
    for argv in (ctx.command(name), [ctx.nert] + short):
        work = ctx.fresh_dir("check-full")
        with open("/dev/full", "wb") as full:
            proc = ctx.run(argv, work, stdout=full, stderr=subprocess.PIPE)
        label = " ".join(argv[1:])
        check(proc.returncode == 255, "%s: status %d" % (label, proc.returncode))
        check(last_line(proc.stderr) == "nert: write error: No space left on device",
              "%s: last line %r" % (label, last_line(proc.stderr)))
        if "-nertAll" in argv:
            table = "predNERTAdjCS.tab"
            check(read(os.path.join(work, table)) == ctx.expected(name, table),
                  "the secondary-shift table is not whole")


@case
def console_one_character(ctx):
    """A console write that fails keeps its reason whichever way it reached
    the system: as the flush after a line, as a text that overran the C
    library's buffer, or as the newline alone (one character) put into a
    buffer that the line's text filled to its end. Standard output is a file
    whose size limit the first -path line reaches. The second line names a
    table that does not exist, so the run ends right after that line (status
    1, the missing table's): no later write fails in place of the one under
    test. The buffer is glibc's: the file's block size, at most BUFSIZ
    (8192)."""
    first = "Reading Random Coil Shifts from %s/randcoil.tab\n" % ctx.tables
    prefix = "Reading RC Adjustments from "
    for label, extra in (("flush after the line", -1), ("newline alone", 0),
                         ("text past the buffer", 1)):
        work = ctx.fresh_dir("console-one")
        console = os.path.join(work, "console.txt")
        with open(console, "wb") as out:
            size = os.fstat(out.fileno()).st_blksize
            buffer = min(size, 8192) if size > 0 else 8192
            table = "a" * (buffer - len(prefix) + extra)

            def limited():
                signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
                limit = len(first.encode())
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

            proc = ctx.run([ctx.nert, "-in", os.path.join(ctx.data, "ubiquitin", "shifts.tab"),
                            "-tabDir", ctx.tables, "-path", "-adj", table], work, stdout=out,
                           stderr=subprocess.PIPE, preexec_fn=limited)
        check(proc.returncode == 1, "%s: status %d" % (label, proc.returncode))
        lines = proc.stderr.decode("latin-1").rstrip("\n").split("\n")
        check(lines[-3:] == ["\tCan't open file %s for reading" % table, "\tFile name too long",
                             "nert: write error: File too large"],
              "%s: last lines %r" % (label, [line[-80:] for line in lines[-3:]]))
        check(read(console) == first.encode(), "%s: the console file holds %r" %
              (label, read(console)[:200]))


def limit_memory_alone(megabytes):
    """A data limit under which the run works on its own thread alone: a
    helper thread's stack, as large as the stack limit, does not fit, so that
    memory runs out at the same point of every run, past its first lines."""
    def apply():
        stack = 8 << 20
        hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
        if hard != resource.RLIM_INFINITY:
            stack = min(stack, hard)
        resource.setrlimit(resource.RLIMIT_STACK, (stack, hard))
        limit_memory(megabytes)()
    return apply


@case
def memory_console(ctx):
    """Running out of memory keeps the console lines printed before it, even
    where standard output is a file (held in a buffer until the end)."""
    name = "ubiquitin_summary"
    work = ctx.fresh_dir("memory-console")
    console = os.path.join(work, "console.txt")
    with open(console, "wb") as out:
        proc = ctx.run(ctx.command(name), work, stdout=out, stderr=subprocess.PIPE,
                       preexec_fn=limit_memory_alone(8))
    check(proc.returncode == 1, "status %d" % proc.returncode)
    check(last_line(proc.stderr) == "nert: out of memory", "last line %r" % last_line(proc.stderr))
    printed = read(console)
    with open(os.path.join(ctx.cases, name, "expected", "stdout"), "rb") as f:
        whole = f.read()
    check(printed.startswith(b"Analyzing Chemical Shifts ...\n"),
          "the console file begins %r" % printed[:60])
    check(printed.endswith(b"\n") and whole.startswith(printed),
          "the console file is not the run's first lines: %r" % printed[-200:])


def put_earlier(path, earlier):
    """The earlier table: bytes, or a length for a sparse file."""
    with open(path, "wb") as f:
        if isinstance(earlier, int):
            f.truncate(earlier)
        else:
            f.write(earlier)


def run_held(ctx, work, earlier, argv, option, env, by_path=False):
    """Runs argv with its table named as a descriptor of the run (option
    /dev/fd/N) that is open on held.tab in work, which holds `earlier`
    first (bytes, or a length for a sparse file), under the preloaded
    library with `env` and with held.tab as its stop path. With `by_path`
    the table is named by its path instead, and no temporary file can be
    made beside it, so that it is written in place as in a directory the
    runner may not add to. Returns the run and the path."""
    held = os.path.join(work, "held.tab")
    put_earlier(held, earlier)
    env = dict(env, LD_PRELOAD=ctx.preload, NERT_STOP_PATH=os.path.realpath(held))
    if by_path:
        env["NERT_NO_TEMPORARY"] = "1"
        return ctx.run(argv + [option, held], work, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE), held
    fd = os.open(held, os.O_RDWR)
    try:
        proc = ctx.run(argv + [option, "/dev/fd/%d" % fd], work, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, pass_fds=(fd,))
    finally:
        os.close(fd)
    return proc, held


def logged_changes(log):
    """The changes to the stop target the preloaded library logged, in
    order: (n, kind, offset, bytes)."""
    changes = []
    if os.path.exists(log):
        with open(log) as f:
            for line in f:
                parts = line.split()
                if parts[0] == "change":
                    changes.append((int(parts[1]), parts[2], int(parts[3]), int(parts[4])))
    return changes


def run_logged(ctx, work, earlier, argv, option, env, by_path=False):
    """run_held with its changes logged: the run, the table's path and the
    changes."""
    log = os.path.join(work, "changes.log")
    if os.path.exists(log):
        os.remove(log)
    proc, held = run_held(ctx, work, earlier, argv, option, dict(env, NERT_SYNC_LOG=log),
                          by_path)
    return proc, held, logged_changes(log)


@case
def in_place_stops(ctx):
    """A table written where it is (here through a descriptor of the run),
    stopped at every step of its write, and after every step, through the
    preloaded library: the earlier table longer and shorter than the new
    one, where the file system can allocate and where it cannot, one that
    cannot be read, and one whose syncs fail, so that the earlier table is
    written back (and stopped on its way back). SIGKILL leaves the earlier
    table, the new one, or the start of either (NUL bytes after it allowed,
    up to the longer table's length): never rows of both. SIGTERM waits for
    the write to end and then ends the run. The file is opened as a plain
    write opens it: created where it is gone, never cut on opening."""
    check(ctx.preload, "needs --preload")
    name = "ubiquitin_summary"
    new = ctx.expected(name, "predNERT.tab")
    longer = EARLIER * (2 * len(new) // len(EARLIER) + 1)
    # A table one may write but not read cannot go back: it is cleared all
    # the same.
    settings = [(earlier, allocation, True, False) for earlier in (longer, EARLIER)
                for allocation in (True, False)] + [(longer, True, False, False)]
    settings += [(earlier, True, True, True) for earlier in (longer, EARLIER)]
    stops = [(signal.SIGKILL, False), (signal.SIGKILL, True), (signal.SIGTERM, False)]
    for earlier, allocation, readable, failing in settings:
        for number, after in stops:
            for nth in range(1, 50):
                work = ctx.fresh_dir("in-place")
                log = os.path.join(work, "open.log")
                env = {"NERT_SYNC_LOG": log, "NERT_STOP_AT": "%d:%d" % (number, nth)}
                if after:
                    env["NERT_STOP_AFTER"] = "1"
                if not allocation:
                    env["NERT_NO_FALLOCATE"] = "1"
                if not readable:
                    env["NERT_NO_READ"] = "1"
                if failing:
                    env["NERT_FAIL_FSYNC"] = "1"
                proc, held = run_held(ctx, work, earlier, ctx.command(name), "-sum", env)
                content = read(held)
                label = "%s %s change %d of a %d-byte table%s%s%s" % (
                    signal.Signals(number).name, "after" if after else "at", nth, len(earlier),
                    "" if allocation else ", no fallocate",
                    "" if readable else ", not readable", ", syncs failing" if failing else "")
                with open(log) as f:
                    opens = [int(line.split()[2]) for line in f if line.startswith("open ")]
                check(opens and all(flags & os.O_CREAT and not flags & os.O_TRUNC
                                    for flags in opens), "%s: opened with %r" % (label, opens))
                if proc.returncode == (1 if failing else 0):
                    check(content == (earlier if failing else new),
                          label + ": the run ended, the table is not the %s one"
                          % ("earlier" if failing else "new"))
                    check(nth > 3, label + ": too few changes to the table were seen")
                    break
                check(proc.returncode == -number, "%s: status %d" % (label, proc.returncode))
                start = content.rstrip(b"\0")
                if number == signal.SIGKILL:
                    # The start of either table, zeros after it up to the
                    # longer one's length (the earlier one is cleared from
                    # its end back); the zeros that reserve room where the
                    # file system cannot allocate follow the earlier table
                    # until it is cleared.
                    check(content in (earlier, new) or
                          ((new.startswith(start) or earlier.startswith(start)) and
                           len(content) <= max(len(new), len(earlier))),
                          label + ": the table mixes the new and the earlier one")
                else:
                    check(content in (earlier, new),
                          label + ": the stop did not wait for the write to end")
            else:
                raise Failure("the run never ended")


def touched(changes, before, earlier):
    """True when a write among `changes` before the n-th (`before`) reached
    the earlier text; room reserved after it does not."""
    return any(n < before and kind in ("zeros", "text") and 0 <= offset < len(earlier)
               for n, kind, offset, _ in changes)


def in_place_failing(ctx, name, option, table, earlier, number, every, allocation, readable,
                     by_path=False):
    """Runs the case `name` with its table `table` written in place (-sum
    or -all, named as a descriptor of the run or by its path), the earlier
    table there, its n-th change failing with errno `number` for n = 1, 2,
    ... until the run ends normally, and checks what each run leaves: the
    earlier table, put back and synced, where it can be read; else, where a
    write reached it, the start of the new table, never a NUL byte."""
    new = ctx.expected(name, table)
    reasons = {errno.ENOSPC: "No space left on device", errno.EIO: "Input/output error"}
    for nth in range(1, 30):
        env = {"NERT_FAIL_AT": "%d:%d%s" % (number, nth, "+" if every else "")}
        if not allocation:
            env["NERT_NO_FALLOCATE"] = "1"
        if not readable:
            env["NERT_NO_READ"] = "1"
        proc, held, changes = run_logged(ctx, ctx.fresh_dir("in-place-failures"), earlier,
                                         ctx.command(name), option, env, by_path)
        content = read(held)
        label = "%s: %s at change %d%s of a %d-byte table%s%s%s" % (
            table, errno.errorcode[number], nth, " and after" if every else "", len(earlier),
            "" if allocation else ", no fallocate", "" if readable else ", not readable",
            " named by its path" if by_path else "")
        if proc.returncode == 0:
            check(content == new, label + ": the run ended, the table is not new")
            check(nth > 3, label + ": too few changes to the table were seen")
            return
        check(proc.returncode == 1, "%s: status %d" % (label, proc.returncode))
        check(last_line(proc.stderr) == "\t" + reasons[number],
              "%s: %r" % (label, proc.stderr[-200:]))
        if not touched(changes, nth, earlier):
            # No byte of the table changed before the failure: none may be lost.
            check(content == earlier, label + ": the earlier table changed")
        elif readable and not every:
            check(content == earlier, label + ": the earlier table did not go back")
            check(any(n > nth and kind == "sync" for n, kind, _, _ in changes),
                  label + ": the earlier table was not synced once it went back")
        else:
            check(b"\0" not in content and new.startswith(content),
                  "%s: %d bytes that are not the start of the new table" % (label, len(content)))
    raise Failure(table + ": the run never ended normally")


@case
def in_place_failures(ctx):
    """A table written where it is (through a descriptor of the run, and by
    its path where no temporary file can be made beside it), with one change
    to it failing, or every change from one on, with ENOSPC and with EIO
    (through the preloaded library), where the file system can allocate and
    where it cannot, the earlier table longer and shorter than the new one
    (a cut still works where every other change fails, as on a full disk).
    Every failed run ends with status 1 and the system's reason. The earlier
    table then stands byte for byte, except where it cannot go back: every
    change failing from one on after a write reached it, or a table one may
    write but not read. The file then holds the start of the new table, at
    worst nothing, and never a NUL byte. A table that needs room in several
    pieces, where the file system cannot allocate, leaves no reserving zeros
    after the earlier table when a piece finds none. Writes cut short, the
    earlier table's sizes around the writer's (20 MiB, more than a table
    may be) and cuts that fail have cases of their own."""
    check(ctx.preload, "needs --preload")
    new = ctx.expected("ubiquitin_summary", "predNERT.tab")
    longer = EARLIER * (2 * len(new) // len(EARLIER) + 1)
    for earlier in (longer, EARLIER):
        for allocation in (True, False):
            for number in (errno.ENOSPC, errno.EIO):
                for every, readable in ((False, True), (True, True), (False, False)):
                    in_place_failing(ctx, "ubiquitin_summary", "-sum", "predNERT.tab", earlier,
                                     number, every, allocation, readable)
        for every in (False, True):
            in_place_failing(ctx, "ubiquitin_summary", "-sum", "predNERT.tab", earlier,
                             errno.ENOSPC, every, True, True, by_path=True)
    for every in (False, True):
        in_place_failing(ctx, "ubiquitin_all", "-all", "predNERTAll.tab", EARLIER, errno.ENOSPC,
                         every, False, True)
    argv = ctx.command("ubiquitin_summary")
    _, _, changes = run_logged(ctx, ctx.fresh_dir("in-place-short"), longer, argv, "-sum", {})
    writes = [(n, kind) for n, kind, _, _ in changes if kind in ("zeros", "text")]
    # A write of zeros over the earlier table cut short, the rest failing:
    # the earlier table goes back whole, no zeros left in it.
    first_zeros = next(n for n, kind in writes if kind == "zeros")
    first_text = next(n for n, kind in writes if kind == "text")
    for by_path in (False, True):
        proc, held = run_held(ctx, ctx.fresh_dir("in-place-short"), longer, argv, "-sum",
                              {"NERT_SHORT_AT": str(first_zeros),
                               "NERT_FAIL_AT": "%d:%d" % (errno.ENOSPC, first_zeros + 1)},
                              by_path)
        label = "clearing cut short%s" % (" by path" if by_path else "")
        check(proc.returncode == 1, "%s: status %d" % (label, proc.returncode))
        check(read(held) == longer, label + ": the earlier table did not go back whole")
    # The new text's first write cut short, every later one failing, in a
    # table that cannot be read back: the part of the new table that was
    # written stays.
    proc, held = run_held(ctx, ctx.fresh_dir("in-place-short"), longer, argv, "-sum",
                          {"NERT_SHORT_AT": str(first_text), "NERT_NO_READ": "1",
                           "NERT_FAIL_AT": "%d:%d+" % (errno.ENOSPC, first_text + 1)})
    check(proc.returncode == 1, "new text cut short: status %d" % proc.returncode)
    check(read(held) == new[:len(new) // 2],
          "new text cut short: the file is not the part of the new table written "
          "(%d bytes)" % len(read(held)))
    # A 20 MiB table, longer than the writer's pieces but within what it
    # reads back: the new text's first write failing, it goes back whole.
    big = (EARLIER * ((20 << 20) // len(EARLIER) + 1))[:20 << 20]
    work = ctx.fresh_dir("in-place-big")
    _, _, changes = run_logged(ctx, work, big, argv, "-sum", {})
    first_text = next(n for n, kind, _, _ in changes if kind == "text")
    proc, held = run_held(ctx, work, big, argv, "-sum",
                          {"NERT_FAIL_AT": "%d:%d" % (errno.EIO, first_text)})
    check(proc.returncode == 1, "20 MiB table: status %d" % proc.returncode)
    check(read(held) == big, "20 MiB table: the earlier table did not go back whole")
    # A file that cannot be cut at all: the earlier table goes back where it
    # is the longer, and where it is the shorter (it would leave zeros after
    # it) the new table stays whole. Either way the run fails.
    for earlier in (longer, EARLIER):
        proc, held = run_held(ctx, ctx.fresh_dir("in-place-cuts"), earlier, argv, "-sum",
                              {"NERT_FAIL_CUTS": str(errno.EIO)})
        label = "no cut of a %d-byte table" % len(earlier)
        check(proc.returncode == 1, "%s: status %d" % (label, proc.returncode))
        check(read(held) == (earlier if len(earlier) > len(new) else new),
              label + ": the table is neither the earlier one nor the new one whole")
    # An earlier file longer than a table may be (a sparse one here) is not
    # read back: it is cut as a plain write would cut it, first, so that
    # nothing but the new table is written, and a failure leaves the start
    # of the new table.
    huge = (256 << 20) + 1
    work = ctx.fresh_dir("in-place-huge")
    proc, held, changes = run_logged(ctx, work, huge, argv, "-sum", {})
    check(proc.returncode == 0 and read(held) == new, "a sparse table: not replaced")
    written = sum(size for _, kind, _, size in changes if kind in ("zeros", "text", "allocate"))
    check(written <= 2 * len(new),
          "a sparse table: %d bytes written or allocated for a %d-byte table"
          % (written, len(new)))
    for nth in range(1, len(changes) + 1):
        proc, held = run_held(ctx, work, huge, argv, "-sum",
                              {"NERT_FAIL_AT": "%d:%d" % (errno.EIO, nth)})
        label = "a sparse %d-byte table, EIO at change %d" % (huge, nth)
        size = os.path.getsize(held)
        check(proc.returncode == 1, "%s: status %d" % (label, proc.returncode))
        if size == huge:
            # Failed before its first change: never read back and written
            # again, so it keeps no more room than the new table's.
            check(os.stat(held).st_blocks * 512 < (1 << 20),
                  label + ": the earlier file was written")
            continue
        content = read(held)
        check(b"\0" not in content and new.startswith(content),
              "%s: %d bytes that are not the start of the new table" % (label, size))


@case
def in_place_refused_room(ctx):
    """A file system that refuses room even over blocks the file holds
    (every allocation failing with ENOSPC through the preloaded library, as
    on a full xfs): a table written in place that shrinks or keeps its
    length is written all the same, as a plain write writes it; one that
    grows fails with the system's reason and status 1, the earlier table
    whole. Named through a descriptor of the run and by its path."""
    check(ctx.preload, "needs --preload")
    new = ctx.expected("ubiquitin_summary", "predNERT.tab")
    longer = EARLIER * (2 * len(new) // len(EARLIER) + 1)
    same = (EARLIER * (len(new) // len(EARLIER) + 1))[:len(new)]
    env = {"NERT_FAIL_ALLOCATE": str(errno.ENOSPC)}
    for by_path in (False, True):
        for earlier, label in ((longer, "shrinks"), (same, "keeps its length"),
                               (EARLIER, "grows")):
            label = "a table that %s%s" % (label, " named by its path" if by_path else "")
            proc, held = run_held(ctx, ctx.fresh_dir("refused-room"), earlier,
                                  ctx.command("ubiquitin_summary"), "-sum", env, by_path)
            if len(earlier) < len(new):
                check(proc.returncode == 1, "%s: status %d" % (label, proc.returncode))
                check(last_line(proc.stderr) == "\tNo space left on device",
                      "%s: %r" % (label, proc.stderr[-200:]))
                check(read(held) == earlier, label + ": the earlier table changed")
            else:
                check(proc.returncode == 0, "%s: status %d: %r" % (label, proc.returncode,
                                                                  proc.stderr[-200:]))
                check(read(held) == new, label + ": the table is not the new one")


# Every signal whose default action ends a process, but SIGKILL and SIGSTOP,
# which cannot be caught: the standard ones by name (where this system has
# them), and every real-time one.
ENDING_SIGNALS = [getattr(signal, name) for name in (
    "SIGHUP", "SIGINT", "SIGQUIT", "SIGILL", "SIGTRAP", "SIGABRT", "SIGBUS", "SIGFPE",
    "SIGUSR1", "SIGSEGV", "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM", "SIGSTKFLT", "SIGXCPU",
    "SIGVTALRM", "SIGPROF", "SIGIO", "SIGPWR", "SIGSYS") if hasattr(signal, name)]
if hasattr(signal, "SIGRTMIN"):
    ENDING_SIGNALS += list(range(signal.SIGRTMIN, signal.SIGRTMAX + 1))


@case
def temporary_file_signals(ctx):
    """Each signal that ends a process by default, met at the first write
    to a temporary file (through the preloaded library): the run ends by
    that signal, the temporary file is removed and the earlier table stays.
    SIGXFSZ, which the run ignores, lets it end normally."""
    check(ctx.preload, "needs --preload")
    new = ctx.expected("ubiquitin_summary", "predNERT.tab")
    for number in ENDING_SIGNALS + [signal.SIGXFSZ]:
        work = ctx.fresh_dir("temporary-signals")
        with open(os.path.join(work, "predNERT.tab"), "wb") as f:
            f.write(EARLIER)
        env = {"LD_PRELOAD": ctx.preload, "NERT_STOP_TEMPORARY": str(number)}
        proc = ctx.run(ctx.command("ubiquitin_summary"), work, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=no_core)
        try:
            label = signal.Signals(number).name
        except ValueError:
            label = "signal %d" % number
        table = read(os.path.join(work, "predNERT.tab"))
        if number == signal.SIGXFSZ:
            check(proc.returncode == 0, "%s: status %d" % (label, proc.returncode))
            check(table == new, label + ": the table is not the new one")
            continue
        check(proc.returncode == -number, "%s: status %d" % (label, proc.returncode))
        check(temporary_files(work) == [], "%s: left %s" % (label, temporary_files(work)))
        check(table == EARLIER, label + ": the earlier table changed")


def wait_for_lock(log, procs, count):
    """Returns once `count` processes have found the table locked (the
    preloaded library logs each attempt), while all of them run."""
    deadline = time.monotonic() + 30
    while True:
        waiting = set()
        if os.path.exists(log):
            with open(log) as f:
                waiting = {line.split()[-1] for line in f
                           if line.startswith("flock ") and line.split()[-2] == "busy"}
        if len(waiting) >= count:
            return
        check(all(proc.poll() is None for proc in procs) and time.monotonic() < deadline,
              "the runs did not wait for the lock: %r" % [proc.poll() for proc in procs])
        time.sleep(0.01)


@case
def in_place_lock(ctx):
    """Runs that rewrite one table in place take turns: three at once, their
    changes slowed, leave the table of one of them, never a mix. A run waits
    for the lock another process holds, and a stop while it waits ends it as
    a stop does, the table as it was. A table named by a descriptor of the
    run is not locked: a caller that holds the lock on it does not make the
    run wait."""
    check(ctx.preload, "needs --preload")
    base = ctx.command("ubiquitin_summary")
    titles = ["a", "the second run's title", "a third title, longer than both of the others"]
    expected = []
    for title in titles:
        work = ctx.fresh_dir("lock-alone")
        proc = ctx.run(base + ["-inTitle", title], work, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
        check(proc.returncode == 0, "alone: status %d" % proc.returncode)
        expected.append(read(os.path.join(work, "predNERT.tab")))
    check(len(set(len(t) for t in expected)) == 3, "the three tables are not told apart")

    work = ctx.fresh_dir("lock")
    held = os.path.join(work, "predNERT.tab")
    log = os.path.join(work, "lock.log")
    env = {"LD_PRELOAD": ctx.preload, "NERT_NO_TEMPORARY": "1", "NERT_SYNC_LOG": log,
           "NERT_STOP_PATH": os.path.realpath(held), "NERT_SLOW_CHANGES": "5",
           "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for round_ in range(4):
        with open(held, "wb") as f:
            f.write(EARLIER * (round_ * 100 + 1))
        if os.path.exists(log):
            os.remove(log)
        # The three wait for a lock the test holds, then take turns.
        fd = os.open(held, os.O_RDONLY)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            with contextlib.ExitStack() as stack:
                procs = [stack.enter_context(started(base + ["-inTitle", t], cwd=work, env=env,
                                                     stdout=subprocess.DEVNULL,
                                                     stderr=subprocess.PIPE))
                         for t in titles]
                wait_for_lock(log, procs, 3)
                os.close(fd)
                fd = -1
                for proc in procs:
                    proc.wait(timeout=60)
                    check(proc.returncode == 0, "round %d: status %d: %r" % (
                        round_, proc.returncode, proc.stderr.read()[-200:]))
        finally:
            if fd >= 0:
                os.close(fd)
        content = read(held)
        check(content in expected, "round %d: a table none of the runs wrote (%d bytes)" % (
            round_, len(content)))
        check(temporary_files(work) == [], "round %d: %s" % (round_, os.listdir(work)))

    # Another process holds the lock: the run waits, and a stop ends it.
    with open(held, "wb") as f:
        f.write(EARLIER)
    os.remove(log)
    fd = os.open(held, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        with started(base, cwd=work, env=env, stdout=subprocess.DEVNULL,
                     stderr=subprocess.PIPE) as proc:
            wait_for_lock(log, [proc], 1)
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=30)
            check(proc.returncode == -signal.SIGTERM, "stopped while waiting: status %d"
                  % proc.returncode)
    finally:
        os.close(fd)
    check(read(held) == EARLIER, "stopped while waiting: the table changed")
    check(temporary_files(work) == [], "stopped while waiting: %s" % os.listdir(work))

    # The caller holds the lock on the descriptor it names.
    for name in ("/dev/fd/%d", "/proc/self/fd/%d"):
        with open(held, "wb") as f:
            f.write(EARLIER)
        fd = os.open(held, os.O_WRONLY | os.O_APPEND)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            proc = ctx.run(base + ["-sum", name % fd], work, timeout=20,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, pass_fds=(fd,))
        finally:
            os.close(fd)
        check(proc.returncode == 0, "%s: status %d" % (name, proc.returncode))
        check(read(held) == ctx.expected("ubiquitin_summary", "predNERT.tab"),
              name + ": the table is not the new one")


@case
def taken_temporary_name(ctx):
    """The very name the run tries first for its temporary file is taken (a
    stale file of an earlier process with the same id: a shell makes it from
    its own process id, then becomes the run). The run never takes it over:
    it tries the next name and still replaces the table whole (a new inode;
    another hard link keeps the earlier table), and the stale file stays as
    it was."""
    work = ctx.fresh_dir("taken")
    table, keep = os.path.join(work, "predNERT.tab"), os.path.join(work, "keep")
    with open(table, "wb") as f:
        f.write(EARLIER)
    os.link(table, keep)
    inode = os.stat(table).st_ino
    script = 'echo stale > ".predNERT.tab.$$-0.tmp" && exec "$@"'
    proc = ctx.run(["/bin/sh", "-c", script, "sh"] + ctx.command("ubiquitin_summary"), work,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    check(proc.returncode == 0, "status %d: %r" % (proc.returncode, proc.stderr[-200:]))
    stale = [n for n in os.listdir(work) if n.endswith(".tmp")]
    check(len(stale) == 1 and read(os.path.join(work, stale[0])) == b"stale\n",
          "the stale file did not stay: %s" % os.listdir(work))
    check(sorted(os.listdir(work)) == sorted(["predNERT.tab", "keep"] + stale),
          "left %s" % os.listdir(work))
    check(read(table) == ctx.expected("ubiquitin_summary", "predNERT.tab"),
          "the table is not the new one")
    check(os.stat(table).st_ino != inode, "written in place, not replaced")
    check(read(keep) == EARLIER, "the other hard link changed")


PROTECTED_REGULAR = "/proc/sys/fs/protected_regular"


@case
def protected_regular(ctx):
    """With the system's guard for other users' files in sticky directories
    on (fs.protected_regular), a table that another user planted in a
    sticky directory writable by all is refused to root's run as a plain
    write by root is refused there ("Permission denied"): status 1, and the
    file stays as it was, its owner, inode and text. With the guard off the
    run replaces it. Sets the guard for its time (as root, run alone) and
    restores it."""
    if os.geteuid() != 0:
        raise Skip("needs root to set %s and plant another user's file" % PROTECTED_REGULAR)
    try:
        with open(PROTECTED_REGULAR) as f:
            before = f.read().strip()
        with open(PROTECTED_REGULAR, "w") as f:
            f.write(before)
    except OSError as error:
        raise Skip("%s cannot be set here: %s" % (PROTECTED_REGULAR, error))
    nobody = 65534
    try:
        import pwd
        nobody = pwd.getpwnam("nobody").pw_uid
    except (ImportError, KeyError):
        pass
    try:
        for setting, refused in (("1", True), ("0", False)):
            with open(PROTECTED_REGULAR, "w") as f:
                f.write(setting)
            work = ctx.fresh_dir("protected")
            os.chmod(work, 0o1777)
            table = os.path.join(work, "predNERT.tab")
            with open(table, "wb") as f:
                f.write(EARLIER)
            os.chown(table, nobody, -1)
            os.chmod(table, 0o666)
            inode = os.stat(table).st_ino
            proc = ctx.run(ctx.command("ubiquitin_summary"), work, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
            label = "protected_regular=%s" % setting
            check(os.stat(table).st_uid == nobody, label + ": the table changed hands")
            check(temporary_files(work) == [], "%s: %s" % (label, os.listdir(work)))
            if refused:
                check(proc.returncode == 1, "%s: status %d" % (label, proc.returncode))
                check(last_line(proc.stderr) == "\tPermission denied",
                      "%s: %r" % (label, proc.stderr[-200:]))
                check(read(table) == EARLIER and os.stat(table).st_ino == inode,
                      label + ": the table changed")
            else:
                check(proc.returncode == 0, "%s: status %d" % (label, proc.returncode))
                check(read(table) == ctx.expected("ubiquitin_summary", "predNERT.tab"),
                      label + ": the table is not the new one")
    finally:
        with open(PROTECTED_REGULAR, "w") as f:
            f.write(before)


@case
def console_failed_before(ctx):
    """A table written to a console that failed earlier in the run (its
    buffer filled with the lines of -verb) is reported with the reason the
    console failed then, not a generic one."""
    work = ctx.fresh_dir("failed-before")
    with open("/dev/full", "wb") as full:
        proc = ctx.run(ctx.command("ubiquitin_all") + ["-verb", "-all", "/dev/stdout"], work,
                       stdout=full, stderr=subprocess.PIPE)
    check(proc.returncode == 1, "status %d" % proc.returncode)
    tail = proc.stderr.decode("latin-1").rstrip("\n").split("\n")[-3:]
    check(tail == ["\tCan't save file /dev/stdout", "\tNo space left on device",
                   "nert: write error: No space left on device"], "last lines %r" % tail)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nert", required=True)
    ap.add_argument("--tables", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--cases", required=True)
    ap.add_argument("--preload", help="the library that logs renames and syncs")
    ap.add_argument("--thread-sanitizer", action="store_true",
                    help="nert is built with ThreadSanitizer, which runs a SIGPIPE handler at "
                    "once wherever the thread is, even inside its own runtime, where one sent "
                    "from outside can deadlock: none is sent")
    ap.add_argument("case", choices=sorted(CASES))
    args = ap.parse_args()
    ctx = Context(args)
    try:
        CASES[args.case](ctx)
    except Failure as failure:
        print("FAILED: %s: %s" % (args.case, failure))
        return 1
    except Skip as skip:
        print("SKIPPED: %s: %s" % (args.case, skip))
        return 77
    except subprocess.TimeoutExpired as timeout:
        print("FAILED: %s: %s did not end within %d s (and was killed)"
              % (args.case, " ".join(timeout.cmd[1:]), timeout.timeout))
        return 1
    finally:
        shutil.rmtree(ctx.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
