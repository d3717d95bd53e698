"""The optimised build behind the staged install treats every warning as an
error, so a new warning fails the tests of the installed system."""
from __future__ import annotations

import json
import shlex

from tests.packaging import STAGE_BUILD


def test_every_compile_of_the_optimised_build_has_warnings_as_errors():
    commands = json.loads((STAGE_BUILD / "compile_commands.json").read_text())
    assert commands
    lenient = [c["file"] for c in commands
               if "-Werror" not in (c.get("arguments") or shlex.split(c["command"]))]
    assert not lenient
