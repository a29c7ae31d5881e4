"""Each test that needs a scanner runs in a child interpreter of its own,
because the library reads its virtual scanner once per process."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

PACKAGE_ROOT = Path(__file__).resolve().parents[1]


@pytest.fixture
def run_python(tmp_path: Path):
    """Run ``code`` in a child interpreter with the package importable; returns
    its standard output, and fails the test with its standard error when it
    fails."""

    def run(code: str, scenario: dict | None = None, timeout: float = 60) -> str:
        env = dict(os.environ)
        env["PYTHONPATH"] = str(PACKAGE_ROOT) + os.pathsep + env.get("PYTHONPATH", "")
        env.pop("TAVRIN_VIRTUAL_SCANNER", None)
        if scenario is not None:
            path = tmp_path / "scanner.json"
            path.write_text(json.dumps(scenario))
            env["SCENARIO"] = str(path)
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=tmp_path, env=env,
                              capture_output=True, text=True, timeout=timeout)
        assert done.returncode == 0, f"child failed ({done.returncode}):\n{done.stderr}"
        return done.stdout

    return run
