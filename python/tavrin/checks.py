"""Item checks (libtavrin_checks): image quality per side, TIFF conformance,
routing verdicts and duplicate fingerprints, in the shapes of
``tavrin-scan --json``.

Needs the item-check library (Debian: libtavrin-checks1); ``available()``
says whether it is installed, and every function raises tavrin.Error when it
is not.
"""

from __future__ import annotations

import ctypes
import os
from typing import Any

from . import _library
from .errors import Error
from .picture import Picture

TEST_COUNT = 13
FRONT, BACK = 0, 1
_FINDING_ROOM = 64
_FINGERPRINT_TEXT = 129
_KEY_SIZE = 96
_DPI = 200.0


class _Side(ctypes.Structure):
    _fields_ = [("rows", ctypes.c_void_p), ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("row_bytes", ctypes.c_int32), ("x_dpi", ctypes.c_double), ("y_dpi", ctypes.c_double),
                ("g4_bytes", ctypes.c_int64)]


class _TestResult(ctypes.Structure):
    _fields_ = [("result", ctypes.c_int32), ("axis", ctypes.c_int32), ("value", ctypes.c_double),
                ("limit", ctypes.c_double)]


class _SideChecks(ctypes.Structure):
    _fields_ = [("tests", _TestResult * TEST_COUNT), ("width_inches", ctypes.c_double),
                ("height_inches", ctypes.c_double), ("dark_background", ctypes.c_int32)]


class _TiffFinding(ctypes.Structure):
    _fields_ = [("problem", ctypes.c_int32), ("tag", ctypes.c_int32), ("offset", ctypes.c_int64),
                ("text", ctypes.c_char * 200)]


class _RoutingVerdict(ctypes.Structure):
    _fields_ = [("check_digit", ctypes.c_int32), ("expected_digit", ctypes.c_int32), ("prefix", ctypes.c_int32),
                ("prefix_assigned", ctypes.c_int32), ("prefix_use", ctypes.c_char * 48)]


class _Record54(ctypes.Structure):
    _fields_ = [(name, ctypes.c_char) for name in (
        "global_quality", "global_usability", "bank_specific", "partial_image", "skew", "piggyback",
        "too_light_or_dark", "streaks", "below_min_size", "above_max_size")] + [("user_field", ctypes.c_char * 21)]


# Record 54's fields by the names of tavrin-scan's "record54" JSON (and of
# tavrin.x9's analysis members), from the checks library's record.
_RECORD54_NAMES = (("global_quality", "global_quality"), ("global_usability", "global_usability"),
                   ("bank_specific_test", "bank_specific"), ("partial_image", "partial_image"),
                   ("excessive_skew", "skew"), ("piggyback", "piggyback"),
                   ("too_light_or_dark", "too_light_or_dark"), ("streaks_or_bands", "streaks"),
                   ("below_minimum_size", "below_min_size"), ("exceeds_maximum_size", "above_max_size"))


class _Fingerprint(ctypes.Structure):
    _fields_ = [("bits", ctypes.c_uint8 * 64)]


_declared = False


def _lib() -> ctypes.CDLL:
    global _declared
    lib = _library.optional(_library.CHECKS_SONAME)
    if lib is None:
        raise Error(f"the item checks need {_library.CHECKS_SONAME} (Debian: libtavrin-checks1), which is not installed")
    if not _declared:
        p = ctypes.POINTER
        signatures = {
            "Tavrin_Checks_Version": ([], ctypes.c_char_p),
            "Tavrin_Test_Name": ([ctypes.c_int32], ctypes.c_char_p),
            "Tavrin_Result_Name": ([ctypes.c_int32], ctypes.c_char_p),
            "Tavrin_Limits_New": ([], ctypes.c_void_p),
            "Tavrin_Limits_Free": ([ctypes.c_void_p], None),
            "Tavrin_Limits_Load": ([ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t],
                                   ctypes.c_int32),
            "Tavrin_Check_Side": ([ctypes.c_void_p, ctypes.c_int32, p(_Side), p(_SideChecks)], ctypes.c_int32),
            "Tavrin_Check_Item": ([ctypes.c_void_p, p(_Side), p(_Side), p(_SideChecks), p(_SideChecks)],
                                  ctypes.c_int32),
            "Tavrin_Record54_From_Checks": ([p(_SideChecks), p(_Record54)], ctypes.c_int32),
            "Tavrin_Tiff_Conformance": ([ctypes.c_char_p, ctypes.c_size_t, p(_TiffFinding), ctypes.c_int32],
                                        ctypes.c_int32),
            "Tavrin_Routing_Check": ([ctypes.c_char_p, p(_RoutingVerdict)], ctypes.c_int32),
            "Tavrin_Duplicate_Key": ([ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                      ctypes.c_size_t], ctypes.c_int32),
            "Tavrin_Fingerprint_Side": ([p(_Side), p(_Fingerprint)], ctypes.c_int32),
            "Tavrin_Fingerprint_Text": ([p(_Fingerprint), ctypes.c_char_p, ctypes.c_size_t], ctypes.c_int32),
        }
        _library.declare(lib, signatures)
        _declared = True
    return lib


