"""Runs a command with a staged install (`stage-install`) standing at its
real paths, as on a system where it is installed:

    python3 -m tests.harness.staged STAGE [--platform BUILD_DIR] [--tmpfs DIR]... [--hide PATH]... [--dev] -- CMD...

Every staged file or folder is bound read-only over its real path inside the
namespace runner (a folder the host lacks is bound whole), so the stage stays
as laid. `--platform` adds the stand-ins of the libraries that the target
system provides (libkmr and libtorvik-aud, from BUILD_DIR, and kmr.h). The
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

from tests.harness import REPO_ROOT, is_root, nsrun_argv

# (file of the build tree, name in the system library folder)
PLATFORM_LIBRARIES = [
    ("platform/libkmr/libkmr.so", "libkmr.so"),
    ("platform/libkmr/libkmr.so.3", "libkmr.so.3"),
    ("platform/libtorvik-aud/lib/libtorvik-aud.so", "libtorvik-aud.so"),
    ("platform/libtorvik-aud/lib/libtorvik-aud.so.3", "libtorvik-aud.so.3"),
]
PLATFORM_HEADERS = [("platform/libkmr/include/kmr.h", "/usr/include/kmr.h")]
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


def library_folder(stage: Path) -> Path:
    """The multiarch library folder of the stage, as a real path."""
    libraries = sorted(stage.glob("usr/lib/*/lib*.so"))
    if not libraries:
        raise SystemExit(f"staged: no shared library under {stage}/usr/lib/*/")
    return Path("/") / libraries[0].parent.relative_to(stage)


def platform_binds(stage: Path, build: Path) -> list[tuple[Path, Path]]:
    libdir = library_folder(stage)
    return ([(build / src, libdir / name) for src, name in PLATFORM_LIBRARIES]
            + [(REPO_ROOT / src, Path(dst)) for src, dst in PLATFORM_HEADERS])


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="staged")
    parser.add_argument("stage", type=Path)
    parser.add_argument("--platform", type=Path, metavar="BUILD_DIR")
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
        binds += platform_binds(args.stage, args.platform)
    command = nsrun_argv(args.command, tmpfs=args.tmpfs, hide=args.hide, dev=args.dev,
                         ro_bind=[(str(s), str(d)) for s, d in binds])
    os.environ[STAGE_VARIABLE] = str(args.stage.resolve())
    os.execv(command[0], command)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
