"""File work and blocking calls handed off the event loop."""
from __future__ import annotations

import asyncio
import errno
import os
import stat
import tempfile
import threading
import time
from pathlib import Path

import pytest

from velto_event_diagnostics.utils import aio_files
from velto_event_diagnostics.utils.aio_files import (
    async_append,
    async_is_dir,
    async_is_file,
    async_read,
    async_touch,
    run_in_executor,
)

run = asyncio.run


@pytest.fixture(autouse=True)
def umask_022():
    old = os.umask(0o022)
    yield
    os.umask(old)


def mode_of(path) -> int:
    return stat.S_IMODE(os.stat(path).st_mode)


@pytest.mark.parametrize("kwargs, expected_mode", [
    ({}, 0o644),
    ({"mode": 0o640}, 0o640),
    ({"mode": 0o600, "exist_ok": False}, 0o600),
])
def test_touch_creates_missing_file_with_mode_less_umask(tmp_path, kwargs, expected_mode):
    target = tmp_path / "new"
    run(async_touch(target, **kwargs))
    assert target.read_bytes() == b""
    assert mode_of(target) == expected_mode


def test_touch_positional_mode_and_flag(tmp_path):
    target = tmp_path / "new"
    run(async_touch(str(target), 0o604, False))
    assert mode_of(target) == 0o604


def test_touch_existing_file_keeps_content_and_refreshes_times(tmp_path):
    target = tmp_path / "old"
    target.write_text("content")
    os.utime(target, (1_000_000, 1_000_000))
    before = time.time()
    run(async_touch(target))
    assert target.read_text() == "content"
    info = os.stat(target)
    assert info.st_mtime >= before - 1 and info.st_atime >= before - 1


@pytest.mark.parametrize("setup, kwargs, error", [
    ("file", {"exist_ok": False}, FileExistsError),
    ("dir", {"exist_ok": False}, FileExistsError),
    ("missing-parent", {}, FileNotFoundError),
])
def test_touch_failures(tmp_path, setup, kwargs, error):
    target = {"file": tmp_path / "f", "dir": tmp_path / "d",
              "missing-parent": tmp_path / "nope" / "f"}[setup]
    if setup == "file":
        target.write_text("x")
    elif setup == "dir":
        target.mkdir()
    with pytest.raises(error):
        run(async_touch(target, **kwargs))
    if setup == "missing-parent":
        assert not target.parent.exists()


def test_touch_existing_directory_succeeds(tmp_path):
    run(async_touch(tmp_path))
    assert tmp_path.is_dir()


def test_append_adds_text_unchanged(tmp_path):
    target = tmp_path / "log"
    run(async_append(target, "x"))
    run(async_append(target, "y"))
    assert target.read_bytes() == b"xy"
    assert mode_of(target) == 0o644


@pytest.mark.parametrize("existing", [None, "kept\n"])
def test_append_empty_text_creates_or_leaves_unchanged(tmp_path, existing):
    target = tmp_path / "log"
    if existing is not None:
        target.write_text(existing)
    run(async_append(target, ""))
    assert target.read_text() == (existing or "")


def test_append_needs_existing_directory(tmp_path):
    with pytest.raises(FileNotFoundError):
        run(async_append(tmp_path / "nope" / "log", "x"))


@pytest.mark.parametrize("content, expected", [
    (b"a\r\nb\rc\n", "a\nb\nc\n"),
    (b"", ""),
    ("\u0436\u0443\u0440\u043d\u0430\u043b\n".encode(), "\u0436\u0443\u0440\u043d\u0430\u043b\n"),
])
def test_read_whole_file_with_line_ends_translated(tmp_path, content, expected):
    target = tmp_path / "f"
    target.write_bytes(content)
    assert run(async_read(target)) == expected


@pytest.mark.parametrize("make, error", [
    (lambda d: d, IsADirectoryError),
    (lambda d: d / "missing", FileNotFoundError),
])
def test_read_failures(tmp_path, make, error):
    with pytest.raises(error):
        run(async_read(make(tmp_path)))


def test_read_refuses_undecodable_bytes_unless_told(tmp_path):
    target = tmp_path / "f"
    target.write_bytes(b"ok \xff\r\n")
    with pytest.raises(UnicodeDecodeError):
        run(async_read(target))
    text = run(async_read(target, errors="surrogateescape"))
    assert text == "ok \udcff\n"


