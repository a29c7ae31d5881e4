"""The scanner: opening it, its information, and documents scanned with it."""

from __future__ import annotations

import ctypes
import enum
import os
import queue
import re
import tempfile
import threading
from collections.abc import Callable, Iterable, Sequence
from pathlib import Path
from typing import Any

from . import _library
from .errors import DeviceError, Error, FeederEmptyError, FileError, NoScannerError
from .micr import GOOD_READ, MicrFields, parse_micr
from .picture import Picture, read_uncompressed_tiff

# Document commands (TAVRIN_CMD_*).
_CMD_PRINT, _CMD_SCAN, _CMD_SCAN_MICR, _CMD_SCAN_MICR_PRINT = 1, 4, 6, 7
# File types (TAVRIN_FILE_*) by the names tavrin-scan uses.
FORMATS = {"raw": 0, "bmp": 16, "tiff": 32, "g4": 33}
_EXTENSIONS = {"raw": ".raw", "bmp": ".bmp", "tiff": ".tif", "g4": ".tif"}
_LONGEST_VALIDATION_TEXT = 80
_NOT_WRITTEN = -1  # a record field the library left alone
_EMPTY_FEEDER_CODE = ord("n")
_GOOD_SCAN_CODE = ord("p")
_FRONT, _BACK = "A", "B"

INFO_TYPES = {"model": 0, "model_name": 1, "firmware_version": 2, "font_version": 3, "info_7": 7, "info_9": 9,
              "info_12": 12, "info_13": 13, "info_14": 14}
COUNTERS = {"por": 0, "ink_dots": 9, "forms": 11, "micr_docs": 16, "scan_docs": 24}


class Notice(enum.Enum):
    """What a device-change notice turned out to mean (Get_Scanner_Power_State)."""

    UNCHANGED = 0
    ONLINE = 1
    OFFLINE = 2


# The notice record and its C function must outlive the registration, which
# only the next Init_Scanner (or unloading the library) withdraws: kept here,
# replaced by the next registration.
_registration: tuple[Any, Any] | None = None


def _status_char(value: int) -> str | None:
    return chr(value) if 0x20 <= value < 0x7F else None


def _write_failure(code: int, path: str) -> str:
    reasons = {
        1: "nothing was written (no document held, or the format is not valid)",
        2: "the back file could not be written",
        3: "the front file could not be written",
        -1: "the side has no rows below its margin",
        -2: "the file name is longer than 255 characters",
        -3: "no file can be made in the folder",
        -4: "the TIFF library refused the picture",
        -5: "writing, closing or renaming the file failed",
    }
    return f"{path}: {reasons.get(code, 'the write failed')}"