def available() -> bool:
    """True when the item-check library is installed."""
    return _library.optional(_library.CHECKS_SONAME) is not None


class Limits:
    """The limits the image tests are held to: the defaults, or a JSON limits file over them."""

    def __init__(self, path: str | os.PathLike[str] | None = None) -> None:
        lib = _lib()
        self._handle = lib.Tavrin_Limits_New()
        if not self._handle:
            raise MemoryError("no memory for the limits")
        if path is not None:
            message = ctypes.create_string_buffer(512)
            if lib.Tavrin_Limits_Load(self._handle, os.fsencode(path), message, len(message)) != 1:
                text = message.value.decode("utf-8", "replace")
                lib.Tavrin_Limits_Free(self._handle)
                self._handle = None
                raise Error(f"{os.fspath(path)}: {text}")

    def __del__(self) -> None:
        if getattr(self, "_handle", None):
            _lib().Tavrin_Limits_Free(self._handle)
            self._handle = None


def _side(picture: Picture, g4_bytes: int) -> tuple[_Side, Any]:
    rows = ctypes.create_string_buffer(picture.rows, len(picture.rows))
    side = _Side(ctypes.cast(rows, ctypes.c_void_p), picture.width, picture.height, picture.stride, _DPI, _DPI,
                 g4_bytes)
    return side, rows  # the buffer must outlive the call


def _results(lib: ctypes.CDLL, checks: _SideChecks) -> dict[str, dict[str, Any]]:
    out: dict[str, dict[str, Any]] = {}
    for i in range(TEST_COUNT):
        t = checks.tests[i]
        name = lib.Tavrin_Test_Name(i).decode()
        out[name] = {"result": lib.Tavrin_Result_Name(t.result).decode(), "value": t.value, "limit": t.limit}
    return out


def check_side(picture: Picture, back: bool = False, g4_bytes: int = -1,
               limits: Limits | None = None) -> dict[str, dict[str, Any]]:
    """Every image test on one side: ``{"too_light": {"result": "pass",
    "value": 0.041, "limit": 0.009}, ...}``. ``g4_bytes`` is the side's G4
    file size when known (else the side is coded to learn it)."""
    lib = _lib()
    limits = limits or Limits()
    side, keep = _side(picture, g4_bytes)
    out = _SideChecks()
    if lib.Tavrin_Check_Side(limits._handle, BACK if back else FRONT, ctypes.byref(side), ctypes.byref(out)) != 1:
        raise Error("the side cannot be checked (empty or not valid)")
    del keep
    return _results(lib, out)


def _checked_item(lib: ctypes.CDLL, front: Picture, back: Picture,
                  limits: Limits | None) -> tuple[_SideChecks, _SideChecks]:
    limits = limits or Limits()
    f, keep_f = _side(front, -1)
    b, keep_b = _side(back, -1)
    fo, bo = _SideChecks(), _SideChecks()
    if lib.Tavrin_Check_Item(limits._handle, ctypes.byref(f), ctypes.byref(b), ctypes.byref(fo),
                             ctypes.byref(bo)) != 1:
        raise Error("the item cannot be checked (a side is empty or not valid)")
    del keep_f, keep_b
    return fo, bo


