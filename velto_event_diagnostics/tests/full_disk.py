"""A full file system over one fixture folder of a namespace child: a small
tmpfs mounted in the namespace takes the folder's files and is bound over
it, then filled, before the child runs; afterwards what the folder holds is
copied out for the test to read."""
from __future__ import annotations

from pathlib import Path

# $1: where the small file system is mounted, $2: where the folder's files
# are copied to afterwards, $3: the folder; the child's command line follows.
_SCRIPT = r'''
set -e
small=$1 out=$2 folder=$3; shift 3
mount -t tmpfs -o size=64k velto-full "$small"
cp -a "$folder"/. "$small"
mount --bind "$small" "$folder"
head -c 1M /dev/zero > "$folder/.filler" 2>/dev/null || true
status=0
"$@" || status=$?
rm "$folder/.filler"
cp -a "$folder"/. "$out"
exit "$status"
'''


def full_disk(workdir: Path, folder: str) -> tuple[tuple[str, ...], Path]:
    """The command that runs a child (the command line after it) with
    `folder` on a full file system, and the host folder that holds the
    folder's files once the child has ended."""
    small, out = workdir / "full-disk", workdir / "after-full-disk"
    small.mkdir()
    out.mkdir()
    return ("sh", "-c", _SCRIPT, "full-disk", str(small), str(out), folder), out


# The largest file that leaves fewer free bytes in its last block than a
# line of text needs: a write past them finds the file system full.
ALMOST_A_BLOCK = 4096 - 20
