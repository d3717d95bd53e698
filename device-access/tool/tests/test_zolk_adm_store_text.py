"""What a change leaves of the devices file's own text: a large file is read
and written in pieces, so a change keeps the hand-written comments of the
pieces it does not touch. Only syntax decides how the file is read: the
marks of a block comment or an inclusion inside a description, an
expression or a comment are text, and a change costs and keeps what it
would with plain text there."""
import json

import pytest

from zolk_adm_harness import DEVICES_CFG, zolk_bed  # noqa: F401 (fixture)

RULES = 300
# Hand-written comments, none in the last piece (the pieces hold 64 rules
# each: an added rule rewrites the last one) nor in the first (the rule
# modified below is there).
COMMENTED = (70, 100, 150, 190, 200, 240)
MARKS = ["/*", "@include"]
ALL_DISKS = "all disks"


def store(description: str = "", expression: str = "serial==S0010", comment: str = "") -> str:
    """RULES rules pad0.., pad10 with the description and expression given, an
    owner's comment before each rule of COMMENTED, and a comment of its own
    before pad20 (empty: none)."""
    lines = []
    for n in range(RULES):
        if n in COMMENTED:
            lines.append(f"# owner: team {n}\n")
        if n == 20 and comment:
            lines.append(comment + "\n")
        text, desc = (expression, description) if n == 10 else (f"serial==S{n:04}", "")
        lines.append(f'pad{n} : {{ type = "allow"; enabled = true; description = {json.dumps(desc)}; '
                     f'expressions = ( {json.dumps(text)} ); }};\n')
    return "".join(lines)


def comments_kept(zolk_bed) -> int:
    return zolk_bed.text(DEVICES_CFG).count("# owner: team ")


def listed(zolk_bed) -> list[tuple[str, str, list[str]]]:
    result = zolk_bed.run("-J", "rules")
    assert result.status == 0, result
    return [(r["name"], r["description"], r["expressions"]) for r in json.loads(result.stdout)]


def changed_through_zolk_adm(zolk_bed, text: str, description: str | None) -> int:
    """The store written, pad10's description set by `rules modify` (when
    given), then a rule added: the comments left, once every rule was found
    to read back as changed."""
    zolk_bed.write_devices(text)
    before = listed(zolk_bed)
    if description is not None:
        assert zolk_bed.run("rules", "modify", "pad10", f"desc={description}") == ("pad10\n", "", 0)
        [pad10] = [r for r in before if r[0] == "pad10"]
        before = [r for r in before if r[0] != "pad10"] + [("pad10", description, pad10[2])]
    assert zolk_bed.run("rules", "add", "added", "allow,serial=ADDED") == ("added\n", "", 0)
    assert listed(zolk_bed) == before + [("added", "", ["serial==ADDED"])]
    return comments_kept(zolk_bed)


@pytest.mark.parametrize("mark", MARKS)
def test_a_description_holding_a_mark_keeps_every_comment_a_plain_one_keeps(zolk_bed, mark):
    plain = changed_through_zolk_adm(zolk_bed, store(), ALL_DISKS)
    assert plain == len(COMMENTED)
    assert changed_through_zolk_adm(zolk_bed, store(), f"every node under /dev/{mark} x") == plain


@pytest.mark.parametrize("mark", MARKS)
@pytest.mark.parametrize("place", ["description", "expression", "line comment", "comment after a rule"])
def test_a_mark_inside_a_value_or_a_comment_is_text(zolk_bed, mark, place):
    text = {
        "description": lambda: store(description=f'a {mark} "quoted" {mark}\nb'),
        "expression": lambda: store(expression=f'ATTRS{{product}}=="{mark} x"'),
        "line comment": lambda: store(comment=f"# see {mark} and // {mark}"),
        "comment after a rule": lambda: store(comment=f'pad_c : {{ expressions = ( "serial==C" ); }}; // {mark} "'),
    }[place]()
    assert changed_through_zolk_adm(zolk_bed, text, None) == len(COMMENTED)


def test_a_block_comment_of_the_file_itself_is_read_whole(zolk_bed):
    """The same marks as syntax: the file is read and written whole, its
    comments with it (what the configuration library writes)."""
    assert changed_through_zolk_adm(zolk_bed, store(comment="/* kept out: pad9999 : { }; */"), None) == 0
