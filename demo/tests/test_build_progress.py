"""The demo's build progress: the whole output in the log, the percentage on
one line rewritten on a terminal, a line per tenth elsewhere; and `make
demo-install` on a real terminal (a pseudo-terminal), which make tells its
sub-makes about and the build tool colours its output for."""
import io
import os
import pty
import select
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


# The same output in the build tool's colours.
COLOURED = (BUILD_OUTPUT.replace(b"] Building", b"] \x1b[32mBuilding").replace(b".o\n", b".o\x1b[0m\n")
            .replace(b"] Built target", b"] \x1b[32m\x1b[1mBuilt target"))


def shown(on_terminal: bool, output: bytes = BUILD_OUTPUT) -> tuple[str, bytes]:
    log, out = io.BytesIO(), io.StringIO()
    follow(io.BytesIO(output), log, out, on_terminal)
    return out.getvalue(), log.getvalue()


def test_coloured_lines_read_as_plain_ones():
    assert COLOURED.count(b"\x1b[") == 12
    for on_terminal in (True, False):
        out, log = shown(on_terminal, COLOURED)
        assert (out, log) == (shown(on_terminal)[0], COLOURED)


def test_elsewhere_a_line_per_tenth_and_the_install_once():
    out, log = shown(on_terminal=False)
    assert log == BUILD_OUTPUT
    assert out.splitlines() == ["demo: build 12%", "demo: build done (5 files built), installing into the stage"]


def test_on_a_terminal_one_line_rewritten_with_the_component():
    out, log = shown(on_terminal=True)
    assert log == BUILD_OUTPUT
    first, install, end = out.split("\n")
    steps = [s.rstrip() for s in first.split("\r")[1:]]
    assert steps == ["demo: build   1% (platform)", "demo: build   4% (events)",
                     "demo: build  12% (database-extension)", "demo: build  13% (database-extension)"]
    assert (install, end) == ("demo: build done (5 files built), installing into the stage", "")


def test_the_program_keeps_the_build_output_whole(tmp_path):
    log = tmp_path / "install.log"
    done = subprocess.run([SYSTEM_PYTHON, str(REPO_ROOT / "demo/build_progress.py"), str(log)],
                          input=BUILD_OUTPUT, capture_output=True)
    assert (done.returncode, done.stderr) == (0, b"")
    assert log.read_bytes() == BUILD_OUTPUT
    assert done.stdout.decode().splitlines()[-1] == "demo: build done (5 files built), installing into the stage"


def small_build(folder) -> str:
    """A configured CMake project of two components; the command that builds it."""
    source = folder / "source"
    (source / "alpha").mkdir(parents=True)
    (source / "beta").mkdir()
    (source / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.25)\nproject(small C)\nadd_subdirectory(alpha)\nadd_subdirectory(beta)\n")
    for name in ("alpha", "beta"):
        (source / name / "CMakeLists.txt").write_text(f"add_library({name} STATIC {name}.c)\ninstall(TARGETS {name})\n")
        (source / name / f"{name}.c").write_text(f"int {name}(void) {{ return 1; }}\n")
    subprocess.run(["cmake", "-G", "Unix Makefiles", "-S", source, "-B", folder / "build"],
                   check=True, capture_output=True)
    return f"cmake --build {folder / 'build'}"


def on_a_terminal(argv: list[str]) -> tuple[int, bytes]:
    """Runs argv with a pseudo-terminal as its terminal: (status, what it showed)."""
    main, terminal = pty.openpty()
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL",
                                                             "MAKE_TERMOUT", "MAKE_TERMERR")}
    process = subprocess.Popen(argv, stdin=terminal, stdout=terminal, stderr=terminal, env=dict(env, TERM="xterm"),
                               start_new_session=True)
    os.close(terminal)
    shown = b""
    while True:
        ready, _, _ = select.select([main], [], [], 120)
        if not ready:
            process.kill()
            break
        try:
            chunk = os.read(main, 4096)
        except OSError:  # the terminal's last writer is gone
            break
        if not chunk:
            break
        shown += chunk
    os.close(main)
    return process.wait(timeout=60), shown