class Document:
    """A scanned document: its MICR line and fields, and both sides.

    The library holds the pixels of the last document scanned only, so
    ``write`` works until the next scan with the same scanner; ``front`` and
    ``back`` are copied at scan time and stay.
    """

    def __init__(self, scanner: Scanner, generation: int, command: int, results: _library.ScanResults,
                 front: Picture, back: Picture, printed: str | None) -> None:
        self._scanner = scanner
        self._generation = generation
        self.command: int = command
        """The Scanner_Cmd command that scanned it: 4, 6 or 7."""
        self.columns: int = int(results.image_columns)
        """Captured columns (the picture's width before rotation)."""
        self.printed: str | None = printed
        """The validation text printed on it, if any."""
        self.front: Picture = front
        self.back: Picture = back
        reads_micr = command in (_CMD_SCAN_MICR, _CMD_SCAN_MICR_PRINT)
        self.micr_status: str | None = _status_char(results.micr_status) if reads_micr else None
        """The scanner's MICR status character ("0" a good read), or None without MICR."""
        self.micr_line: str = results.micr_text.split(b"\0", 1)[0].decode("latin-1") if reads_micr else ""
        """The MICR line as read; empty unless the status is "0"."""
        self.micr: MicrFields | None = None
        """The line's fields, or None when it was not read or could not be split."""
        if self.micr_status == GOOD_READ and self.micr_line:
            try:
                self.micr = parse_micr(self.micr_line)
            except Error:
                self.micr = None

    @property
    def micr_read(self) -> bool:
        """True when the MICR line was read and split."""
        return self.micr is not None

    def micr_json(self) -> dict[str, Any] | None:
        """The document's ``micr`` object as ``tavrin-scan --json`` prints it."""
        if self.micr_status is None:
            return None
        j: dict[str, Any] = {"status": self.micr_status, "read": self.micr is not None}
        if self.micr is not None:
            j.update(self.micr.to_json())
        return j

    def write(self, folder: str | os.PathLike[str], formats: Iterable[str] = ("bmp", "g4"), name: str | None = None,
              sides: int = 2) -> list[Path]:
        """Write the document's image files; returns their paths, front first.

        ``formats``: any of "raw", "bmp", "tiff", "g4" ("tiff" and "g4" both
        write .tif, so not both). ``name``: the files are name + "A" (front)
        / "B" (back) + extension; by default the next free "W" + six-digit
        number in the folder, as tavrin-scan numbers them. Files of that name
        are replaced. The folder is created when missing. Raises FileError
        when a file cannot be written; each file is written whole under a
        temporary name first, so a failure leaves no partial file.
        """
        formats = list(formats)
        if not formats:
            raise ValueError("no format to write")
        for f in formats:
            if f not in FORMATS:
                raise ValueError(f"unknown format {f!r}: choose from {', '.join(FORMATS)}")
        if "tiff" in formats and "g4" in formats:
            raise ValueError("'tiff' and 'g4' both write .tif: choose one")
        if len(set(formats)) != len(formats):
            raise ValueError("a format is named twice")
        if sides not in (1, 2):
            raise ValueError("sides must be 1 (front) or 2 (front and back)")
        self._scanner._check_held(self._generation)
        folder_path = Path(folder)
        try:
            folder_path.mkdir(parents=True, exist_ok=True)
        except OSError as e:
            raise FileError(f"{folder_path}: the folder cannot be made: {e.strerror}") from e
        if name is None:
            name = _next_free_name(folder_path)
        # The library joins name parts as given: the name must stay one file
        # name inside the folder.
        if not name or "/" in name or "\0" in name or name in (".", ".."):
            raise ValueError(f"{name!r} is not a file name")
        return self._scanner._write(self._generation, folder_path, name, formats, sides)


def _next_free_name(folder: Path) -> str:
    pattern = re.compile(r"W(\d{6})[AB]\.(raw|bmp|tif)$")
    highest = 0
    for entry in folder.iterdir():
        m = pattern.match(entry.name)
        if m:
            highest = max(highest, int(m.group(1)))
    if highest >= 999999:
        raise FileError(f"{folder}: the numbers are used up (W999999 exists)")
    return f"W{highest + 1:06d}"


