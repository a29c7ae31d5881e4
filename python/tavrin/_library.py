"""The C libraries underneath, loaded on first use.

libtavrin_dll chooses between real and virtual scanners from
TAVRIN_VIRTUAL_SCANNER at its first search for a scanner (Init_Scanner or
Get_Scanner_Power_State), so tavrin.virtual() works until then; this module
notes when that search has been made.
"""

from __future__ import annotations

import ctypes
import os
import threading
from pathlib import Path

from .errors import Error

# The SONAMEs: what the packages install and the loader finds by itself.
DLL_SONAME = "libtavrin_dll.so.1"
X9_SONAME = "libtavrin_x9.so.1"
CHECKS_SONAME = "libtavrin_checks.so.1"

# Folders to take the libraries from before the loader's search path (a
# build tree, a private install), separated by colons.
LIBRARY_DIR_VARIABLE = "TAVRIN_LIBRARY_DIR"

INFO_BUFFER_SIZE = 257
INFO_TEXT_OFFSET = 3
MICR_TEXT_SIZE = 160
PARSED_TEXT_SIZE = 80
FIELD_SIZE = 32


class ScanResults(ctypes.Structure):
    """Scan_Results of tavrin_dll.h (216 bytes)."""

    _fields_ = [
        ("command", ctypes.c_int32),
        ("option", ctypes.c_int32),
        ("scan_code", ctypes.c_int32),
        ("spare1", ctypes.c_int32 * 2),
        ("image_columns", ctypes.c_int32),
        ("sides_scanned", ctypes.c_int32),
        ("scan_columns", ctypes.c_int32),
        ("spare2", ctypes.c_int32),
        ("answer_byte7", ctypes.c_int32),
        ("answer_byte8", ctypes.c_int32),
        ("transfer_columns", ctypes.c_int32),
        ("column_pixels", ctypes.c_int32),
        ("micr_status", ctypes.c_int32),
        ("micr_text", ctypes.c_char * MICR_TEXT_SIZE),
    ]


class MicrParsed(ctypes.Structure):
    """MICR_Parsed of tavrin_dll.h (284 bytes)."""

    _fields_ = [
        ("micr_status", ctypes.c_int32),
        ("check_type", ctypes.c_int32),
        ("micr_text", ctypes.c_char * PARSED_TEXT_SIZE),
        ("routing", ctypes.c_char * FIELD_SIZE),
        ("account", ctypes.c_char * FIELD_SIZE),
        ("check_number", ctypes.c_char * FIELD_SIZE),
        ("bank", ctypes.c_char * FIELD_SIZE),
        ("aux_onus", ctypes.c_char * FIELD_SIZE),
        ("amount", ctypes.c_char * FIELD_SIZE),
        ("epc", ctypes.c_char),
    ]


class ScanFormat(ctypes.Structure):
    """scan_fmt of tavrin_dll.h."""

    _fields_ = [("file_type", ctypes.c_int32), ("sides", ctypes.c_int32)]


NOTIFY_FUNCTION = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


class DeviceNotify(ctypes.Structure):
    """Tavrin_Device_Notify of tavrin_dll.h."""

    _fields_ = [("device_changed", NOTIFY_FUNCTION), ("context", ctypes.c_void_p)]


# The layouts are part of the C interface; a mismatch here would corrupt
# memory, so it is caught at import.
assert ctypes.sizeof(ScanResults) == 216
assert ScanResults.micr_text.offset == 56
assert ctypes.sizeof(MicrParsed) == 284
assert MicrParsed.epc.offset == 280
assert ctypes.sizeof(ScanFormat) == 8

_lock = threading.Lock()
_dll: ctypes.CDLL | None = None
_scanner_sought = False
_optional: dict[str, ctypes.CDLL | None] = {}


def _open(soname: str) -> ctypes.CDLL:
    for folder in filter(None, os.environ.get(LIBRARY_DIR_VARIABLE, "").split(os.pathsep)):
        candidate = Path(folder) / soname
        if candidate.exists():
            return ctypes.CDLL(str(candidate))
    return ctypes.CDLL(soname)


def _declare_dll(lib: ctypes.CDLL) -> None:
    i32, p_i32 = ctypes.c_int32, ctypes.POINTER(ctypes.c_int32)
    signatures = {
        "Init_Scanner": ([ctypes.c_void_p], i32),
        "Reset_Scanner": ([], i32),
        "Get_Scanner_Power_State": ([], i32),
        "Get_Scanner_Info": ([i32, ctypes.c_char_p], i32),
        "Get_Scanner_Statistics": ([i32, p_i32], i32),
        "Get_Scanner_Status": ([i32, p_i32], i32),
        "Set_Validation": ([ctypes.c_char_p], i32),
        "Scanner_Cmd": ([i32, i32, ctypes.POINTER(ScanResults)], i32),
        "Set_Image_Data_Format": ([ctypes.POINTER(ScanFormat)], i32),
        "Write_Data_Files": ([ctypes.c_char_p] * 5, i32),
        "Parse_MICR": ([ctypes.c_char_p, i32, ctypes.POINTER(MicrParsed)], i32),
        "Get_DLL_Version": ([ctypes.c_char_p], i32),
    }
    declare(lib, signatures)


def declare(lib: ctypes.CDLL, signatures: dict) -> None:
    """Sets each named function's argument and result types: {name: (args, result)}."""
    for name, (args, result) in signatures.items():
        function = getattr(lib, name)
        function.argtypes = args
        function.restype = result


def loaded() -> bool:
    """True once libtavrin_dll is in the process."""
    return _dll is not None


def seek_scanner() -> ctypes.CDLL:
    """libtavrin_dll, for a call that looks for a scanner: from then on the
    library has taken TAVRIN_VIRTUAL_SCANNER."""
    global _scanner_sought
    lib = dll()
    _scanner_sought = True
    return lib


def scanner_sought() -> bool:
    """True once a call that looks for a scanner has been made."""
    return _scanner_sought


def dll() -> ctypes.CDLL:
    """libtavrin_dll, loaded on the first call."""
    global _dll
    with _lock:
        if _dll is None:
            try:
                lib = _open(DLL_SONAME)
            except OSError as e:
                raise Error(f"cannot load {DLL_SONAME}: {e} (is the libtavrin-dll1 package installed?)") from e
            _declare_dll(lib)
            _dll = lib
        return _dll


def optional(soname: str) -> ctypes.CDLL | None:
    """An item-pipeline library, or None when it is not installed."""
    with _lock:
        if soname not in _optional:
            try:
                _optional[soname] = _open(soname)
            except OSError:
                _optional[soname] = None
        return _optional[soname]
