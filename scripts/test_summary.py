#!/usr/bin/python3
"""The total of a ./scripts/test run: one line per part, the skipped tests
with their reasons, the failed ones, and one total over everything.

    test_summary.py PARTS

PARTS holds one line per part, tab-separated: name, status (passed or
failed), seconds, and the JUnit report CTest wrote for it (empty for a part
that is a single check). Exits 1 when anything failed, 0 otherwise.
"""

import re
import sys
import xml.etree.ElementTree as ET


def skip_reason(case):
    """Why a skipped test did not run, as the test itself said it."""
    out = case.findtext("system-out") or ""
    lines = [line.strip() for line in out.splitlines()]
    for i, line in enumerate(lines):
        # Our shell tests: "SKIP: reason".
        if line.startswith("SKIP:"):
            return line[len("SKIP:"):].strip()
        # Qt Test: "SKIP   : Class::test() reason".
        m = re.match(r"SKIP\s+:\s+(?:\S+?\(.*?\)|\S+)\s+(.*)", line)
        if m:
            return m.group(1)
        # GoogleTest: "file:line: Skipped", the message on the lines after.
        if re.search(r": Skipped$", line):
            rest = [l for l in lines[i + 1:] if l and not l.startswith("[")]
            if rest:
                return rest[0]
    skipped = case.find("skipped")
    message = skipped.get("message", "") if skipped is not None else ""
    last = next((l for l in reversed(lines) if l), "")
    return "; ".join(x for x in (last, message) if x) or "no reason given"


def inner_skips(case):
    """Cases that a passing Qt Test program skipped: (case, reason)."""
    out = case.findtext("system-out") or ""
    found = []
    for line in out.splitlines():
        # "SKIP   : Class::test(data tag) reason"; a data tag may hold spaces.
        m = re.match(r"SKIP\s+:\s+(\S+?\(.*?\)|\S+)\s+(.*)", line.strip())
        if m:
            found.append((m.group(1), m.group(2)))
    return found


def read_junit(path):
    """(passed, failed, skipped, inner) of one CTest run: lists of names, or
    (name, reason) for skipped tests and for cases skipped inside passed ones."""
    passed, failed, skipped, inner = [], [], [], []
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        return None, str(e)
    for case in root.iter("testcase"):
        name = case.get("name", "?")
        status = case.get("status", "")
        if case.find("skipped") is not None or status == "notrun":
            skipped.append((name, skip_reason(case)))
        elif case.find("failure") is not None or case.find("error") is not None or status == "fail":
            failed.append(name)
        else:
            passed.append(name)
            inner += [(f"{name}: {c}", r) for c, r in inner_skips(case)]
    return (passed, failed, skipped, inner), None


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    total = {"passed": 0, "failed": 0, "skipped": 0}
    rows, skips, failures, inner_skipped = [], [], [], []
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 3:
                continue
            name, status, seconds = fields[:3]
            junit = fields[3] if len(fields) > 3 else ""
            if not junit:
                total[status] += 1
                rows.append((name, status, seconds))
                if status == "failed":
                    failures.append(name)
                continue
            result, error = read_junit(junit)
            if result is None:
                total["failed"] += 1
                rows.append((name, f"failed: no test report ({error})", seconds))
                failures.append(name)
                continue
            passed, failed, skipped, inner = result
            total["passed"] += len(passed)
            total["failed"] += len(failed)
            total["skipped"] += len(skipped)
            counts = f"{len(passed) + len(failed) + len(skipped)} tests: {len(passed)} passed, " \
                     f"{len(failed)} failed, {len(skipped)} skipped"
            if status == "failed" and not failed:
                # CTest failed without a failed test (a crash of CTest, a
                # timeout of the whole run): the part still failed.
                total["failed"] += 1
                failures.append(f"{name}: the run failed outside its tests")
                counts += "; the run failed outside its tests"
            rows.append((name, counts, seconds))
            skips += [(name, n, r) for n, r in skipped]
            inner_skipped += [(name, n, r) for n, r in inner]
            failures += [f"{name}: {n}" for n in failed]

    print()
    print("== Summary of the whole run")
    for name, what, seconds in rows:
        print(f"  {name}: {what} ({seconds} s)")
    if skips:
        print("Skipped:")
        for part, test, reason in skips:
            print(f"  {test} ({part.split(' (')[0]}): {reason}")
    if inner_skipped:
        print("Skipped inside tests that passed:")
        for part, test, reason in inner_skipped:
            print(f"  {test} ({part.split(' (')[0]}): {reason}")
    if failures:
        print("Failed:")
        for f in failures:
            print(f"  {f}")
    checks = sum(total.values())
    verdict = "FAILED" if total["failed"] else "passed"
    print(f"Total: {checks} check{'' if checks == 1 else 's'}, {total['passed']} passed, {total['failed']} failed, "
          f"{total['skipped']} skipped: {verdict}")
    return 1 if total["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
