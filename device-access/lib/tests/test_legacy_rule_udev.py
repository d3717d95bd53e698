"""The rule file of one legacy device, written through the plain entry
point, is read by the real udev: the owner and group it names reach udev's
OWNER, GROUP and RUN as written, though udev substitutes "$" there."""
import os
import subprocess
from pathlib import Path

from tests.harness.udev import udev_test

WRITER = os.environ["ZOLK_LEGACY_RULE_WRITER"]
RULE_FILE = "/etc/udev/rules.d/99velto-zolk-00-local-lg.rules"
OWNER, GROUP = "host$", "grp$"
# A character device (OWNER and GROUP apply) and a block device with a file
# system (the RUN line applies), both matched by the device's expression.
DEVICES = {
    "/devices/virtual/misc/lg": "E: SUBSYSTEM=misc\nE: MAJOR=10\nE: MINOR=99\nA: dev=10:99\n",
    "/devices/virtual/block/lgb": "E: SUBSYSTEM=block\nE: MAJOR=7\nE: MINOR=99\nE: ID_FS_TYPE=ext4\nA: dev=7:99\n",
}


def accounts(folder: Path) -> dict[str, Path]:
    """The machine's accounts with the two names added, for udev to resolve."""
    files = {}
    for fixed, line in (("/etc/passwd", f"{OWNER}:x:62000:62000::/nonexistent:/usr/sbin/nologin\n"),
                        ("/etc/group", f"{GROUP}:x:62001:\n")):
        copy = folder / Path(fixed).name
        copy.write_text(Path(fixed).read_text() + line)
        files[fixed] = copy
    return files


def test_owner_and_group_reach_udev_as_written(tmp_path, needs_root):
    done = subprocess.run([WRITER, "local", "q", "DEVNAME=lg", 'DEVEXPR=ENV{ID_SERIAL_SHORT}=="L1"',
                           f"OWNER={OWNER}", f"GROUP={GROUP}", "MODE=0640", "MACLEVEL=2", "MACCAT=5",
                           "AUDITSUCC=16"], capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (0, "")
    bed = tmp_path / "legacy.umockdev"
    bed.write_text("\n".join(f"P: {path}\nN: {path.rsplit('/', 1)[1]}\nE: DEVNAME=/dev/{path.rsplit('/', 1)[1]}\n"
                             f"E: ID_SERIAL_SHORT=L1\n{properties}" for path, properties in DEVICES.items()))
    char, block = udev_test(tmp_path, bed, {RULE_FILE: Path(RULE_FILE).read_bytes()},
                            *("/sys" + path for path in DEVICES), files=accounts(tmp_path))
    assert (char.complaints(), block.complaints()) == ([], [])
    assert f"OWNER {OWNER}(62000)" in char.log and f"GROUP {GROUP}(62001)" in char.log, char.log
    assert [char.properties.get(key) for key in ("KMRL", "AUDIT", "ZOLK_PROCESSED")] == [
        "2:0:0x5:0x0!", "o:0x10:0x0", "1"]
    [fs_rule] = block.programs
    assert f"user={OWNER}\\\\ngroup={GROUP}\\\\nmode=640\\\\n" in fs_rule, fs_rule
