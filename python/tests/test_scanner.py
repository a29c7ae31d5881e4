"""The package on the virtual scanner: scans, files, fields, notices, errors."""

from __future__ import annotations

import json

GOOD_LINE = "C011000015C 4400123D 0042"
THREE_DOCUMENTS = {
    "time": "simulated",
    "documents": [
        {"micr_status": "0", "micr": GOOD_LINE},
        {"micr_status": "1", "micr": "C0110?0015C 4400123D 0043"},
        {"micr_status": "0", "micr": "D001234D C123456789C 12345678D B0000012500B"},
    ],
}


def test_scan_writes_files_whose_pictures_are_the_documents_sides(run_python):
    out = run_python("""
        import json, os, tavrin
        from PIL import Image
        tavrin.virtual(os.environ["SCENARIO"])
        with tavrin.Scanner() as scanner:
            document = scanner.scan()
            paths = document.write("out", formats=("bmp", "g4", "raw"))
            # The G4 file, decoded by another reader, is the picture the package holds.
            for picture, path in ((document.front, paths[2]), (document.back, paths[3])):
                assert Image.open(path).convert("1").tobytes() == picture.to_pil().tobytes(), path
            again = document.write("out", formats=("tiff",))
            print(json.dumps({"paths": [str(p) for p in paths + again],
                              "sizes": [os.path.getsize(p) for p in paths],
                              "micr": document.micr_json(), "columns": document.columns,
                              "front": [document.front.width, document.front.height,
                                        document.front.black_pixels()]}))
    """, THREE_DOCUMENTS)
    r = json.loads(out)
    assert r["paths"] == ["out/W000001A.bmp", "out/W000001B.bmp", "out/W000001A.tif", "out/W000001B.tif",
                          "out/W000001A.raw", "out/W000001B.raw", "out/W000002A.tif", "out/W000002B.tif"]
    assert all(size > 0 for size in r["sizes"])
    assert r["micr"] == {"status": "0", "read": True, "line": GOOD_LINE, "routing": "011000015",
                         "routing_check": "valid", "account": " 4400123", "check_number": "0042", "bank": "0001",
                         "aux_onus": "", "amount": "", "epc": "", "check_type": 1}
    width, height, black = r["front"]
    assert width == r["columns"] and height > 0 and 0 < black < width * height


def test_misread_empty_feeder_and_stale_document(run_python):
    run_python("""
        import os, tavrin
        tavrin.virtual(os.environ["SCENARIO"])
        with tavrin.Scanner() as scanner:
            first = scanner.scan()
            misread = scanner.scan()
            assert misread.micr is None and misread.micr_status == "1" and not misread.micr_read
            # The library holds only the last document: the first can no longer be written.
            try:
                first.write("out")
            except tavrin.Error as e:
                assert "no longer holds" in str(e)
            else:
                raise AssertionError("a stale document was written")
            assert misread.write("out")[0].name == "W000001A.bmp"
            third = scanner.scan(micr=False)
            assert third.micr_status is None and third.micr_json() is None and third.command == 4
            try:
                scanner.scan()
            except tavrin.FeederEmptyError as e:
                assert isinstance(e, tavrin.DeviceError) and e.code == 0
            else:
                raise AssertionError("an empty feeder gave a document")
            # After the failed scan nothing is held any more.
            try:
                third.write("out")
            except tavrin.Error:
                pass
            else:
                raise AssertionError("a document was written after a failed scan")
    """, THREE_DOCUMENTS)


def test_refusals_are_exceptions_of_the_family(run_python):
    run_python("""
        import os, tavrin
        tavrin.virtual(os.environ["SCENARIO"])
        try:
            with tavrin.Scanner():
                pass
        except tavrin.NoScannerError as e:
            assert isinstance(e, tavrin.Error) and e.code == 0
        else:
            raise AssertionError("a detached scanner was opened")
        try:
            tavrin.virtual("builtin")
        except tavrin.Error as e:
            assert "already looked for" in str(e)
        else:
            raise AssertionError("the virtual scanner changed after the library looked for one")
    """, {"attached": False, "time": "simulated", "documents": []})


