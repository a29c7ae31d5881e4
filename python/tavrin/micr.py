"""MICR line splitting: Parse_MICR, with the fields as a dataclass."""

from __future__ import annotations

import ctypes
from dataclasses import asdict, dataclass
from typing import Any

from . import _library
from .errors import MisreadError

GOOD_READ = "0"
# The longest line Parse_MICR takes: its record's text slot less the zero.
LONGEST_LINE = _library.PARSED_TEXT_SIZE - 1

_ROUTING_WEIGHTS = (3, 7, 1, 3, 7, 1, 3, 7, 1)


def routing_check(routing: str) -> str:
    """"valid" or "invalid" by the ABA check digit, "not_checked" unless nine digits."""
    if len(routing) != 9 or not routing.isascii() or not routing.isdigit():
        return "not_checked"
    first_eight = sum(w * int(d) for w, d in zip(_ROUTING_WEIGHTS[:8], routing[:8]))
    return "valid" if (10 - first_eight % 10) % 10 == int(routing[8]) else "invalid"


@dataclass(frozen=True)
class MicrFields:
    """A MICR line split into its fields, as ``tavrin-scan --json`` shows them.

    Symbols are the letters A-D (A dash, B amount, C transit, D on-us). The
    account keeps the line's own leading space, if it has one.
    """

    line: str
    routing: str
    account: str
    check_number: str
    bank: str
    aux_onus: str
    amount: str
    epc: str
    check_type: int

    @property
    def routing_check(self) -> str:
        """"valid", "invalid" or "not_checked"; never changes a field."""
        return routing_check(self.routing)

    def to_json(self) -> dict[str, Any]:
        """The fields in the shape of tavrin-scan's ``micr`` object (without status)."""
        d = asdict(self)
        d["routing_check"] = self.routing_check
        order = ("line", "routing", "routing_check", "account", "check_number", "bank", "aux_onus", "amount", "epc",
                 "check_type")
        return {k: d[k] for k in order}


def _slot(raw: bytes) -> str:
    return raw.split(b"\0", 1)[0].decode("latin-1")


def parse_micr(line: str) -> MicrFields:
    """Split a MICR line into its fields.

    Raises MisreadError when the library cannot split it: longer than 79
    characters, a NUL in it, or no field it can find.

    >>> parse_micr("C011000015C 4400123D 0042").routing
    '011000015'
    """
    if not isinstance(line, str):
        raise TypeError("line must be a str")
    if "\0" in line:
        raise MisreadError("the MICR line holds a NUL character")
    try:
        data = line.encode("ascii")
    except UnicodeEncodeError as e:
        raise MisreadError("the MICR line holds characters outside ASCII") from e
    if len(data) > LONGEST_LINE:
        raise MisreadError(f"the MICR line has {len(data)} characters; at most {LONGEST_LINE} can be split")
    parsed = _library.MicrParsed()
    parsed.micr_status = ord(GOOD_READ)
    result = _library.dll().Parse_MICR(data, 0, ctypes.byref(parsed))
    if result != 1:
        raise MisreadError(f"the MICR line {line!r} could not be split into its fields", code=result)
    epc = parsed.epc.decode("latin-1") if parsed.epc != b"\0" else ""
    return MicrFields(
        line=_slot(parsed.micr_text),
        routing=_slot(parsed.routing),
        account=_slot(parsed.account),
        check_number=_slot(parsed.check_number),
        bank=_slot(parsed.bank),
        aux_onus=_slot(parsed.aux_onus),
        amount=_slot(parsed.amount),
        epc=epc,
        check_type=int(parsed.check_type),
    )
