"""Tests of the installed system (see CMakeLists.txt here)."""
import os
from pathlib import Path

from tests.harness import REPO_ROOT

# The optimised build behind the packaging tests' staged install.
STAGE_BUILD = Path(os.environ.get("VELTO_STAGE_BUILD", REPO_ROOT / "build/stage-build"))
