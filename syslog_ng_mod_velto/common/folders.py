"""Folders the daemon makes for its files."""
import os


def made_folders(path: str, mode: int = 0o755) -> None:
    """`path` and every missing folder above it, each one made here with
    exactly `mode` whatever the daemon's umask (under umask 000 a folder made
    through it would be writable by every user); folders that exist are left
    as their administrator set them. FileExistsError when a file stands in
    the way."""
    parent = os.path.dirname(path.rstrip("/"))
    if parent and parent != path and not os.path.isdir(parent):
        made_folders(parent, mode)
    try:
        os.mkdir(path, mode)
    except FileExistsError:
        if not os.path.isdir(path):
            raise
        return
    os.chmod(path, mode)
