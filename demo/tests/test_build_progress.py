"""The demo's build progress: the whole output in the log, the percentage on
one line rewritten on a terminal, a line per tenth elsewhere."""
import io
import subprocess

from tests.harness import REPO_ROOT, SYSTEM_PYTHON

from demo.build_progress import follow

BUILD_OUTPUT = (
    b"-- Configuring done\n"
    b"[  1%] Building C object platform/libkmr/CMakeFiles/kmr.dir/src/kmr.c.o\n"
    b"[  4%] Building CXX object events/CMakeFiles/veltoevents_core.dir/src/veltoevents/registry.cpp.o\n"
    b"[  4%] Building CXX object events/CMakeFiles/veltoevents_core.dir/src/veltoevents/sending.cpp.o\n"
    b"warning: \xff not UTF-8\n"
    b"[ 12%] Building CXX object database-extension/module/CMakeFiles/q.dir/__/src/a.cpp.o\n"
    b"[ 13%] Linking CXX shared library libveltoevents.so\n"
    b"[ 57%] Built target zolk\n"
    b"[100%] Built target zolk-adm\n"
    b"-- Install configuration: \"RelWithDebInfo\"\n"
    b"-- Installing: /s/usr/bin/zolk-adm\n"
    b"-- Installing: /s/usr/lib/libZOLK++.so.1\n"
)


def shown(on_terminal: bool) -> tuple[str, bytes]:
    log, out = io.BytesIO(), io.StringIO()
    follow(io.BytesIO(BUILD_OUTPUT), log, out, on_terminal)
    return out.getvalue(), log.getvalue()


def test_elsewhere_a_line_per_tenth_and_the_install_once():
    out, log = shown(on_terminal=False)
    assert log == BUILD_OUTPUT
    assert out.splitlines() == ["demo: build 12%", "demo: build 57%", "demo: build 100%",
                                "demo: build done, installing into the stage"]


def test_on_a_terminal_one_line_rewritten_with_the_component():
    out, log = shown(on_terminal=True)
    assert log == BUILD_OUTPUT
    first, install, end = out.split("\n")
    steps = [s.rstrip() for s in first.split("\r")[1:]]
    assert steps == ["demo: build   1% (platform)", "demo: build   4% (events)",
                     "demo: build  12% (database-extension)", "demo: build  13% (database-extension)",
                     "demo: build  57% (database-extension)", "demo: build 100% (database-extension)"]
    assert (install, end) == ("demo: build done, installing into the stage", "")


def test_the_program_keeps_the_build_output_whole(tmp_path):
    log = tmp_path / "install.log"
    done = subprocess.run([SYSTEM_PYTHON, str(REPO_ROOT / "demo/build_progress.py"), str(log)],
                          input=BUILD_OUTPUT, capture_output=True)
    assert (done.returncode, done.stderr) == (0, b"")
    assert log.read_bytes() == BUILD_OUTPUT
    assert done.stdout.decode().splitlines()[-1] == "demo: build done, installing into the stage"
