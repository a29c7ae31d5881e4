"""Image cash letters (X9.100-187) through libtavrin_x9: a writer from a
profile and items, and a checker that reads any such file as a receiving
bank would.

Needs the X9 library (Debian: libtavrin-x9-1); ``available()`` says whether
it is installed, and every function raises tavrin.Error when it is not.
"""

from __future__ import annotations

import ctypes
import json
import os
import tempfile
from dataclasses import dataclass, field
from typing import Any

from . import _library
from .errors import Error

_ERROR_ROOM = 1024
# Check detail field 11, the MICR valid indicator.
MICR_GOOD, MICR_GOOD_FIELD_MISSING, MICR_READ_ERROR, MICR_FIELD_MISSING_AND_ERROR = 1, 2, 3, 4
_ANALYSIS_CODES = (
    "global_quality", "global_usability", "bank_specific_test", "partial_image", "excessive_skew", "piggyback",
    "too_light_or_dark", "streaks_or_bands", "below_minimum_size", "exceeds_maximum_size", "image_enabled_pod",
    "source_document_bad", "usability_date", "usability_payee", "usability_convenience_amount",
    "usability_legal_amount", "usability_signature", "usability_payor_name_address", "usability_micr_line",
    "usability_memo_line", "usability_payor_bank_name_address", "usability_payee_endorsement",
    "usability_bofd_endorsement", "usability_transit_endorsement")


class X9Error(Error):
    """A profile, item or file the X9 library refused; ``code`` is its result."""


class _Analysis(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in _ANALYSIS_CODES] + [("user_field", ctypes.c_char * 21)]


class _Item(ctypes.Structure):
    _fields_ = [("routing", ctypes.c_char_p), ("on_us", ctypes.c_char_p), ("aux_on_us", ctypes.c_char_p),
                ("epc", ctypes.c_char_p), ("has_amount", ctypes.c_int), ("amount_cents", ctypes.c_int64),
                ("micr_valid", ctypes.c_int), ("front_tiff", ctypes.c_char_p), ("front_tiff_size", ctypes.c_size_t),
                ("back_tiff", ctypes.c_char_p), ("back_tiff_size", ctypes.c_size_t),
                ("front_analysis", ctypes.POINTER(_Analysis)), ("back_analysis", ctypes.POINTER(_Analysis))]


class _Finding(ctypes.Structure):
    _fields_ = [("severity", ctypes.c_int), ("record_index", ctypes.c_size_t), ("offset", ctypes.c_uint64),
                ("record_type", ctypes.c_int), ("field", ctypes.c_char_p), ("message", ctypes.c_char_p)]


class _Summary(ctypes.Structure):
    _fields_ = [("errors", ctypes.c_size_t), ("warnings", ctypes.c_size_t), ("records", ctypes.c_size_t),
                ("cash_letters", ctypes.c_size_t), ("bundles", ctypes.c_size_t), ("items", ctypes.c_size_t),
                ("images", ctypes.c_size_t), ("total_cents", ctypes.c_uint64), ("encoding", ctypes.c_int),
                ("length_prefixed", ctypes.c_int)]


class _ReadItem(ctypes.Structure):
    _fields_ = [("record_index", ctypes.c_size_t), ("cash_letter", ctypes.c_size_t), ("bundle", ctypes.c_size_t),
                ("routing", ctypes.c_char_p), ("on_us", ctypes.c_char_p), ("aux_on_us", ctypes.c_char_p),
                ("epc", ctypes.c_char_p), ("sequence", ctypes.c_char_p), ("amount_cents", ctypes.c_int64),
                ("micr_valid", ctypes.c_int), ("front", ctypes.c_void_p), ("front_size", ctypes.c_size_t),
                ("back", ctypes.c_void_p), ("back_size", ctypes.c_size_t)]


_declared = False


def _lib() -> ctypes.CDLL:
    global _declared
    lib = _library.optional(_library.X9_SONAME)
    if lib is None:
        raise Error(f"cash letters need {_library.X9_SONAME} (Debian: libtavrin-x9-1), which is not installed")
    if not _declared:
        p, vp, cp, sz = ctypes.POINTER, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t
        signatures = {
            "Tavrin_X9_Writer_Open": ([cp, cp, sz], vp),
            "Tavrin_X9_Writer_Add_Item": ([vp, p(_Item), cp, sz], ctypes.c_int),
            "Tavrin_X9_Writer_Item_Count": ([vp], sz),
            "Tavrin_X9_Writer_Write": ([vp, cp, cp, sz], ctypes.c_int),
            "Tavrin_X9_Writer_Free": ([vp], None),
            "Tavrin_X9_Check_File": ([cp, cp, sz], vp),
            "Tavrin_X9_Report_Summary": ([vp, p(_Summary)], ctypes.c_int),
            "Tavrin_X9_Report_Finding_Count": ([vp], sz),
            "Tavrin_X9_Report_Finding": ([vp, sz, p(_Finding)], ctypes.c_int),
            "Tavrin_X9_Report_Item_Count": ([vp], sz),
            "Tavrin_X9_Report_Item": ([vp, sz, p(_ReadItem)], ctypes.c_int),
            "Tavrin_X9_Report_Free": ([vp], None),
            "Tavrin_X9_Version": ([], cp),
        }
        _library.declare(lib, signatures)
        _declared = True
    return lib