def test_virtual_after_the_library_is_loaded_until_a_scanner_is_opened(run_python):
    out = run_python("""
        import tavrin
        assert tavrin.parse_micr("C011000015C 4400123D 0042").routing == "011000015"  # loads the library
        tavrin.virtual("builtin")
        with tavrin.Scanner() as scanner:
            print(scanner.info()["model"])
    """)
    assert out.split() == ["TAVRIN-V"]


def test_write_refuses_bad_names_formats_and_unwritable_folders(run_python):
    run_python("""
        import os, tavrin
        tavrin.virtual("builtin")
        with tavrin.Scanner() as scanner:
            document = scanner.scan(print_text="PAID 2027-01-03")
            assert document.command == 7 and document.printed == "PAID 2027-01-03"
            for bad in ({"name": "../escape"}, {"name": ".."}, {"formats": ("tiff", "g4")},
                        {"formats": ("jpeg",)}, {"formats": ()}, {"sides": 3}):
                try:
                    document.write("out", **bad)
                except ValueError:
                    pass
                else:
                    raise AssertionError(f"write took {bad}")
            os.makedirs("locked")
            os.chmod("locked", 0o500)
            if os.geteuid() != 0:  # root writes anywhere
                try:
                    document.write("locked")
                except tavrin.FileError as e:
                    assert e.code == 3 and "locked/W000001A.bmp" in str(e), str(e)
                else:
                    raise AssertionError("a file was written into a read-only folder")
            try:
                scanner.scan(micr=False, print_text="x")
            except ValueError:
                pass
            else:
                raise AssertionError("printing without the MICR read was taken")
            try:
                scanner.scan(print_text="x" * 81)
            except ValueError:
                pass
            else:
                raise AssertionError("an 81-character text was taken")
    """)


def test_information_counters_and_status(run_python):
    out = run_python("""
        import json, os, tavrin
        tavrin.virtual(os.environ["SCENARIO"])
        with tavrin.Scanner() as scanner:
            before = scanner.statistics()
            scanner.scan()
            after = scanner.statistics()
            print(json.dumps({"info": scanner.info(), "before": before, "after": after,
                              "status": scanner.status()}))
    """, {"time": "simulated", "info": {"0": "MODEL-X"}, "counters": {"24": 5}, "status": 3,
          "documents": [{"micr_status": "0", "micr": GOOD_LINE}]})
    r = json.loads(out)
    assert r["info"]["model"] == "MODEL-X" and set(r["info"]) >= {"model_name", "firmware_version", "info_14"}
    assert r["after"]["scan_docs"] == r["before"]["scan_docs"] + 1 == 6
    assert r["after"]["micr_docs"] == r["before"]["micr_docs"] + 1
    assert r["status"] == 3


def test_notices_on_unplug_and_plug_come_on_the_packages_thread(run_python):
    out = run_python("""
        import json, os, queue, threading, time, tavrin
        path = os.environ["SCENARIO"]
        tavrin.virtual(path)
        notices = queue.Queue()
        main = threading.get_ident()
        def on_notice(notice):
            notices.put((notice, threading.get_ident() != main))
        def set_attached(value):
            with open(path) as f:
                s = json.load(f)
            s["attached"] = value
            with open(path + ".new", "w") as f:
                json.dump(s, f)
            os.replace(path + ".new", path)
        seen = []
        with tavrin.Scanner(on_notice=on_notice) as scanner:
            for value, wanted in ((False, tavrin.Notice.OFFLINE), (True, tavrin.Notice.ONLINE)):
                time.sleep(1.1)  # a new stamp on the file, in whole seconds on some file systems
                set_attached(value)
                deadline = time.monotonic() + 20
                while time.monotonic() < deadline:
                    try:
                        notice, other_thread = notices.get(timeout=1)
                    except queue.Empty:
                        continue
                    seen.append([notice.name, other_thread])
                    if notice is wanted:
                        break
            document = scanner.scan()
        print(json.dumps({"seen": seen, "read": document.micr_read}))
    """, {"time": "simulated", "documents": [{"micr_status": "0", "micr": GOOD_LINE}]})
    r = json.loads(out)
    names = [name for name, _ in r["seen"]]
    assert "OFFLINE" in names and "ONLINE" in names and names.index("OFFLINE") < names.index("ONLINE")
    assert all(other for _, other in r["seen"])
    assert r["read"]