def check_item(front: Picture, back: Picture, limits: Limits | None = None) -> dict[str, dict[str, dict[str, Any]]]:
    """Both sides' tests, front_rear_mismatch included: ``{"front": {...}, "back": {...}}``."""
    lib = _lib()
    fo, bo = _checked_item(lib, front, back, limits)
    return {"front": _results(lib, fo), "back": _results(lib, bo)}


def record54(front: Picture, back: Picture, limits: Limits | None = None) -> dict[str, dict[str, Any]]:
    """Both sides' image view analysis codes (0, 1, 2) for an X9 record 54,
    as ``tavrin-scan scan --checks --json`` gives them under "record54":
    ``{"front": {"global_quality": 2, ...}, "back": {...}}``."""
    lib = _lib()
    fo, bo = _checked_item(lib, front, back, limits)
    out: dict[str, dict[str, Any]] = {}
    for side, checks in (("front", fo), ("back", bo)):
        r = _Record54()
        lib.Tavrin_Record54_From_Checks(ctypes.byref(checks), ctypes.byref(r))
        codes: dict[str, Any] = {name: getattr(r, member)[0] - ord("0") for name, member in _RECORD54_NAMES}
        codes["user_field"] = r.user_field.decode("ascii", "replace").rstrip(" ")
        out[side] = codes
    return out


def failed_tests(results: dict[str, dict[str, Any]]) -> list[str]:
    """The names of the tests that failed in a side's results."""
    return [name for name, r in results.items() if r["result"] == "fail"]


def tiff_conformance(data: bytes | str | os.PathLike[str]) -> list[dict[str, Any]]:
    """The TIFF file's departures from the image exchange rules (empty: it
    conforms); each ``{"tag": 259 or None, "offset": 8 or None, "text": ...}``."""
    if not isinstance(data, (bytes, bytearray)):
        with open(data, "rb") as f:
            data = f.read()
    lib = _lib()
    room = (_TiffFinding * _FINDING_ROOM)()
    count = lib.Tavrin_Tiff_Conformance(bytes(data), len(data), room, _FINDING_ROOM)
    if count < 0:
        raise Error("the TIFF conformance check failed")
    return [{"tag": room[i].tag or None, "offset": room[i].offset if room[i].offset >= 0 else None,
             "text": room[i].text.decode("utf-8", "replace")} for i in range(min(count, _FINDING_ROOM))]


def routing_verdict(routing: str) -> dict[str, Any]:
    """The routing number's check digit and Federal Reserve prefix; it never changes the number."""
    lib = _lib()
    v = _RoutingVerdict()
    lib.Tavrin_Routing_Check(routing.encode("ascii", "replace"), ctypes.byref(v))
    names = {0: "not_checked", 1: "valid", 2: "invalid"}
    return {"check_digit": names.get(v.check_digit, "not_checked"),
            "expected_digit": v.expected_digit if v.expected_digit >= 0 else None,
            "prefix": v.prefix if v.prefix >= 0 else None, "prefix_assigned": bool(v.prefix_assigned),
            "prefix_use": v.prefix_use.decode("utf-8", "replace")}


def duplicate_key(routing: str, account: str, serial: str) -> str | None:
    """"ROUTING/ACCOUNT/SERIAL" for duplicate detection, or None when a part is empty."""
    lib = _lib()
    out = ctypes.create_string_buffer(_KEY_SIZE)
    if lib.Tavrin_Duplicate_Key(routing.encode(), account.encode(), serial.encode(), out, _KEY_SIZE) != 1:
        return None
    return out.value.decode()


def fingerprint(picture: Picture) -> str:
    """The side's fingerprint as 128 hexadecimal digits: a few changed pixels
    change few bits, different cheques many."""
    lib = _lib()
    side, keep = _side(picture, -1)
    fp = _Fingerprint()
    if lib.Tavrin_Fingerprint_Side(ctypes.byref(side), ctypes.byref(fp)) != 1:
        raise Error("the side cannot be fingerprinted (empty or not valid)")
    del keep
    text = ctypes.create_string_buffer(_FINGERPRINT_TEXT)
    lib.Tavrin_Fingerprint_Text(ctypes.byref(fp), text, _FINGERPRINT_TEXT)
    return text.value.decode()


def fingerprint_distance(a: str, b: str) -> int:
    """How many of the 512 bits two fingerprints differ in."""
    return bin(int(a, 16) ^ int(b, 16)).count("1")
