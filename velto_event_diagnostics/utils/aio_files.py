"""Blocking calls handed to the event loop's default worker-thread pool, so
the loop thread never waits on the file system or a slow library call."""
from __future__ import annotations

import asyncio
import os
from pathlib import Path
from typing import Callable, TypeVar

T = TypeVar("T")

PathArg = str | os.PathLike


async def run_in_executor(func: Callable[..., T], *args) -> T:
    """Run `func(*args)` on the running loop's default pool and deliver its
    result, or raise what it raised."""
    return await asyncio.get_running_loop().run_in_executor(None, func, *args)


async def async_read(file_path: PathArg, errors: str = "strict") -> str:
    """The whole file as text; CR LF and lone CR come back as LF. `errors`
    says what becomes of bytes that do not decode (by default a failure)."""
    return await run_in_executor(Path(file_path).read_text, None, errors)


async def async_is_file(file_path: PathArg) -> bool:
    """False for a missing path; look-up errors such as EACCES are raised."""
    return await run_in_executor(Path(file_path).is_file)


async def async_is_dir(file_path: PathArg) -> bool:
    """False for a missing path; look-up errors such as EACCES are raised."""
    return await run_in_executor(Path(file_path).is_dir)


async def async_touch(file_path: PathArg, mode: int = 0o666, exist_ok: bool = True) -> None:
    """Refresh the times of an existing path, or create an empty file with
    `mode` less the umask. Parent directories are not created."""
    await run_in_executor(Path(file_path).touch, mode, exist_ok)


async def async_append(file_path: PathArg, content: str) -> None:
    """Append `content` unchanged; the file is created when missing."""

    def write_file() -> None:
        # Open, write and close in one call on one worker thread.
        with open(file_path, "a") as stream:
            stream.write(content)

    await run_in_executor(write_file)
