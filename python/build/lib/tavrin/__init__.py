"""Python interface to the Tavrin USB desktop cheque scanner.

Pure Python over ctypes, on the installed libtavrin_dll::

    import tavrin

    tavrin.virtual("builtin")            # the built-in virtual scanner; omit for USB
    with tavrin.Scanner() as scanner:
        document = scanner.scan(micr=True)
        print(document.micr.routing if document.micr else document.micr_status)
        paths = document.write("out", formats=("bmp", "g4"))

Errors are exceptions of one family: tavrin.Error and its subclasses
NoScannerError, DeviceError (FeederEmptyError), FileError and MisreadError.
"""

from __future__ import annotations

from .errors import DeviceError, Error, FeederEmptyError, FileError, MisreadError, NoScannerError
from .micr import MicrFields, parse_micr, routing_check
from .picture import Picture
from .scanner import Document, Notice, Scanner, library_version
from .virtual import virtual

__version__ = "1.18.0"

__all__ = [
    "DeviceError",
    "Document",
    "Error",
    "FeederEmptyError",
    "FileError",
    "MicrFields",
    "MisreadError",
    "NoScannerError",
    "Notice",
    "Picture",
    "Scanner",
    "__version__",
    "library_version",
    "parse_micr",
    "routing_check",
    "virtual",
]
