#!/usr/bin/env python3
"""The unit tests that close directories, become another user, fork, die,
write in /dev/shm and name tables beside the standard streams, run under a
private temporary directory (mode 700, as a private /tmp is): they pass,
leave nothing there and make no file in /dev. Run by root where /tmp is
open to all, the tests that become the user nobody run rather than skip.
"""
import argparse
import os
import stat
import subprocess
import sys
import tempfile

TESTS = ("TableRewrite.*:TableNames.*:TableAttributes.*:FullDisk.*:PlainWriteSucceeds.*:"
         "BadInput.UnreadableFilesSayWhy:OutputTables.*")
AS_NOBODY = ("TableRewrite.DirectoryWithoutRoomForATemporaryFile",
             "TableRewrite.WrittenInPlaceWhereReplacingWouldChangeTheOwner",
             "PlainWriteSucceeds.DirectoryThatCannotBeListed")


def files_in_dev():
    return {e.name for e in os.scandir("/dev") if e.is_file(follow_symlinks=False)}


def reachable_by_all(path):
    path = os.path.realpath(path)
    while True:
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
        if path == "/":
            return True
        path = os.path.dirname(path)


def remove_tree(path):
    """Removes what a faulty test left, closed directories included."""
    if os.path.isdir(path) and not os.path.islink(path):
        os.chmod(path, stat.S_IRWXU)
        for name in os.listdir(path):
            remove_tree(os.path.join(path, name))
        os.rmdir(path)
    else:
        os.unlink(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--unit-tests", required=True)
    args = ap.parse_args()
    dev = files_in_dev()
    private = tempfile.mkdtemp(prefix="nert-private-")
    try:
        proc = subprocess.run([args.unit_tests, "--gtest_filter=" + TESTS],
                              env=dict(os.environ, TMPDIR=private), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=600)
        output = proc.stdout.decode(errors="replace")
        if proc.returncode != 0:
            sys.stdout.write(output)
            print("FAILED: the tests failed under a private temporary directory")
            return 1
        skipped = [t for t in AS_NOBODY if "[  SKIPPED ] " + t + " " in output]
        if os.geteuid() == 0 and reachable_by_all("/tmp") and skipped:
            print("FAILED: skipped under a private temporary directory: %s" % skipped)
            return 1
        left = sorted(os.listdir(private))
        made = sorted(files_in_dev() - dev)
        if left or made:
            print("FAILED: left in the temporary directory %s, made in /dev %s" % (left, made))
            return 1
        return 0
    finally:
        remove_tree(private)


if __name__ == "__main__":
    sys.exit(main())
