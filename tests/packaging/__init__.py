"""Tests of the installed system (see CMakeLists.txt here)."""
import os
from pathlib import Path

from tests.harness import REPO_ROOT

# The optimised build behind the packaging tests' staged install.
STAGE_BUILD = Path(os.environ.get("VELTO_STAGE_BUILD", REPO_ROOT / "build/stage-build"))


def own_make_env(**extra: str) -> dict[str, str]:
    """The environment for a make of its own: none of the flags or variables
    of a make that may be running the tests."""
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    env.update(extra)
    return env