def test_make_demo_install_on_a_terminal_names_each_component(tmp_path):
    build = small_build(tmp_path)
    status, shown = on_a_terminal(["make", "-C", str(REPO_ROOT), "--no-print-directory", "demo-install",
                                   f"DEMO_DIR={tmp_path / 'demo'}", f"DEMO_BUILD={build}"])
    assert status == 0, shown
    steps = [s.strip() for s in shown.decode().split("\r") if s.strip().startswith("demo: build ")]
    named = [s.split(" (")[1] for s in steps if " (" in s]
    assert sorted(set(named)) == ["alpha)", "beta)"] and named[-1] == steps[-1].split(" (")[1], shown
    log = (tmp_path / "demo/install.log").read_bytes()
    assert b"Building C object alpha/" in log and b"\x1b" not in log


def test_the_build_log_has_no_directory_lines_of_the_build_tools_makes(tmp_path):
    # A make started by hand in the checkout, not by a make: the build
    # tool's makes run two and three levels below it.
    build = small_build(tmp_path)
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    done = subprocess.run(["make", "demo-install", f"DEMO_DIR={tmp_path / 'demo'}", f"DEMO_BUILD={build}"],
                          cwd=REPO_ROOT, env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    log = (tmp_path / "demo/install.log").read_text()
    assert "Building C object alpha/" in log
    assert [line for line in (log + done.stdout).splitlines() if "directory '" in line] == []


# What a build tool says when every target is up to date.
UP_TO_DATE_OUTPUT = (
    b"-- Configuring done\n"
    b"[ 13%] Built target kmr\n"
    b"[ 57%] \x1b[32m\x1b[1mBuilt target zolk\x1b[0m\n"
    b"[100%] Built target zolk-adm\n"
    b"-- Install configuration: \"RelWithDebInfo\"\n"
    b"-- Up-to-date: /s/usr/bin/zolk-adm\n"
)


def test_an_up_to_date_build_counts_nothing_and_says_so():
    for on_terminal in (True, False):
        out, log = shown(on_terminal, UP_TO_DATE_OUTPUT)
        assert log == UP_TO_DATE_OUTPUT
        assert out == "demo: the build is up to date, installing into the stage\n"


def test_a_second_make_demo_install_says_the_build_is_up_to_date(tmp_path):
    build = small_build(tmp_path)
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    argv = ["make", "demo-install", f"DEMO_DIR={tmp_path / 'demo'}", f"RELEASE_DIR={tmp_path / 'build'}",
            f"DEMO_BUILD=sh -c '{build} && cmake --install {tmp_path / 'build'} --prefix {tmp_path / 'demo/stage'}'"]
    runs = [subprocess.run(argv, cwd=REPO_ROOT, env=env, capture_output=True, text=True, timeout=300)
            for _ in range(2)]
    for done in runs:
        assert done.returncode == 0, done.stdout + done.stderr
        assert "20 minutes" not in done.stdout, done.stdout
    first, second = (done.stdout.splitlines() for done in runs)
    assert first[-1] == "demo: build done (4 files built), installing into the stage", first
    assert second[1:] == ["demo: the build is up to date, installing into the stage"], second
    assert second[0].startswith(f"demo: bringing the optimised tree in {tmp_path / 'build'} up to date"), second
    # A tree never built: the first build's time is told.
    fresh = subprocess.run(["make", "demo-install", f"DEMO_DIR={tmp_path / 'demo'}", f"RELEASE_DIR={tmp_path / 'none'}",
                            "DEMO_BUILD=true"], cwd=REPO_ROOT, env=env, capture_output=True, text=True, timeout=300)
    assert "a first build needs about 20 minutes of processor time" in fresh.stdout, fresh.stdout
