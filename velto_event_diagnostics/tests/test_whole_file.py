"""A file written or appended to whole, beside another writer of the same
file; the mode of what it writes, whatever the umask."""
from __future__ import annotations

import errno
import os
import stat

import pytest

from velto_event_diagnostics.utils import whole_file
from velto_event_diagnostics.utils.whole_file import (append_whole, made_with_mode, write_if_unchanged,
                                                      write_whole)


def other_writer_while_staging(monkeypatch, target, times: int) -> None:
    """Another writer appends to `target` in place each time the new file
    has just been staged beside it, `times` times."""
    staged_beside = whole_file.staged_beside
    left = [times]

    def staged_then_written(*args, **kwargs):
        staged = staged_beside(*args, **kwargs)
        if left[0]:
            left[0] -= 1
            with open(target, "ab") as stream:
                stream.write(b"# other writer\n")
        return staged

    monkeypatch.setattr(whole_file, "staged_beside", staged_then_written)


def test_what_another_writer_wrote_meanwhile_stays(tmp_path, monkeypatch):
    target = tmp_path / "velto-syslog.rules"
    target.write_bytes(b"-w /a\n")
    other_writer_while_staging(monkeypatch, target, 1)
    append_whole(target, lambda current: b"-w /b\n", prefix=".rules.", suffix=".new",
                 limit=1 << 20)
    assert target.read_bytes() == b"-w /a\n# other writer\n-w /b\n"
    assert [path.name for path in tmp_path.iterdir()] == [target.name]


def test_a_file_written_again_and_again_is_left_to_its_writer(tmp_path, monkeypatch):
    target = tmp_path / "velto-syslog.rules"
    target.write_bytes(b"-w /a\n")
    other_writer_while_staging(monkeypatch, target, 10)
    with pytest.raises(OSError) as raised:
        append_whole(target, lambda current: b"-w /b\n", prefix=".rules.", suffix=".new",
                 limit=1 << 20)
    assert raised.value.errno == errno.EAGAIN and raised.value.filename == str(target)
    assert b"-w /b" not in target.read_bytes()
    assert [path.name for path in tmp_path.iterdir()] == [target.name]


@pytest.fixture(params=[0o077, 0o027, 0o000], ids=lambda umask: f"umask-{umask:03o}")
def umask(request):
    old = os.umask(request.param)
    yield request.param
    os.umask(old)


@pytest.mark.parametrize("make", [
    pytest.param(lambda target: made_with_mode(target, 0o640), id="made-empty"),
    pytest.param(lambda target: append_whole(target, lambda current: b"-w /b\n", prefix=".r.",
                                             suffix=".new", mode=0o640, limit=1 << 20),
                 id="appended-to-a-missing-file"),
    pytest.param(lambda target: write_if_unchanged(target, b"x\n", expected=None, prefix=".r.",
                                                   suffix=".new", mode=0o640, limit=1 << 20),
                 id="written-where-none-was"),
    pytest.param(lambda target: (target.write_bytes(b""), write_if_unchanged(
        target, b"x\n", expected=None, prefix=".r.", suffix=".new", mode=0o640,
        limit=1 << 20, missing_is_empty=True)), id="written-over-an-empty-file-made-to-ask"),
])
def test_a_file_made_gets_its_mode_whatever_the_umask(tmp_path, umask, make):
    target = tmp_path / "made"
    make(target)
    assert os.stat(target).st_mode & 0o7777 == 0o640


@pytest.mark.parametrize("before, asked, after", [
    (None, 0o640, 0o640),
    (0o644, 0o640, 0o644),
    (0o604, 0o640, 0o604),
    (0o600, 0o644, 0o600),
    (0o666, 0o600, 0o644),
    (0o6755, 0o644, 0o644),
], ids=["new", "readers-kept", "others-only-kept", "narrower-kept", "no-write-for-others", "no-set-id"])
@pytest.mark.parametrize("write", ["append", "whole"])
def test_a_file_replaced_keeps_its_readers_and_no_write_or_set_id_bit_of_others(tmp_path, write, before,
                                                                                 asked, after):
    target = tmp_path / "velto-syslog.rules"
    if before is not None:
        target.write_bytes(b"-w /a\n")
        os.chmod(target, before)
    saved = os.umask(0o077)
    try:
        if write == "append":
            append_whole(target, lambda current: b"-w /b\n", prefix=".rules.", suffix=".new", mode=asked, limit=1 << 20)
        else:
            write_whole(target, b"-w /b\n", mode=asked)
    finally:
        os.umask(saved)
    assert stat.S_IMODE(target.stat().st_mode) == after