@pytest.fixture
def kinds(tmp_path):
    (tmp_path / "file").write_text("x")
    (tmp_path / "dir").mkdir()
    (tmp_path / "link-to-file").symlink_to(tmp_path / "file")
    (tmp_path / "link-to-dir").symlink_to(tmp_path / "dir")
    (tmp_path / "dangling").symlink_to(tmp_path / "gone")
    os.mkfifo(tmp_path / "fifo")
    return tmp_path


@pytest.mark.parametrize("name, is_file, is_dir", [
    ("file", True, False),
    ("dir", False, True),
    ("missing", False, False),
    ("link-to-file", True, False),
    ("link-to-dir", False, True),
    ("dangling", False, False),
    ("fifo", False, False),
    ("file/below", False, False),
])
def test_is_file_and_is_dir(kinds, name, is_file, is_dir):
    path = kinds / name
    assert run(async_is_file(path)) is is_file
    assert run(async_is_dir(str(path))) is is_dir


@pytest.mark.parametrize("call", [
    async_is_file, async_is_dir, async_read, async_touch,
    lambda p: async_append(p, "x"),
])
def test_overlong_name_component_is_raised(tmp_path, call):
    with pytest.raises(OSError) as raised:
        run(call(tmp_path / ("n" * 300)))
    assert raised.value.errno == errno.ENAMETOOLONG


def outcome_as_nobody(path, *calls) -> list[str]:
    """Each call's result or error class name, run by uid 65534 in a child."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # child
        code = 0
        try:
            os.close(read_end)
            os.setgid(65534)
            os.setuid(65534)
            results = []
            for call in calls:
                try:
                    results.append(repr(run(call(path))))
                except BaseException as exc:  # noqa: BLE001 - reported to the parent
                    results.append(type(exc).__name__)
            os.write(write_end, "\n".join(results).encode())
        except BaseException:
            code = 1
        finally:
            os._exit(code)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as stream:
        data = stream.read().decode()
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    return data.splitlines()


def test_lookup_without_search_permission_is_raised(needs_root):
    outer = tempfile.mkdtemp(prefix="velto-aio-")
    try:
        os.chmod(outer, 0o755)
        locked = os.path.join(outer, "locked")
        os.mkdir(locked, 0o700)
        inner = os.path.join(locked, "file")
        open(inner, "w").close()
        assert outcome_as_nobody(inner, async_is_file, async_is_dir, async_read) == [
            "PermissionError"] * 3
        assert outcome_as_nobody(os.path.join(outer, "absent"), async_is_file) == ["False"]
    finally:
        os.remove(inner)
        os.rmdir(locked)
        os.rmdir(outer)


@pytest.mark.parametrize("args", [(), ("a",), ("a", 2, None, "d")])
def test_run_in_executor_passes_arguments_in_order(args):
    assert run(run_in_executor(lambda *got: got, *args)) == args


def test_run_in_executor_raises_the_same_error_object():
    failure = ValueError("bad")

    def fail():
        raise failure

    with pytest.raises(ValueError) as raised:
        run(run_in_executor(fail))
    assert raised.value is failure


def test_run_in_executor_runs_off_the_loop_thread():
    released = threading.Event()

    def blocking():
        # Set only by a coroutine: if this ran on the loop thread it would
        # never be released.
        return released.wait(timeout=120), threading.get_ident()

    async def release_later():
        await asyncio.sleep(0.01)
        released.set()

    async def main():
        results = await asyncio.gather(run_in_executor(blocking), release_later())
        return results[0], threading.get_ident()

    (was_released, worker), loop_thread = run(main())
    assert was_released
    assert worker != loop_thread


@pytest.mark.parametrize("call, blocking", [
    (async_read, "read_text"),
    (async_is_file, "is_file"),
    (async_is_dir, "is_dir"),
    (async_touch, "touch"),
    (lambda p: async_append(p, "x"), "open"),
])
def test_file_functions_block_off_the_loop_thread(tmp_path, monkeypatch, call, blocking):
    threads = []

    def recorded(original):
        def call_on_this_thread(*args, **kwargs):
            threads.append(threading.get_ident())
            return original(*args, **kwargs)
        return call_on_this_thread

    if blocking == "open":
        monkeypatch.setattr(aio_files, "open", recorded(open), raising=False)
    else:
        monkeypatch.setattr(Path, blocking, recorded(getattr(Path, blocking)))
    target = tmp_path / "f"
    target.write_text("x")

    async def main():
        await call(target)
        return threading.get_ident()

    loop_thread = run(main())
    assert threads and loop_thread not in threads