class Scanner:
    """The scanner, opened through Init_Scanner.

    Use it as a context manager::

        with tavrin.Scanner() as scanner:
            document = scanner.scan()
            document.write("out")

    ``on_notice``, if given, is called with a Notice on a thread of the
    package's own whenever a scanner-vendor USB device arrives or leaves (the
    package then calls Get_Scanner_Power_State for it); it never runs inside
    a library call. The library's state is process-wide: one Scanner at a
    time; calls from several threads run one at a time.
    """

    def __init__(self, on_notice: Callable[[Notice], None] | None = None) -> None:
        self._on_notice = on_notice
        self._lock = threading.RLock()
        self._open = False
        self._generation = 0
        self._held: int | None = None
        self._notices: queue.SimpleQueue[bool] | None = None
        self._dispatcher: threading.Thread | None = None

    def __enter__(self) -> Scanner:
        self.open()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def open(self) -> None:
        """Open the first supported scanner; NoScannerError when there is none."""
        global _registration
        lib = _library.seek_scanner()
        with self._lock:
            record = None
            if self._on_notice is not None:
                notices: queue.SimpleQueue[bool] = queue.SimpleQueue()

                # Runs on the library's monitor thread: it only hands the
                # notice over, as the library asks.
                def device_changed(_context: int | None) -> None:
                    notices.put(True)

                function = _library.NOTIFY_FUNCTION(device_changed)
                record = _library.DeviceNotify(function, None)
                self._notices = notices
                self._dispatcher = threading.Thread(target=self._dispatch, args=(notices,), name="tavrin-notices",
                                                    daemon=True)
                self._dispatcher.start()
            result = lib.Init_Scanner(ctypes.byref(record) if record is not None else None)
            # The previous record is withdrawn now; this one lives until the next.
            _registration = (record, record.device_changed) if record is not None else None
            if result != 1:
                self._stop_dispatcher()
                raise NoScannerError("no scanner found", code=result)
            self._open = True

    def close(self) -> None:
        """Stop the notices; the library keeps the scanner open until it is unloaded."""
        with self._lock:
            self._open = False
            self._held = None
            self._stop_dispatcher()

    def _stop_dispatcher(self) -> None:
        if self._notices is not None:
            self._notices.put(False)
        if self._dispatcher is not None and self._dispatcher is not threading.current_thread():
            self._dispatcher.join(timeout=30)
        self._notices = None
        self._dispatcher = None

    def _dispatch(self, notices: queue.SimpleQueue[bool]) -> None:
        while notices.get():
            try:
                notice = Notice(self.power_state())
            except (Error, ValueError):
                notice = Notice.UNCHANGED
            if self._on_notice is not None:
                self._on_notice(notice)

    def _require_open(self) -> ctypes.CDLL:
        if not self._open:
            raise Error("the scanner is not open: use it in a with block, or call open()")
        return _library.dll()

    def power_state(self) -> int:
        """Get_Scanner_Power_State: 0 no change, 1 came online, 2 went offline."""
        return int(_library.seek_scanner().Get_Scanner_Power_State())

    def info(self) -> dict[str, str | None]:
        """The information texts by name (as tavrin-scan's ``info``); None where unanswered."""
        lib = self._require_open()
        texts: dict[str, str | None] = {}
        for key, kind in INFO_TYPES.items():
            buffer = ctypes.create_string_buffer(_library.INFO_BUFFER_SIZE)
            if lib.Get_Scanner_Info(kind, buffer) == 1:
                raw = buffer.raw[_library.INFO_TEXT_OFFSET:]
                texts[key] = raw.split(b"\0", 1)[0].decode("latin-1")
            else:
                texts[key] = None
        return texts

    def statistics(self) -> dict[str, int | None]:
        """The counters by name (as tavrin-scan's ``counters``); None where unanswered."""
        lib = self._require_open()
        counters: dict[str, int | None] = {}
        for key, kind in COUNTERS.items():
            value = ctypes.c_int32(0)
            counters[key] = int(value.value) if lib.Get_Scanner_Statistics(kind, ctypes.byref(value)) == 1 else None
        return counters

    def status(self) -> int:
        """The mechanical status byte, 0 to 255."""
        lib = self._require_open()
        value = ctypes.c_int32(0)
        if lib.Get_Scanner_Status(0, ctypes.byref(value)) != 1:
            raise DeviceError("the status query was not answered", code=0)
        return int(value.value) & 0xFF

    def reset(self) -> None:
        """Send the reset command."""
        lib = self._require_open()
        result = lib.Reset_Scanner()
        if result != 1:
            raise DeviceError("the scanner did not take the reset command", code=result)

    def print(self, text: str) -> None:
        """Print a validation text (at most 80 characters) on the document in the feeder."""
        with self._lock:
            lib = self._require_open()
            self._set_validation(lib, text)
            results = self._fresh_results()
            result = lib.Scanner_Cmd(_CMD_PRINT, 0, ctypes.byref(results))
            if result != 1:
                raise DeviceError("the print command failed", code=result)

    @staticmethod
    def _set_validation(lib: ctypes.CDLL, text: str) -> None:
        if not text:
            raise ValueError("the text to print is empty")
        data = text.encode("latin-1")
        if len(data) > _LONGEST_VALIDATION_TEXT or "\0" in text:
            raise ValueError(f"the scanner prints at most {_LONGEST_VALIDATION_TEXT} characters and no NUL")
        if lib.Set_Validation(data) != 1:
            raise ValueError("the library refused the text to print")

    @staticmethod
    def _fresh_results() -> _library.ScanResults:
        results = _library.ScanResults()
        results.scan_code = _NOT_WRITTEN
        results.micr_status = _NOT_WRITTEN
        results.sides_scanned = _NOT_WRITTEN
        return results

    def scan(self, micr: bool = True, print_text: str | None = None) -> Document:
        """Scan one document (and read its MICR line; print on it when asked).

        Raises FeederEmptyError when the feeder is empty, DeviceError when the
        command fails. A MICR misread is not an error: the document comes
        back with ``micr`` None and its status in ``micr_status``.
        """
        if print_text is not None and not micr:
            raise ValueError("printing needs the MICR read too (micr=True)")
        with self._lock:
            lib = self._require_open()
            command = _CMD_SCAN if not micr else (_CMD_SCAN_MICR_PRINT if print_text is not None else _CMD_SCAN_MICR)
            if print_text is not None:
                self._set_validation(lib, print_text)
            # The library drops its document as the command starts.
            self._held = None
            results = self._fresh_results()
            result = lib.Scanner_Cmd(command, 0, ctypes.byref(results))
            if result == 1 and results.sides_scanned == 2:
                self._generation += 1
                self._held = self._generation
                front, back = self._pictures()
                return Document(self, self._generation, command, results, front, back, print_text)
            if result == 0 and results.scan_code == _EMPTY_FEEDER_CODE:
                raise FeederEmptyError("no document in the feeder", code=result)
            if results.scan_code not in (_NOT_WRITTEN, _GOOD_SCAN_CODE):
                reason = f"scan answer code {results.scan_code:#04x}"
            elif results.scan_code == _NOT_WRITTEN:
                reason = "no valid scan answer"
            else:
                reason = "the image transfer failed"
            raise DeviceError(f"the scan failed: {reason}", code=result)

    def _check_held(self, generation: int) -> None:
        if not self._open or self._held != generation:
            raise Error("the library no longer holds this document (another scan came after it): "
                        "write it before the next scan")

    def _pictures(self) -> tuple[Picture, Picture]:
        # The library gives pixels only as files: an uncompressed TIFF of each
        # side in a private folder, read back and removed.
        with tempfile.TemporaryDirectory(prefix="tavrin-") as folder:
            paths = self._write(self._generation, Path(folder), "side", ["tiff"], 2)
            return read_uncompressed_tiff(paths[0].read_bytes()), read_uncompressed_tiff(paths[1].read_bytes())

    def _write(self, generation: int, folder: Path, name: str, formats: Sequence[str], sides: int) -> list[Path]:
        with self._lock:
            self._check_held(generation)
            lib = _library.dll()
            written: list[Path] = []
            prefix = os.fsencode(str(folder)) + b"/"
            for f in formats:
                fmt = _library.ScanFormat(FORMATS[f], sides)
                if lib.Set_Image_Data_Format(ctypes.byref(fmt)) != 1:
                    raise FileError(f"the library refused the format {f}")
                result = lib.Write_Data_Files(prefix, os.fsencode(name), b"", _FRONT.encode(), _BACK.encode())
                front = folder / f"{name}{_FRONT}{_EXTENSIONS[f]}"
                back = folder / f"{name}{_BACK}{_EXTENSIONS[f]}"
                if result != 0:
                    # 2 names the back; a TIFF failure (negative) the first
                    # side that failed, which the result does not tell.
                    failed = str(back) if result == 2 else str(front) if result > 0 else f"{front} or {back}"
                    raise FileError(_write_failure(result, failed), code=result)
                written.append(front)
                if sides == 2:
                    written.append(back)
            return written


def library_version() -> str:
    """The library's version text (Get_DLL_Version)."""
    buffer = ctypes.create_string_buffer(32)
    if _library.dll().Get_DLL_Version(buffer) != 1:
        raise Error("Get_DLL_Version failed")
    return buffer.value.decode("ascii")
