"""The developers' notes beside the users' READMEs: the root DEVELOPERS.md
lists every component's notes, none is installed with its package, and every
file of the checkout that a README or the notes name (a test, a benchmark, a
harness program, a header) is there, so that what moved out of a README
stays true. Runs on the checkout alone."""
from __future__ import annotations

import re
import subprocess
from pathlib import Path

import pytest

from tests.harness import REPO_ROOT

# A name in backquotes, up to the first blank (a command's options follow it).
QUOTED = re.compile(r"`([^`\s]+)[^`]*`")
# Folders that a build makes: their files are no file of the checkout.
BUILT = ("build/", "build-release/", "build-demo/", "build-bench/")


def tracked() -> list[str]:
    out = subprocess.run(["git", "-C", str(REPO_ROOT), "ls-files"], check=True,
                         capture_output=True, text=True).stdout
    return out.splitlines()


def documents() -> list[Path]:
    names = [p for p in tracked() if Path(p).name in ("README.md", "DEVELOPERS.md")]
    return [REPO_ROOT / p for p in names]


def checkout_names(text: str) -> set[str]:
    """Names that read as a file or folder of the checkout: relative, with a
    folder, and without a placeholder or a pattern."""
    names = set()
    for name in QUOTED.findall(text):
        name = name.rstrip(".,;:)")
        if "/" not in name or name.startswith(("/", "$", "-", "~", "http")) or name.startswith(BUILT):
            continue
        if re.search(r"[<>*{}=\"'()\[\]@|%:]", name) or name.count(".") > 3:
            continue
        names.add(name)
    return names


def found(name: str, folder: str, files: list[str]) -> bool:
    """A tracked file or folder named so, from the document's folder, the
    root, or an include folder (a header named as it is included)."""
    name = name.rstrip("/")
    for base in (f"{folder}/" if folder else "", ""):
        whole = base + name
        if any(f == whole or f.startswith(whole + "/") for f in files):
            return True
    return any(f.endswith("/" + name) or f"/{name}/" in f"/{f}" for f in files)


def folders_in(folder: str, files: list[str]) -> set[str]:
    """The tracked folders directly under folder ("" for the root)."""
    prefix = f"{folder}/" if folder else ""
    return {f[len(prefix):].split("/", 1)[0] for f in files
            if f.startswith(prefix) and "/" in f[len(prefix):]}


@pytest.mark.parametrize("document", documents(), ids=lambda p: str(p.relative_to(REPO_ROOT)))
def test_every_file_a_document_names_is_in_the_checkout(document):
    files = tracked()
    folder = "" if document.parent == REPO_ROOT else str(document.parent.relative_to(REPO_ROOT))
    names = checkout_names(document.read_text())
    if document.name == "README.md":
        # A README also names installed files by their folder there
        # (`pkgconfig/...`, `contrib/...`): only names that begin with a
        # folder of the checkout are the checkout's.
        roots = folders_in("", files) | folders_in(folder, files)
        names = {n for n in names if n.split("/", 1)[0] in roots}
    missing = sorted(n for n in names if not found(n, folder, files))
    assert missing == []


def test_the_root_notes_list_every_component_s_notes():
    root = (REPO_ROOT / "DEVELOPERS.md").read_text()
    listed = set(re.findall(r"`([\w-]+/DEVELOPERS\.md)`", root))
    present = {p for p in tracked() if p.endswith("/DEVELOPERS.md")}
    assert listed == present


def test_the_notes_hold_what_the_harness_checks_there():
    """The label example that tests/harness/check_ns_tests.py looks for."""
    from tests.harness import check_ns_tests
    assert check_ns_tests.NS_LABEL_EXAMPLE in (REPO_ROOT / "DEVELOPERS.md").read_text()


def test_no_notes_go_with_a_python_package(tmp_path):
    """make install-python lays each package without its notes."""
    done = subprocess.run(["make", "-C", str(REPO_ROOT), "--no-print-directory", "install-python",
                           f"DESTDIR={tmp_path}"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert [p for p in tmp_path.rglob("*.md") if "/share/doc/" not in str(p)] == []
    assert sorted(p.name for p in tmp_path.rglob("*.md")) == ["README.md", "README.md"]
