"""Runs a command with a staged install (`stage-install`) standing at its
real paths, as on a system where it is installed:

    python3 -m tests.harness.staged STAGE [--platform STAND_INS] [--tmpfs DIR]... [--hide PATH]... [--dev] -- CMD...

Every staged file or folder is bound read-only over its real path inside the
namespace runner (a folder the host lacks is bound whole), so the stage stays
as laid. `--platform` adds the stand-ins of the libraries that the target
system provides (libkmr and libtorvik-aud), a tree that `make
install-stand-ins DESTDIR=STAND_INS` laid, bound the same way: the tests
have what a user who followed the README has, no more. The
command finds the stage's own path in VELTO_STAGE. `--tmpfs` gives the
command an empty folder where the system would have one, `--hide` takes away
one it would not have, `--dev` gives a private /dev (no system log socket of
the host's).
Without root the runner skips, like every namespace test: it exits with
nsrun's status 77 before it looks at the stage, which only root builds.
"""
from __future__ import annotations

import argparse
import os
import sys
from pathlib import Path

from tests.harness import is_root, nsrun_argv

# Names the stage to the command, for tests that compare it with what they see.
STAGE_VARIABLE = "VELTO_STAGE"
# nsrun's status without root, which CTest reads as "skipped".
NEEDS_ROOT_STATUS = 77


def staged_binds(stage: Path, host: Path = Path("/")) -> list[tuple[Path, Path]]:
    """(staged path, real path) pairs: the outermost staged entries that the
    host lacks, and staged files that would replace host files."""
    binds = []

    def walk(folder: Path) -> None:
        for entry in sorted(folder.iterdir()):
            real = host / entry.relative_to(stage)
            if entry.is_dir() and not entry.is_symlink() and real.is_dir():
                walk(entry)
            else:
                binds.append((entry, Path("/") / entry.relative_to(stage)))

    walk(stage)
    return binds


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="staged")
    parser.add_argument("stage", type=Path)
    parser.add_argument("--platform", type=Path, metavar="STAND_INS")
    parser.add_argument("--tmpfs", action="append", default=[], metavar="DIR")
    parser.add_argument("--hide", action="append", default=[], metavar="PATH")
    parser.add_argument("--dev", action="store_true")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args(argv)
    if not is_root():
        print("staged: needs root, skipped", file=sys.stderr)
        return NEEDS_ROOT_STATUS
    binds = staged_binds(args.stage)
    if args.platform:
        binds += staged_binds(args.platform)
    command = nsrun_argv(args.command, tmpfs=args.tmpfs, hide=args.hide, dev=args.dev,
                         ro_bind=[(str(s), str(d)) for s, d in binds])
    os.environ[STAGE_VARIABLE] = str(args.stage.resolve())
    os.execv(command[0], command)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
