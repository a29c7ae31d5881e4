"""The README's Python example runs as printed and prints what its comments say."""

from __future__ import annotations

import os
import re
from pathlib import Path

README = Path(os.environ.get("TAVRIN_README", Path(__file__).resolve().parents[2] / "README.md"))


def python_section_examples() -> list[str]:
    text = README.read_text()
    section = text.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def test_readme_example_prints_what_it_says(run_python):
    examples = python_section_examples()
    assert examples, f"no Python example in {README}"
    for code in examples:
        expected = [line.split("# ", 1)[1].strip() for line in code.splitlines()
                    if line.lstrip().startswith("print(") and "# " in line]
        printed = run_python(code).splitlines()
        # Compared with runs of spaces as one: the comments align in columns.
        def squeeze(lines):
            return [re.sub(r"\s+", " ", line.strip()) for line in lines]
        assert squeeze(printed) == squeeze(expected)
