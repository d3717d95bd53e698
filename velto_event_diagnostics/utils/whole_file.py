"""Files written whole: a new file beside the target, then renamed over it,
so that a reader finds the old content or the new, never a part; and files
read whole, within a size bound."""
from __future__ import annotations

import contextlib
import errno
import os
import stat
import tempfile
from pathlib import Path
from typing import Callable

PathArg = str | os.PathLike
# Tries of an append whose file another writer keeps changing.
_APPEND_TRIES = 3


@contextlib.contextmanager
def naming(target: PathArg):
    """An operating-system error raised inside names `target`, the file the
    administrator knows, never a temporary file beside it (or none)."""
    try:
        yield
    except OSError as exc:
        raise type(exc)(exc.errno, exc.strerror, os.fspath(target)) from None


def replacing_mode(mode: int, old: int) -> int:
    """The permission bits of a file that takes the place of one of mode
    `old` where its writer asks `mode`: the read bits the old one had (the
    readers its administrator gave it), and the owner's write bit and the
    execute bits of `mode` as far as the old one had them; never a write bit
    for the group or others, nor a set-id or sticky bit."""
    return (old & 0o444) | (mode & old & 0o311)


def staged_beside(target: PathArg, data: bytes, *, prefix: str, suffix: str = "",
                  like: PathArg | None = None, mode: int = 0o600) -> Path:
    """A new file in the folder of `target` holding `data`, on disk. It
    takes the owners of `like` when that is given (a file it is to replace)
    and `replacing_mode(mode, <its mode>)`, else `mode`. The caller renames
    or removes it. Errors name `target`."""
    with naming(target):
        return _staged(target, data, prefix, suffix, like, mode)


def _staged(target: PathArg, data: bytes, prefix: str, suffix: str, like: PathArg | None,
            mode: int) -> Path:
    folder = os.path.dirname(os.fspath(target)) or "."
    fd, name = tempfile.mkstemp(prefix=prefix, suffix=suffix, dir=folder)
    try:
        with os.fdopen(fd, "wb") as stream:
            stream.write(data)
            stream.flush()
            if like is not None:
                info = os.stat(like)
                os.fchown(stream.fileno(), info.st_uid, info.st_gid)
                os.fchmod(stream.fileno(), replacing_mode(mode, info.st_mode))
            else:
                os.fchmod(stream.fileno(), mode)
            os.fsync(stream.fileno())
    except BaseException:
        os.unlink(name)
        raise
    return Path(name)


def replace_with(target: PathArg, staged: PathArg) -> None:
    """`staged` (from `staged_beside`) takes the place of `target`. Errors
    name `target`."""
    try:
        with naming(target):
            os.replace(staged, target)
    except BaseException:
        os.unlink(staged)
        raise


def write_whole(target: PathArg, data: bytes, *, mode: int = 0o600) -> None:
    """`target` holds `data`, written whole: a new file with `mode`, one
    replaced with its owners and `replacing_mode`. Errors name `target`."""
    like = target if os.path.isfile(target) else None
    replace_with(target, staged_beside(target, data, prefix=".", suffix=".new", like=like, mode=mode))


def write_if_unchanged(target: PathArg, data: bytes, *, expected: bytes | None, prefix: str,
                       suffix: str, mode: int, limit: int, missing_is_empty: bool = False) -> bool:
    """`target` holds `data`, written whole, provided it still holds
    `expected` (None: no file; with `missing_is_empty`, an empty file too)
    when it is looked at just before the rename; False, and nothing
    written, when another writer changed it meanwhile. A file that was
    there keeps its owners and readers (`replacing_mode`); one made here gets exactly `mode`,
    whatever the umask. Errors name `target`."""
    exists = expected is not None and os.path.lexists(target)
    staged = staged_beside(target, data, prefix=prefix, suffix=suffix,
                           like=target if exists else None, mode=mode)
    now = read_if_present(target, limit)
    if now == expected or (missing_is_empty and not now and not expected):
        replace_with(target, staged)
        return True
    os.unlink(staged)
    return False


def append_whole(target: PathArg, addition: Callable[[bytes | None], bytes], *, prefix: str,
                 suffix: str, mode: int = 0o644, limit: int) -> None:
    """`target` (the file it links to, when it is a symbolic link) holds its
    content and `addition(content)` after it, written whole with its owners
    and readers kept (`replacing_mode`): on a full disk it keeps its content,
    never a part of the addition. What another writer wrote meanwhile is
    worked in (the addition is worked out again from it), and a file written
    again and again is left to that writer (EAGAIN). A missing target is
    created with exactly `mode`; one larger than `limit` bytes is refused, and
    so is an append that would make it so (EFBIG): the file stays one its
    reader takes. Errors name `target`."""
    real = os.path.realpath(target)
    # Named by the target, not by the file it links to.
    with naming(target):
        for _ in range(_APPEND_TRIES):
            current = read_if_present(real, limit)
            added = addition(current)
            if len(current or b"") + len(added) > limit:
                raise OSError(errno.EFBIG, f"Would be larger than the {limit} bytes this tool"
                              " reads")
            if write_if_unchanged(real, (current or b"") + added, expected=current,
                                  prefix=prefix, suffix=suffix, mode=mode, limit=limit):
                return
        raise OSError(errno.EAGAIN, "Written by another writer all the while; left to it")


def made_with_mode(target: PathArg, mode: int) -> None:
    """An empty file at `target` with exactly `mode`, whatever the umask;
    a path that exists already is left as it is."""
    try:
        fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, mode)
    except FileExistsError:
        return
    try:
        os.fchmod(fd, mode)
    finally:
        os.close(fd)


def read_if_present(path: PathArg, limit: int) -> bytes | None:
    """The file's bytes (see `read_whole`: never a pipe, which would hold
    the read for ever), None when it is missing."""
    try:
        return read_whole(path, limit)
    except FileNotFoundError:
        return None


def read_whole(path: PathArg, limit: int, *, follow_links: bool = True) -> bytes:
    """The bytes of `path` when it is a regular file of at most `limit`
    bytes. Anything else raises an error that names `path`: a folder
    (EISDIR), a pipe or a device, which are never waited on (EINVAL), a
    larger file (EFBIG), and without `follow_links` a symbolic link (ELOOP)."""
    flags = os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | (0 if follow_links else os.O_NOFOLLOW)
    fd = os.open(path, flags)
    try:
        mode = os.fstat(fd).st_mode
        if stat.S_ISDIR(mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), os.fspath(path))
        if not stat.S_ISREG(mode):
            raise OSError(errno.EINVAL, "Not a regular file", os.fspath(path))
        chunks, size = [], 0
        while size <= limit:
            chunk = os.read(fd, limit + 1 - size)
            if not chunk:
                break
            chunks.append(chunk)
            size += len(chunk)
        if size > limit:
            raise OSError(errno.EFBIG, f"Larger than {limit} bytes", os.fspath(path))
        return b"".join(chunks)
    finally:
        os.close(fd)
