import os
import subprocess
from pathlib import Path

import pytest

from tests.harness import NSRUN, REPO_ROOT, SYSTEM_PYTHON, nsrun_argv

pytestmark = pytest.mark.usefixtures("needs_root")


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=60, **kw)


def test_missing_mount_points_are_created_only_inside(tmp_path):
    (tmp_path / "devices.cfg").write_text("fixture\n")
    script = (
        "set -e; echo x > /etc/torvik/new; echo y > /torvik/log/velto/events;"
        "cat /etc/torvik/ZOLK/devices.cfg; cat /etc/hostname >/dev/null"
    )
    r = run(nsrun_argv(["bash", "-c", script],
                       tmpfs=["/etc/torvik", "/torvik/log/velto"],
                       bind={tmp_path / "devices.cfg": "/etc/torvik/ZOLK/devices.cfg"}))
    assert r.returncode == 0, r.stderr
    assert r.stdout == "fixture\n"
    assert not Path("/etc/torvik").exists()
    assert not Path("/torvik").exists()


def test_existing_directory_is_hidden_and_restored(tmp_path):
    (tmp_path / "keep").write_text("host")
    r = run(nsrun_argv(["bash", "-c", f"ls -A {tmp_path}; touch {tmp_path}/inner"], tmpfs=[tmp_path]))
    assert r.returncode == 0, r.stderr
    assert r.stdout == ""
    assert sorted(os.listdir(tmp_path)) == ["keep"]


def test_hidden_paths_are_absent_inside_only(tmp_path):
    # A folder, a file beside a kept one, a path under an overlay already
    # given, and a path the host lacks (nothing to do).
    for name in ("gone/rules.d/a", "kept", "file", "overlaid/gone"):
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text("host\n")
    hidden = [tmp_path / "gone", tmp_path / "file", tmp_path / "overlaid/gone", tmp_path / "never"]
    script = f"cd {tmp_path}; ls -A . overlaid; mkdir gone"
    r = run(nsrun_argv(["bash", "-c", script], overlay=[tmp_path / "overlaid"], hide=hidden))
    assert r.returncode == 0, r.stderr
    assert r.stdout == ".:\nkept\noverlaid\n\noverlaid:\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["file", "gone", "kept", "overlaid"]
    assert (tmp_path / "gone/rules.d/a").read_text() == (tmp_path / "overlaid/gone").read_text() == "host\n"
    top = run(nsrun_argv(["true"], hide=["/etc"]))
    assert (top.returncode, top.stderr) == (125, "nsrun: cannot hide a top-level path: /etc\n")


@pytest.mark.parametrize("mounts, hidden", [
    # A host folder bound at the hidden path, or below it.
    (["--bind", "{host}:{t}/gone"], "{t}/gone"),
    (["--bind", "{host}:{t}/gone/deep"], "{t}/gone"),
    # The runner's own tmpfs there; a hide nested in one given before.
    (["--tmpfs", "{t}/gone"], "{t}/gone"),
    (["--hide", "{t}/gone/deep"], "{t}/gone"),
    (["--overlay", "{t}/gone"], "{t}/gone"),
])
def test_a_hidden_path_removes_nothing_through_its_mounts(tmp_path, mounts, hidden):
    host = tmp_path / "host"
    (host / "sub").mkdir(parents=True)
    (host / "sub/file").write_text("host\n")
    (tmp_path / "gone/deep").mkdir(parents=True)
    (tmp_path / "gone/deep/file").write_text("host\n")
    options = [m.format(host=host, t=tmp_path) for m in mounts] + ["--hide", hidden.format(t=tmp_path)]
    r = run([str(NSRUN), *options, "--", "ls", "-A", str(tmp_path)])
    assert (r.returncode, r.stderr, r.stdout) == (0, "", "host\n")
    assert (host / "sub/file").read_text() == (tmp_path / "gone/deep/file").read_text() == "host\n"


@pytest.mark.parametrize("name", ["a b", "a,b", "a:b", "a\\b"])
def test_paths_with_separators_are_overlaid_with_their_mounts(tmp_path, name):
    # The overlay of the folder keeps a mount below it, whatever its name.
    folder = tmp_path / name
    (folder / "gone").mkdir(parents=True)
    (folder / "bound").mkdir()
    (tmp_path / "src").mkdir()
    (tmp_path / "src/file").write_text("bound\n")
    r = run([str(NSRUN), "--bind", f"{tmp_path}/src:{folder}/bound", "--hide", f"{folder}/gone", "--",
             "bash", "-c", 'ls -A "$1"; cat "$1/bound/file"', "-", str(folder)])
    assert (r.returncode, r.stderr, r.stdout) == (0, "", "bound\nbound\n")
    assert (folder / "gone").is_dir()


@pytest.mark.parametrize("options", [["--overlay", "{link}"], ["--hide", "{link}/gone"]])
def test_a_folder_given_through_a_link_keeps_its_mounts(tmp_path, options):
    # As /lib is a link to usr/lib: the mounts below it are listed under
    # the folder the link leads to.
    (tmp_path / "real/gone").mkdir(parents=True)
    (tmp_path / "real/bound").mkdir()
    (tmp_path / "link").symlink_to("real")
    (tmp_path / "src").mkdir()
    (tmp_path / "src/file").write_text("bound\n")
    given = [o.format(link=tmp_path / "link") for o in options]
    r = run([str(NSRUN), "--bind", f"{tmp_path}/src:{tmp_path}/link/bound", *given, "--",
             "cat", f"{tmp_path}/link/bound/file"])
    assert (r.returncode, r.stderr, r.stdout) == (0, "", "bound\n")
    assert (tmp_path / "real/gone").is_dir()