def on_us_from_line(line: str) -> str:
    """The check detail's on-us field from a MICR line (symbols as letters:
    A dash, B amount, C transit, D on-us): what stands between the routing
    field and the amount field, each on-us symbol written '/', each dash '-';
    blanks dropped when the field's 20 characters would not hold them."""
    first = line.find("C")
    second = line.find("C", first + 1) if first >= 0 else -1
    begin = second + 1 if second >= 0 else 0
    end = line.find("B", begin)
    if end < 0:
        end = len(line)
    out = line[begin:end].replace("D", "/").replace("A", "-").strip(" ")
    if len(out) > 20:
        out = out.replace(" ", "")
    return out


def available() -> bool:
    """True when the X9 library is installed."""
    return _library.optional(_library.X9_SONAME) is not None


def _text(value: str | None) -> bytes | None:
    return None if value is None else value.encode("ascii")


class CashLetterWriter:
    """Writes an image cash letter: ``profile`` is the profile's JSON object
    (a dict, or its text) with the members tavrin-scan's ``x9 write`` takes.

    Items are refused one by one with the reason (X9Error); ``write(path)``
    computes every control record and writes the file through a temporary
    name, so a failed write leaves no file and never replaces one.
    """

    def __init__(self, profile: dict[str, Any] | str) -> None:
        lib = _lib()
        text = profile if isinstance(profile, str) else json.dumps(profile)
        error = ctypes.create_string_buffer(_ERROR_ROOM)
        self._handle = lib.Tavrin_X9_Writer_Open(text.encode("utf-8"), error, _ERROR_ROOM)
        if not self._handle:
            raise X9Error(f"profile refused: {error.value.decode('utf-8', 'replace')}")

    def __enter__(self) -> CashLetterWriter:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Frees the writer; it can no longer take items."""
        if self._handle:
            _lib().Tavrin_X9_Writer_Free(self._handle)
            self._handle = None

    def __del__(self) -> None:
        self.close()

    def __len__(self) -> int:
        return int(_lib().Tavrin_X9_Writer_Item_Count(self._require()))

    def _require(self) -> int:
        if not self._handle:
            raise Error("the writer is closed")
        return self._handle

    def add_item(self, routing: str, on_us: str, amount_cents: int, front_tiff: bytes, back_tiff: bytes,
                 aux_on_us: str = "", epc: str = "", micr_valid: int = MICR_GOOD,
                 front_analysis: dict[str, Any] | None = None, back_analysis: dict[str, Any] | None = None) -> None:
        """Adds one cheque; X9Error with the reason when it cannot be written.

        ``front_tiff`` / ``back_tiff``: little-endian, one-strip TIFF G4
        files' bytes. ``*_analysis``: an image view analysis record's codes
        (0, 1, 2) by the names of tavrin_x9.h (``global_quality``, ...,
        ``user_field``), or None for none.
        """
        lib = _lib()
        analyses = []
        for a in (front_analysis, back_analysis):
            if a is None:
                analyses.append(None)
                continue
            unknown = set(a) - set(_ANALYSIS_CODES) - {"user_field"}
            if unknown:
                raise ValueError(f"unknown analysis members: {', '.join(sorted(unknown))}")
            record = _Analysis(**{k: int(v) for k, v in a.items() if k != "user_field"})
            record.user_field = str(a.get("user_field", "")).encode("ascii")
            analyses.append(record)
        item = _Item(_text(routing), _text(on_us), _text(aux_on_us), _text(epc), 1, int(amount_cents),
                     int(micr_valid), bytes(front_tiff), len(front_tiff), bytes(back_tiff), len(back_tiff),
                     ctypes.pointer(analyses[0]) if analyses[0] is not None else None,
                     ctypes.pointer(analyses[1]) if analyses[1] is not None else None)
        error = ctypes.create_string_buffer(_ERROR_ROOM)
        result = lib.Tavrin_X9_Writer_Add_Item(self._require(), ctypes.byref(item), error, _ERROR_ROOM)
        if result != 0:
            raise X9Error(f"item refused: {error.value.decode('utf-8', 'replace')}", code=result)

    def add_document(self, document: Any, amount_cents: int | None = None, analysis: bool = True) -> None:
        """Adds a scanned tavrin.Document as ``tavrin-scan x9 write`` takes a
        manifest line: its MICR fields, its G4 images, and the amount given
        here, else the MICR line's amount field; with ``analysis`` (and the
        item checks installed) an image view analysis record after each
        view, from the checks of its pictures. The document must still be
        held (before the next scan)."""
        micr = document.micr
        if micr is None:
            raise X9Error("the MICR line was not read and no fields were keyed in: no routing number")
        if amount_cents is None:
            if not micr.amount:
                raise X9Error("no amount: the MICR line has no amount field and none was given")
            amount_cents = int(micr.amount)
        on_us = on_us_from_line(micr.line)
        valid = MICR_GOOD if on_us else MICR_GOOD_FIELD_MISSING
        codes: dict[str, Any] = {}
        if analysis:
            from . import checks
            if checks.available():
                codes = checks.record54(document.front, document.back)
        with tempfile.TemporaryDirectory(prefix="tavrin-x9-") as folder:
            front, back = document.write(folder, formats=("g4",), name="item")
            self.add_item(micr.routing, on_us, amount_cents, front.read_bytes(), back.read_bytes(),
                          aux_on_us=micr.aux_onus, epc=micr.epc, micr_valid=valid,
                          front_analysis=codes.get("front"), back_analysis=codes.get("back"))

    def write(self, path: str | os.PathLike[str]) -> None:
        """Writes the file (the writer stays open and may write again)."""
        error = ctypes.create_string_buffer(_ERROR_ROOM)
        result = _lib().Tavrin_X9_Writer_Write(self._require(), os.fsencode(path), error, _ERROR_ROOM)
        if result != 0:
            raise X9Error(f"{os.fspath(path)}: {error.value.decode('utf-8', 'replace')}", code=result)


@dataclass
class ReadItem:
    """One item of a checked file, with its image bytes."""

    record_index: int
    cash_letter: int
    bundle: int
    routing: str
    on_us: str
    aux_on_us: str
    epc: str
    sequence: str
    amount_cents: int
    micr_valid: int
    front: bytes = field(repr=False)
    back: bytes = field(repr=False)


@dataclass
class Report:
    """What the checker found in one file. ``to_json()`` is the object
    ``tavrin-scan --json x9 check`` prints for it."""

    path: str
    valid: bool
    errors: int
    warnings: int
    cash_letters: int
    bundles: int
    items: int
    total_cents: int
    images: int
    records: int
    encoding: str
    findings: list[dict[str, Any]]
    read_items: list[ReadItem] = field(repr=False)

    def to_json(self) -> dict[str, Any]:
        """The file's report as tavrin-scan's JSON object."""
        return {"type": "x9_check", "file": self.path, "valid": self.valid, "errors": self.errors,
                "warnings": self.warnings, "cash_letters": self.cash_letters, "bundles": self.bundles,
                "items": self.items, "total_cents": self.total_cents, "images": self.images,
                "records": self.records, "encoding": self.encoding, "findings": self.findings}


def _string(value: bytes | None) -> str:
    return (value or b"").decode("latin-1")


def check(path: str | os.PathLike[str]) -> Report:
    """Reads and checks an X9 file; Error only when it cannot be read at all."""
    lib = _lib()
    error = ctypes.create_string_buffer(_ERROR_ROOM)
    handle = lib.Tavrin_X9_Check_File(os.fsencode(path), error, _ERROR_ROOM)
    if not handle:
        raise X9Error(f"{os.fspath(path)}: {error.value.decode('utf-8', 'replace')}")
    try:
        summary = _Summary()
        lib.Tavrin_X9_Report_Summary(handle, ctypes.byref(summary))
        findings = []
        for i in range(lib.Tavrin_X9_Report_Finding_Count(handle)):
            f = _Finding()
            lib.Tavrin_X9_Report_Finding(handle, i, ctypes.byref(f))
            findings.append({"severity": "error" if f.severity == 1 else "warning", "record": int(f.record_index),
                             "offset": int(f.offset), "record_type": int(f.record_type), "field": _string(f.field),
                             "message": _string(f.message)})
        items = []
        for i in range(lib.Tavrin_X9_Report_Item_Count(handle)):
            r = _ReadItem()
            lib.Tavrin_X9_Report_Item(handle, i, ctypes.byref(r))
            items.append(ReadItem(
                int(r.record_index), int(r.cash_letter), int(r.bundle), _string(r.routing), _string(r.on_us),
                _string(r.aux_on_us), _string(r.epc), _string(r.sequence), int(r.amount_cents), int(r.micr_valid),
                ctypes.string_at(r.front, r.front_size) if r.front else b"",
                ctypes.string_at(r.back, r.back_size) if r.back else b""))
        encodings = {1: "ebcdic", 2: "ascii"}
        return Report(os.fspath(path), summary.errors == 0, int(summary.errors), int(summary.warnings),
                      int(summary.cash_letters), int(summary.bundles), int(summary.items), int(summary.total_cents),
                      int(summary.images), int(summary.records), encodings.get(summary.encoding, "unknown"),
                      findings, items)
    finally:
        lib.Tavrin_X9_Report_Free(handle)
