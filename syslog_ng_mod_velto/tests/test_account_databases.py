"""Account names looked up once while their database file stays the same."""
import os

import pytest

from syslog_ng_mod_velto.parsers import account_databases


@pytest.fixture
def databases(tmp_path, monkeypatch):
    """Fixture files in place of /etc/passwd and /etc/group, and lookups
    that read them and count their calls."""
    files = {"passwd": tmp_path / "passwd", "group": tmp_path / "group"}
    for path in files.values():
        path.write_text("0:root\n")
    calls = []

    def reader(name):
        def lookup(argument):
            calls.append((name, argument))
            entries = dict(line.split(":") for line in files[name].read_text().splitlines())
            found = {"passwd": entries.get, "group": entries.get}[name](str(argument))
            if found is None:
                raise KeyError(argument)
            return found
        return lookup

    monkeypatch.setattr(account_databases, "PASSWD", str(files["passwd"]))
    monkeypatch.setattr(account_databases, "GROUP", str(files["group"]))
    monkeypatch.setattr(account_databases, "_user_name", reader("passwd"))
    monkeypatch.setattr(account_databases, "_group_name", reader("group"))
    monkeypatch.setattr(account_databases, "_answers", {})
    return files, calls


@pytest.mark.parametrize("database, lookup", [("passwd", account_databases.user_name),
                                              ("group", account_databases.group_name)])
def test_a_changed_file_is_read_again(databases, database, lookup):
    files, calls = databases
    assert lookup(0) == "root" and lookup(0) == "root"
    assert calls == [(database, 0)]
    # Rewritten in place, same size, within the same clock tick.
    stat = os.stat(files[database])
    files[database].write_text("0:toor\n")
    os.utime(files[database], ns=(stat.st_atime_ns, stat.st_mtime_ns))
    assert lookup(0) == "toor"
    # Replaced by a new file, as the account tools do.
    replacement = files[database].with_suffix(".new")
    replacement.write_text("0:root\n")
    replacement.rename(files[database])
    assert lookup(0) == "root"
    assert len(calls) == 3


def test_an_unknown_account_is_looked_up_each_time(databases):
    files, calls = databases
    for _ in range(2):
        with pytest.raises(KeyError):
            account_databases.user_name(5)
    assert calls == [("passwd", 5), ("passwd", 5)]


def test_without_the_file_each_lookup_is_made(databases, tmp_path, monkeypatch):
    files, calls = databases
    monkeypatch.setattr(account_databases, "PASSWD", str(tmp_path / "none"))
    assert account_databases.user_name(0) == account_databases.user_name(0) == "root"
    assert len(calls) == 2
