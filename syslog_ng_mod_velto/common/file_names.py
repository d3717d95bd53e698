"""Names of files made beside another file."""
import os

NAME_MAX = 255


def name_tag(name: bytes) -> str:
    """FNV-1a of the name as 8 hex digits: the same in every process, and the
    same as the native components' tag."""
    value = 2166136261
    for byte in name:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return f"{value:08x}"


def path_beside(path: str, suffix: str) -> str:
    """`path` + `suffix` while that name fits NAME_MAX; past it, "<start of
    the name>-<tag of the whole name><suffix>", NAME_MAX bytes long: the tag
    keeps apart files whose names share that start."""
    whole = os.fsencode(path)
    name = os.path.basename(whole)
    ending = os.fsencode(suffix)
    if len(name) + len(ending) <= NAME_MAX:
        return path + suffix
    tag = b"-" + name_tag(name).encode() + ending
    # The folder as written, then the shortened name in place of the file's.
    return os.fsdecode(whole[:len(whole) - len(name)] + name[:NAME_MAX - len(tag)] + tag)
