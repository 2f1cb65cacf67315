#!/usr/bin/env python3
"""Runs one end-to-end case of nert and compares its console output, exit
status and every file it writes with the case's expected/ folder, byte for
byte. The running-time line is the only text that may differ between runs.

A case folder holds:
  cmd        the arguments, one line (whitespace-separated; @TABLES@ is the
             generated table directory, @DATA@ the tests/data folder)
  env        optional KEY=VALUE lines added to the environment (@TABLES@ and
             @DATA@ replaced as in cmd)
  limits     optional KEY=VALUE lines of resource limits for the run; FSIZE=<bytes>
             caps the size of every file it writes, as a nearly full disk would
             (SIGXFSZ keeps its default action: the program must not die of it)
  input/     files copied into the empty run directory before the run; one the
             run leaves byte for byte as it was does not show in expected/
  expected/  stdout, stderr, status, files/ (every file the run wrote or changed)
             and, when the run removed any file, removed (their names, a line each)

With --update the expected/ folder is rewritten from the run (review the diff).
"""
import argparse
import difflib
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

RUNNING_TIME = re.compile(rb"^ Running time: .* seconds$", re.M)


def substitute(text, tables, data):
    return text.replace("@TABLES@", tables).replace("@DATA@", data)


LIMITS = {"FSIZE": resource.RLIMIT_FSIZE}


def read_limits(case):
    path = os.path.join(case, "limits")
    limits = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith("#"):
                    key, _, value = line.partition("=")
                    limits.append((LIMITS[key], int(value)))
    if not limits:
        return None

    def apply():
        # Only the program under test is limited, never this runner.
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        for which, value in limits:
            resource.setrlimit(which, (value, value))

    return apply


def snapshot(root):
    files = {}
    for base, _, names in os.walk(root):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = f.read()
    return files


def show_diff(label, expected, actual):
    exp = expected.decode("latin-1").splitlines(keepends=True)
    act = actual.decode("latin-1").splitlines(keepends=True)
    diff = list(difflib.unified_diff(exp, act, "expected/" + label, "actual/" + label))
    sys.stdout.write("".join(diff[:80]) or f"{label}: differs (no line diff)\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nert", required=True)
    ap.add_argument("--tables", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--update", action="store_true")
    ap.add_argument("case")
    args = ap.parse_args()

    case = os.path.abspath(args.case)
    tables, data = os.path.abspath(args.tables), os.path.abspath(args.data)
    with open(os.path.join(case, "cmd")) as f:
        argv = substitute(f.read(), tables, data).split()
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    env_file = os.path.join(case, "env")
    if os.path.exists(env_file):
        with open(env_file) as f:
            for line in f:
                line = line.rstrip("\n")
                if line and not line.startswith("#"):
                    key, _, value = line.partition("=")
                    if value == "<unset>":
                        env.pop(key, None)
                    else:
                        env[key] = substitute(value, tables, data)

    run_dir = tempfile.mkdtemp(prefix="nert-e2e-")
    try:
        inputs = os.path.join(case, "input")
        if os.path.isdir(inputs):
            shutil.copytree(inputs, run_dir, dirs_exist_ok=True)
        before = snapshot(run_dir)
        proc = subprocess.run([os.path.abspath(args.nert)] + argv, cwd=run_dir, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300,
                              preexec_fn=read_limits(case))
        after = snapshot(run_dir)

        def portable(content):
            # Paths of this checkout read as the tokens of the cmd file.
            return content.replace(tables.encode(), b"@TABLES@").replace(data.encode(), b"@DATA@")

        written = {k: portable(v) for k, v in after.items() if before.get(k) != v}
        removed = sorted(k for k in before if k not in after)
        actual = {
            "stdout": portable(RUNNING_TIME.sub(b" Running time: <T> seconds", proc.stdout)),
            "stderr": portable(proc.stderr),
            "status": b"%d\n" % proc.returncode,
        }
        if removed:
            actual["removed"] = "".join(name + "\n" for name in removed).encode()
        expected_dir = os.path.join(case, "expected")

        if args.update:
            shutil.rmtree(expected_dir, ignore_errors=True)
            os.makedirs(os.path.join(expected_dir, "files"))
            for name, content in actual.items():
                with open(os.path.join(expected_dir, name), "wb") as f:
                    f.write(content)
            for name, content in written.items():
                path = os.path.join(expected_dir, "files", name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(content)
            print(f"updated {case}")
            return 0

        failed = False
        for name in ("stdout", "stderr", "status", "removed"):
            content = actual.get(name, b"")
            path = os.path.join(expected_dir, name)
            expected = b""
            if name != "removed" or os.path.exists(path):
                with open(path, "rb") as f:
                    expected = f.read()
            if expected != content:
                failed = True
                show_diff(name, expected, content)
        expected_files = snapshot(os.path.join(expected_dir, "files"))
        for name in sorted(set(expected_files) | set(written)):
            if name not in written:
                failed = True
                print(f"file {name}: expected but not written")
            elif name not in expected_files:
                failed = True
                print(f"file {name}: written but not expected")
            elif expected_files[name] != written[name]:
                failed = True
                show_diff("files/" + name, expected_files[name], written[name])
        if failed:
            print(f"FAILED: {case} (rerun with --update to accept a reviewed change)")
            return 1
        return 0
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
