"""The item pipeline from Python: a cash letter from scanned documents, read
back by the checker; the item checks on a scanned document and its files."""

from __future__ import annotations

import json
import subprocess

import pytest

import tavrin.checks
import tavrin.x9

needs_x9 = pytest.mark.skipif(not tavrin.x9.available(), reason="libtavrin_x9 is not installed here")
needs_checks = pytest.mark.skipif(not tavrin.checks.available(), reason="libtavrin_checks is not installed here")

BATCH = {"time": "simulated", "documents": [
    {"micr_status": "0", "micr": "C011000015C 4400123D 0042"},
    {"micr_status": "0", "micr": "D001234D C021000021C 12345678D B0000012500B"},
    {"micr_status": "0", "micr": "C026009593C 998877D 1001"},
]}
PROFILE = {"destination_routing": "011000015", "destination_name": "FEDERAL RESERVE",
           "origin_routing": "021000021", "origin_name": "FIRST BRANCH BANK", "business_date": "20270104",
           "creation_time": "0930", "encoding": "ascii"}


@needs_x9
def test_cash_letter_round_trip(run_python):
    out = run_python(f"""
        import json, os, tavrin, tavrin.x9 as x9
        tavrin.virtual(os.environ["SCENARIO"])
        with tavrin.Scanner() as scanner, x9.CashLetterWriter({PROFILE!r}) as writer:
            first = scanner.scan()
            writer.add_document(first, amount_cents=4250)
            front = first.write("images", formats=("g4",))[0].read_bytes()
            writer.add_document(scanner.scan())          # the line's own amount: 125.00
            third = scanner.scan()
            try:
                writer.add_document(third)               # no amount anywhere
            except x9.X9Error as e:
                refusal = str(e)
            try:
                writer.add_item("011000016", "4400123/", 100, front, front)
            except x9.X9Error as e:
                bad_digit = str(e)
            writer.write("letter.x9")
            count = len(writer)
        report = x9.check("letter.x9")
        items = report.read_items
        records = report.records
        print(json.dumps({{"count": count, "report": report.to_json(), "refusal": refusal, "bad_digit": bad_digit,
                          "items": [[i.routing, i.on_us, i.amount_cents, i.micr_valid] for i in items],
                          "front_equal": items[0].front == front, "records": records}}))
    """, BATCH)
    r = json.loads(out)
    report = r["report"]
    assert r["count"] == 2
    assert report["valid"] and report["errors"] == 0, report["findings"]
    assert (report["items"], report["total_cents"], report["images"], report["bundles"]) == (2, 4250 + 12500, 4, 1)
    assert report["encoding"] == "ascii"
    assert r["items"] == [["011000015", "4400123/ 0042", 4250, 1], ["021000021", "12345678/", 12500, 1]]
    assert r["front_equal"]
    # Each item's 25, 26, two 50/52 pairs and, from the item checks, a 54 after each view.
    per_item = 8 if tavrin.checks.available() else 6
    assert r["records"] == 2 * per_item + 6  # and 01, 10, 20, 70, 90, 99
    assert "amount" in r["refusal"]
    assert "check digit" in r["bad_digit"]


@needs_x9
def test_checker_names_the_record_of_a_broken_file(tmp_path):
    path = tmp_path / "broken.x9"
    path.write_bytes(b"\x00\x00\x00\x50" + b"01" + b"X" * 78)
    report = tavrin.x9.check(path)
    assert not report.valid and report.errors > 0
    assert all(f["record"] in (0, 1) for f in report.findings if f["severity"] == "error")


@needs_checks
def test_item_checks_on_a_scanned_document(run_python):
    out = run_python("""
        import json, os, subprocess, tavrin, tavrin.checks as checks
        tavrin.virtual(os.environ["SCENARIO"])
        with tavrin.Scanner() as scanner:
            one, two = scanner.scan(), None
            results = checks.check_item(one.front, one.back)
            g4 = one.write("images", formats=("g4",))[0]
            two = scanner.scan()
        subprocess.run(["tiffcp", "-B", "-c", "g4", str(g4), "big-endian.tif"], check=True)
        print(json.dumps({
            "failed": checks.failed_tests(results["front"]) + checks.failed_tests(results["back"]),
            "shape": sorted(results["front"]["too_light"]),
            "ours": checks.tiff_conformance(g4), "big": checks.tiff_conformance("big-endian.tif"),
            "routing": checks.routing_verdict(one.micr.routing),
            "key": checks.duplicate_key(one.micr.routing, one.micr.account, one.micr.check_number),
            "same": checks.fingerprint_distance(checks.fingerprint(one.front), checks.fingerprint(one.front)),
            "other": checks.fingerprint_distance(checks.fingerprint(one.front), checks.fingerprint(two.back))}))
    """, BATCH)
    r = json.loads(out)
    assert r["failed"] == []
    assert r["shape"] == ["limit", "result", "value"]
    assert r["ours"] == []
    assert r["big"] and any("endian" in f["text"].lower() for f in r["big"]), r["big"]
    assert r["routing"]["check_digit"] == "valid" and r["routing"]["prefix_assigned"]
    assert r["key"] == "011000015/4400123/42"
    assert r["same"] == 0 and r["other"] > 0
