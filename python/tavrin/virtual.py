"""The virtual scanner that ships in the library, for development and tests."""

from __future__ import annotations

import os
from pathlib import Path

from . import _library
from .errors import Error

VARIABLE = "TAVRIN_VIRTUAL_SCANNER"


def virtual(scenario: str | os.PathLike[str] = "builtin") -> None:
    """Use the virtual scanner instead of USB scanners for this process.

    ``scenario`` is "builtin" (the demo cheque, endlessly) or the path of a
    scenario file (see the project's README, "The virtual scanner"). It sets
    TAVRIN_VIRTUAL_SCANNER, which the library reads once, at its first search
    for a scanner (opening a Scanner), so it must come before that; afterwards
    it raises Error. Other calls (tavrin.parse_micr) may come first.
    """
    value = str(scenario)
    if value != "builtin":
        path = Path(value)
        if not path.is_file():
            raise Error(f"{path}: no such scenario file")
        value = str(path.resolve())
    if _library.scanner_sought():
        if os.environ.get(VARIABLE) == value:
            return
        raise Error("a scanner was already looked for: call tavrin.virtual() before the first Scanner is opened")
    os.environ[VARIABLE] = value
