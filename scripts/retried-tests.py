#!/usr/bin/env python3
"""Names the tests of one CTest run that ran more than once.

The test command runs a failing test once more before it counts (ctest
--repeat until-pass:2). A test that passes only on its second run hides a race,
so every such test is named, with the stage it ran in.

Usage: retried-tests.py STAGE BUILD_DIR
Reads BUILD_DIR/Testing/Temporary/LastTest.log (every run of every test, in
the order they ended), prints one line per test that ran more than once and
appends the same lines to the file named by $VX_RETRIED_LOG, when set.
"""
import os
import re
import sys

END = re.compile(r'^"(.*)" end time: ')


def runs_by_test(log):
    """{test name: [result line of each run, in order]} of a LastTest.log."""
    runs = {}
    in_output = False
    last = ""
    for line in log:
        line = line.rstrip("\n")
        # A test's own output may say anything: only CTest's lines count.
        if line == "Output:":
            in_output = True
            continue
        if in_output:
            in_output = line != "<end of output>"
            continue
        m = END.match(line)
        if m:
            runs.setdefault(m.group(1), []).append(last)
        elif line.strip():
            last = line.strip()
    return runs


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: retried-tests.py STAGE BUILD_DIR")
    stage, build = sys.argv[1], sys.argv[2]
    path = os.path.join(build, "Testing", "Temporary", "LastTest.log")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            runs = runs_by_test(f)
    except OSError as e:
        sys.exit(f"retried-tests: {path}: {e.strerror}")
    lines = []
    for name, results in runs.items():
        if len(results) < 2:
            continue
        how = "passed on run %d" % (results.index("Test Passed.") + 1) if "Test Passed." in results \
            else "failed %d runs" % len(results)
        lines.append(f"{stage}: {name} ({how})")
    for line in lines:
        print("needed a second run: " + line)
    log = os.environ.get("VX_RETRIED_LOG")
    if log and lines:
        with open(log, "a", encoding="utf-8") as f:
            f.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main()