def test_read_only_bind_and_private_dev(tmp_path):
    src = tmp_path / "ro"
    src.mkdir()
    script = (
        "import socket, os\n"
        "s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); s.bind('/dev/log')\n"
        "print(sorted(n for n in os.listdir('/dev') if n in {'null','zero','full','random','urandom','tty','fd'}))\n"
        "try:\n    open('/srv/fixture/x', 'w')\nexcept OSError as e:\n    print('ro', e.errno)\n"
        "main, pty = os.openpty()\nprint('pty', os.ttyname(pty).startswith('/dev/pts/'))\n"
    )
    r = run(nsrun_argv([SYSTEM_PYTHON, "-c", script], dev=True, ro_bind={src: "/srv/fixture"}))
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        "['fd', 'full', 'null', 'random', 'tty', 'urandom', 'zero']",
        "ro 30",
        "pty True",
    ]
    assert not Path("/dev/log").exists()


def test_exit_status_and_cwd_are_kept(tmp_path):
    r = run(nsrun_argv(["bash", "-c", "pwd; exit 7"], tmpfs=["/opt/velto-nsrun-test"]), cwd=tmp_path)
    assert r.returncode == 7
    assert r.stdout.strip() == str(tmp_path)


def test_bad_usage_is_reported():
    r = run(nsrun_argv(["true"], bind={"/nonexistent-src": "/etc/x"}))
    assert r.returncode == 125
    assert "no such file" in r.stderr


def test_overlay_writes_vanish(tmp_path):
    (tmp_path / "kept").write_text("host\n")
    script = f"cat {tmp_path}/kept; echo inner > {tmp_path}/kept; touch {tmp_path}/new; cat {tmp_path}/kept"
    r = run(nsrun_argv(["bash", "-c", script], overlay=[tmp_path]))
    assert r.returncode == 0, r.stderr
    assert r.stdout == "host\ninner\n"
    assert (tmp_path / "kept").read_text() == "host\n"
    assert sorted(os.listdir(tmp_path)) == ["kept"]


def test_pid_namespace_ends_what_is_left(tmp_path):
    marker = f"velto-nsrun-{tmp_path.name}"
    # The background sleep outlives the command; its name marks it on the host.
    script = f"exec -a {marker} sleep 300 & echo $$; ls /proc | grep -c '^[0-9]'"
    r = run(nsrun_argv(["bash", "-c", script], pid=True))
    assert r.returncode == 0, r.stderr
    pid_inside, processes = r.stdout.split()
    assert pid_inside != "1"  # the runner is PID 1, the command its child
    assert int(processes) <= 6  # not the host's
    host = subprocess.run(["pgrep", "-f", marker], capture_output=True, text=True)
    assert host.stdout == ""


def test_pid_namespace_passes_the_exit_status_and_sigterm(tmp_path):
    r = run(nsrun_argv(["bash", "-c", "exit 5"], pid=True))
    assert r.returncode == 5
    proc = subprocess.Popen(nsrun_argv(["bash", "-c", "trap 'echo term; exit 3' TERM; echo up; "
                                        "while :; do sleep 0.05; done"], pid=True),
                            stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline() == "up\n"
    proc.terminate()
    assert proc.wait(120) == 3
    assert proc.stdout.read() == "term\n"


# Mounts that cover a folder holding the checkout (a clone under /tmp and a
# tmpfs over /tmp, say); the checkout's parent stands for that folder
# wherever the checkout lies. (mounts, what shows beside the checkout: its
# siblings or nothing, what shows in its folder scripts)
@pytest.mark.parametrize("mounts, siblings, scripts", [
    (["--tmpfs", "{parent}"], False, True),
    (["--bind", "{empty}:{parent}"], False, True),
    (["--ro-bind", "{empty}:{parent}"], False, True),
    (["--hide", "{checkout}"], True, True),
    # Two covers, and a mount inside the checkout given after them (from the
    # checkout: the covers hide whatever else lay in its folder).
    (["--tmpfs", "{parent}", "--tmpfs", "{parent}", "--bind", "{checkout}/scripts:{checkout}/scripts"], False, True),
    # A cover, then mounts that need the runner's own scratch folder.
    (["--bind", "{empty}:{parent}", "--dev", "--overlay", "{parent}"], False, True),
])
def test_the_checkout_stays_in_sight_whatever_covers_it(tmp_path, mounts, siblings, scripts):
    checkout = REPO_ROOT.resolve()
    if checkout.parent == Path("/"):
        pytest.skip("a checkout at the top level: no folder above it to cover")
    (tmp_path / "empty").mkdir()
    options = [m.format(parent=checkout.parent, checkout=checkout, empty=tmp_path / "empty") for m in mounts]
    script = 'cd "$1" && test -x tests/harness/nsrun && ls -A scripts | head -n 1 && ls -A ..'
    before = os.listdir(checkout.parent)
    r = run([str(NSRUN), *options, "--", "bash", "-c", script, "-", str(checkout)])
    shown = r.stdout.splitlines()
    assert (r.returncode, r.stderr, shown[:scripts]) == (0, "", ["__init__.py"] * scripts)
    if siblings:
        # A folder such as /tmp changes meanwhile: what stood there before
        # and after the run shows.
        stable = set(before) & set(os.listdir(checkout.parent))
        assert stable <= set(shown[scripts:])
    else:
        assert shown[scripts:] == [checkout.name]
