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
    TAVRIN_VIRTUAL_SCANNER, which the library reads when it is loaded, so it
    must come before the first scanner call; afterwards it raises Error.
    """
    value = str(scenario)
    if value != "builtin":
        path = Path(value)
        if not path.is_file():
            raise Error(f"{path}: no such scenario file")
        value = str(path.resolve())
    if _library.loaded():
        if os.environ.get(VARIABLE) == value:
            return
        raise Error("the library is already loaded: call tavrin.virtual() before the first scanner call")
    os.environ[VARIABLE] = value
