"""pytest fixtures of the shared harness, loaded by the root conftest.py."""
import pytest

from tests.harness import RecordingStubs, is_root


@pytest.fixture
def recording_stubs(tmp_path, monkeypatch):
    """Recording stand-ins for the external programs, first on PATH."""
    return RecordingStubs(tmp_path, monkeypatch)


@pytest.fixture
def needs_root():
    if not is_root():
        pytest.skip("needs root (mount namespace)")
