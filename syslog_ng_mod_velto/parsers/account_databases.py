"""Names and ids of the password and group databases, each looked up once
for as long as the database file it comes from stays the same.

An audit record of an account operation (useradd, groupmod, ...) reports a
change that the tool made in these files: an answer kept from before the
file changed is looked up again; one kept while it has not changed is what
a new lookup would give.
"""
import grp
import os
import pwd
from typing import Any, Callable, Dict, Tuple

PASSWD = "/etc/passwd"
GROUP = "/etc/group"
# Answers kept at most; past it they are all dropped and looked up anew.
KEPT_ANSWERS = 1024

_answers: Dict[Tuple[Callable[[Any], Any], Any], Tuple[tuple, Any]] = {}


def _file_state(path: str) -> tuple:
    """What changes whenever the file is written (replaced or in place)."""
    found = os.stat(path)
    return found.st_ino, found.st_size, found.st_mtime_ns, found.st_ctime_ns


def _kept(path: str, lookup: Callable[[Any], Any], argument: Any) -> Any:
    """`lookup(argument)`, kept while `path` stays the same; what it raises
    (no such account) is never kept, nor an answer while the file cannot
    be seen (the databases may have other sources)."""
    try:
        state = _file_state(path)
    except OSError:
        return lookup(argument)
    key = (lookup, argument)
    kept = _answers.get(key)
    if kept is not None and kept[0] == state:
        return kept[1]
    answer = lookup(argument)
    if len(_answers) >= KEPT_ANSWERS:
        _answers.clear()
    _answers[key] = (state, answer)
    return answer


def _user_name(uid: int) -> str:
    return pwd.getpwuid(uid).pw_name


def _group_name(gid: int) -> str:
    return grp.getgrgid(gid).gr_name


def _group_id(name: str) -> int:
    return grp.getgrnam(name).gr_gid


def user_name(uid: int) -> str:
    return _kept(PASSWD, _user_name, uid)


def group_name(gid: int) -> str:
    return _kept(GROUP, _group_name, gid)


def group_id(name: str) -> int:
    return _kept(GROUP, _group_id, name)
