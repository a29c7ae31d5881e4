"""The total that ./scripts/test ends with (scripts/test_summary.py), on
JUnit reports shaped as CTest writes them."""

import os
import subprocess

import pytest

SUMMARY = os.environ.get("TAVRIN_TEST_SUMMARY", os.path.join(os.path.dirname(__file__), "../../scripts/test_summary.py"))

PLAIN = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="6" failures="1" disabled="0" skipped="3" hostname="" time="3">
  <testcase name="Good.Test" classname="Good.Test" time="0.1" status="run">
    <system-out>[ RUN      ] Good.Test
[       OK ] Good.Test (0 ms)
</system-out>
  </testcase>
  <testcase name="Bad.Test" classname="Bad.Test" time="0.1" status="fail">
    <failure message="Failed"/>
    <system-out>boom</system-out>
  </testcase>
  <testcase name="kernel_usb_stack" classname="kernel_usb_stack" time="0.01" status="notrun">
    <skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>SKIP: no qemu-system-x86_64 (package qemu-system-x86)
</system-out>
  </testcase>
  <testcase name="Kernels/RotationKernel.Matches/Avx2" classname="x" time="0" status="notrun">
    <skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>[ RUN      ] Kernels/RotationKernel.Matches/Avx2
/src/tests/image/rotation_test.cpp:60: Skipped
Avx2 is not available on this processor

[  SKIPPED ] Kernels/RotationKernel.Matches/Avx2 (0 ms)
</system-out>
  </testcase>
  <testcase name="testapp_images" classname="testapp_images" time="0.3" status="run">
    <system-out>********* Start testing of ImagesTest *********
PASS   : ImagesTest::initTestCase()
SKIP   : ImagesTest::readOnlyFolder() running as root, for whom no folder is read-only
   Loc: [/src/tests/testapp/images_test.cpp(98)]
SKIP   : ImagesTest::chosen(a read-only folder: the data folder) running as root
   Loc: [/src/tests/testapp/images_test.cpp(98)]
PASS   : ImagesTest::cleanupTestCase()
Totals: 2 passed, 0 failed, 1 skipped, 0 blacklisted, 7ms
</system-out>
  </testcase>
  <testcase name="quiet_skip" classname="quiet_skip" time="0" status="notrun">
    <skipped message="SKIP_RETURN_CODE=77"/>
    <system-out></system-out>
  </testcase>
</testsuite>
"""

ALL_GOOD = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="2" failures="0" skipped="0">
  <testcase name="A" classname="A" time="0" status="run"><system-out/></testcase>
  <testcase name="B" classname="B" time="0" status="run"><system-out/></testcase>
</testsuite>
"""


def run(tmp_path, parts):
    """Runs the summary on PARTS: (name, status, junit text or None)."""
    lines = []
    for i, (name, status, junit) in enumerate(parts):
        path = ""
        if junit is not None:
            path = str(tmp_path / f"junit{i}.xml")
            if junit != "missing":
                (tmp_path / f"junit{i}.xml").write_text(junit)
        lines.append(f"{name}\t{status}\t7\t{path}\n")
    (tmp_path / "parts").write_text("".join(lines))
    done = subprocess.run(["/usr/bin/python3", SUMMARY, str(tmp_path / "parts")], capture_output=True, text=True)
    return done.returncode, done.stdout


def total_line(out):
    return [line for line in out.splitlines() if line.startswith("Total:")]


def test_counts_every_test_of_both_builds_and_each_single_check(tmp_path):
    status, out = run(tmp_path, [("tests, plain build", "failed", PLAIN), ("API reference", "passed", None),
                                 ("clang-tidy", "passed", None), ("tests, sanitizer build", "passed", ALL_GOOD)])
    assert status == 1
    assert total_line(out) == ["Total: 10 checks, 6 passed, 1 failed, 3 skipped: FAILED"]
    assert "  tests, plain build: 6 tests: 2 passed, 1 failed, 3 skipped (7 s)" in out
    assert "  tests, plain build: Bad.Test" in out.split("Failed:")[1]


def test_shows_why_each_skipped_test_did_not_run(tmp_path):
    _, out = run(tmp_path, [("tests, plain build", "failed", PLAIN)])
    skipped = out.split("Skipped:")[1].split("Failed:")[0]
    assert "kernel_usb_stack (tests, plain build): no qemu-system-x86_64 (package qemu-system-x86)" in skipped
    assert "Kernels/RotationKernel.Matches/Avx2 (tests, plain build): Avx2 is not available on this processor" in skipped
    # A test that says nothing still shows what CTest knows.
    assert "quiet_skip (tests, plain build): SKIP_RETURN_CODE=77" in skipped
    # A Qt Test program runs as one test: a case it skipped is shown with its
    # reason, and the test still counts as passed.
    inner = out.split("Skipped inside tests that passed:")[1].split("Failed:")[0]
    assert "testapp_images: ImagesTest::readOnlyFolder() (tests, plain build): running as root, " \
           "for whom no folder is read-only" in inner
    assert "testapp_images: ImagesTest::chosen(a read-only folder: the data folder) (tests, plain build): " \
           "running as root" in inner


@pytest.mark.parametrize(
    "parts, total",
    [
        # Everything passed: status 0.
        ([("tests", "passed", ALL_GOOD), ("API reference", "passed", None)],
         "Total: 3 checks, 3 passed, 0 failed, 0 skipped: passed"),
        # A single check that failed fails the run.
        ([("tests", "passed", ALL_GOOD), ("clang-tidy", "failed", None)],
         "Total: 3 checks, 2 passed, 1 failed, 0 skipped: FAILED"),
        # A build that failed before its tests left no report.
        ([("plain build", "failed", None)], "Total: 1 check, 0 passed, 1 failed, 0 skipped: FAILED"),
        # CTest failed with every test passed (a crash, the whole run's timeout).
        ([("tests", "failed", ALL_GOOD)], "Total: 3 checks, 2 passed, 1 failed, 0 skipped: FAILED"),
        # A report that is not there is a failure, not a pass.
        ([("tests", "passed", "missing")], "Total: 1 check, 0 passed, 1 failed, 0 skipped: FAILED"),
        ([("tests", "passed", "<testsuite><testcase")], "Total: 1 check, 0 passed, 1 failed, 0 skipped: FAILED"),
    ],
    ids=["all_passed", "failed_check", "failed_build", "ctest_failed_outside_tests", "missing_report",
         "broken_report"],
)
def test_the_run_fails_whenever_anything_failed(tmp_path, parts, total):
    status, out = run(tmp_path, parts)
    assert total_line(out) == [total]
    assert status == (1 if "FAILED" in total else 0)
