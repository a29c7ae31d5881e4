"""parse_micr: the library's split, as a dataclass; refusals as exceptions."""

from __future__ import annotations

import pytest

import tavrin

CASES = [
    ("C011000015C 4400123D 0042",
     dict(routing="011000015", account=" 4400123", check_number="0042", bank="0001", aux_onus="", amount="",
          epc="", check_type=1), "valid"),
    ("D001234D C123456789C 12345678D B0000012500B",
     dict(routing="123456789", account=" 12345678", check_number="001234", bank="5678", aux_onus="001234",
          amount="0000012500", epc="", check_type=2), "invalid"),
]


@pytest.mark.parametrize("line,fields,verdict", CASES, ids=["plain", "aux-on-us-and-amount"])
def test_fields(line, fields, verdict):
    parsed = tavrin.parse_micr(line)
    assert parsed.line == line
    for name, value in fields.items():
        assert getattr(parsed, name) == value, name
    assert parsed.routing_check == verdict
    assert parsed.to_json()["routing_check"] == verdict


@pytest.mark.parametrize("line", ["x" * 80, "C0110\x000015C", "C011000015C 4400123D 0042\u00e9"],
                         ids=["too-long", "nul", "not-ascii"])
def test_refused_lines(line):
    with pytest.raises(tavrin.MisreadError):
        tavrin.parse_micr(line)


@pytest.mark.parametrize("routing,verdict", [("011000015", "valid"), ("011000016", "invalid"),
                                             ("01100001", "not_checked"), ("01100001x", "not_checked")])
def test_routing_check(routing, verdict):
    assert tavrin.routing_check(routing) == verdict


def test_version_is_the_projects():
    import os
    wanted = os.environ.get("TAVRIN_VERSION")
    if wanted is None:
        pytest.skip("TAVRIN_VERSION is not set (CTest sets it to the project's version)")
    assert tavrin.__version__ == wanted
