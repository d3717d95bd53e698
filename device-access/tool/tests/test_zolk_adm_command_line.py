"""zolk-adm's command line: options, command words, errors, help, locale."""
import os
from pathlib import Path

import pytest

from zolk_adm_harness import DATA_DIR, LOCAL_RULES, USB_DEVICES, ZOLK_ADM, zolk_bed  # noqa: F401 (fixture)

HELP = (DATA_DIR / "help.txt").read_text().replace("%s", "zolk-adm", 1)


def error(text: str, program: str = ZOLK_ADM) -> str:
    return f"{program}: {text}\n"


@pytest.mark.parametrize(
    "args, stdout, stderr, status",
    [
        (["st"], "", error("invalid command: st"), 8),
        (["rules", "add", "dev", "allow"], "", error("invalid command: rules add dev allow"), 8),
        (["rules", "add"], "", error("invalid command: rules add"), 8),
        (["devices", "--force"], "", error("invalid argument: --force"), 8),
        (["rules", "add", "-f", "x", "allow"], "", error("invalid argument: --force"), 8),
        (["bogus", "-a"], "", error("invalid argument: --all"), 8),
        (["-e", "devices", "tree"], "", error("invalid argument: --empty-types"), 8),
        (["bogus", "-H", "word"], "", error("invalid command: bogus word"), 8),
        (["state", "--", "-a"], "", error("invalid command: state -a"), 8),
        # The options each command accepts: --force for rules delete and rules
        # convert, --all and --empty-types for devices, --all for devices tree
        # (the listings' own tests run those); every other command none.
        (["-f", "rules", "delete", "x"], "", error("rule not exists: x"), 8),
        (["rules", "delete", "-a", "x"], "", error("invalid argument: --all"), 8),
        (["-f", "rules", "convert"], "", "", 0),
        (["rules", "convert", "-e"], "", error("invalid argument: --empty-types"), 8),
        (["rules", "modify", "-f", "x", "desc=y"], "", error("invalid argument: --force"), 8),
        (["state", "-e"], "", error("invalid argument: --empty-types"), 8),
        (["commit", "-a"], "", error("invalid argument: --all"), 8),
        (["rules", "-f"], "", error("invalid argument: --force"), 8),
        (["-V"], "", error("too few arguments"), 8),
        ([], "", error("too few arguments"), 8),
        (["-v", "rules"], "3.11+ru183\n", "", 0),
        (["--version", "-x"], "3.11+ru183\n", "", 0),
        (["-h", "-x"], HELP, "", 0),
        (["-s", "sta"], "disabled\n", "", 1),
        (["--dry-run", "-J", "status"], '{ "state": "disabled", "state_display": "disabled" }\n', "", 1),
        (["-x"], "", error("invalid option -- 'x'") + "Try 'zolk-adm --help' for more information.\n", 1),
        (["state", "--bogus"], "",
         error("unrecognized option '--bogus'") + "Try 'zolk-adm --help' for more information.\n", 1),
        (["rules", "con", "-V"], "old format rules not found\n", "", 0),
        (["de"], "", error("invalid command: de"), 8),
        (["rules", "add", "tree", "block,type=storage"], "",
         error("invalid command: rules add tree block,type=storage"), 8),
    ],
    ids=lambda v: " ".join(v) if isinstance(v, list) else "",
)
def test_command_line(zolk_bed, args, stdout, stderr, status):
    assert zolk_bed.run(*args) == (stdout, stderr, status)


def test_the_commands_the_help_points_to_are_named_as_the_help_lists_them(zolk_bed):
    """Where the help says in which command a value can be found, that
    command is one its own list names in full."""
    listed = set()
    for line in HELP.split("Command:", 1)[1].split("Option:", 1)[0].splitlines():
        words = line[:42].split()
        if words and not line.startswith(" "):
            command, arguments = words[0], words[1:]
            listed.add(command)
            for argument in arguments:
                listed.update(f"{command} {word}" for word in argument.strip("[]").split("|"))
    pointed = [name for line in HELP.splitlines() if "can be found in" in line
               for name in line.split("(", 1)[1].split(")")[0].split('"')[1::2]]
    assert pointed and set(pointed) <= listed, sorted(set(pointed) - listed)
    for name in pointed:
        assert zolk_bed.run(*name.split(), bed=USB_DEVICES).status == 0, name


def test_shortened_command_words_run_their_command(zolk_bed):
    # As the README and the manual page tell: "comm" commits at once.
    zolk_bed.write_admin('dac : { state = "enabled"; };')
    assert zolk_bed.run("comm") == ("", "", 0)
    assert zolk_bed.exists(LOCAL_RULES)
    assert zolk_bed.run("dev", "tre", bed=USB_DEVICES) == zolk_bed.run("devices", "tree", bed=USB_DEVICES)


def test_help_is_the_documented_text(zolk_bed):
    assert zolk_bed.run("--help") == (HELP, "", 0)
    lines = HELP.splitlines()
    assert len(lines) == 60
    # The description column starts at the 43rd character.
    assert lines[6][42:] == "Show device tree grouped by bus and type"


def test_paths_as_passed_and_by_last_component(zolk_bed, tmp_path):
    link = tmp_path / "dac-admin"
    link.symlink_to(ZOLK_ADM)
    relative = os.path.relpath(ZOLK_ADM, tmp_path)
    assert zolk_bed.run("st", program=relative, cwd=tmp_path) == ("", error("invalid command: st", relative), 8)
    assert zolk_bed.run("st", program=link) == ("", error("invalid command: st", str(link)), 8)
    assert zolk_bed.run("-h", program=link).stdout == HELP.replace("zolk-adm [command]", "dac-admin [command]")
    assert zolk_bed.run("-x", program=relative, cwd=tmp_path) == (
        "",
        f"{relative}: invalid option -- 'x'\nTry 'zolk-adm --help' for more information.\n",
        1,
    )


def test_missing_locale_falls_back_to_english(zolk_bed):
    env = {"LC_ALL": "xx_XX.UTF-8", "LANG": "xx_XX.UTF-8"}
    assert zolk_bed.run("state", env=env) == ("disabled\n", "", 1)
    assert zolk_bed.run("protect-critical-devices", env=env) == ("enabled\n", "", 0)
    assert zolk_bed.run("st", env=env) == ("", error("invalid command: st"), 8)


def test_russian_catalogue(zolk_bed):
    assert zolk_bed.run("-J", "state", ru=True) == (
        '{ "state": "disabled", "state_display": "выключено" }\n', "", 1)
    assert zolk_bed.run("st", ru=True) == ("", error("неверная команда: st"), 8)
    zolk_bed.write_admin('dac : { state = "enabled"; };')
    zolk_bed.path("/usr/lib/torvik/ZOLK/metadata.conf").unlink()
    assert zolk_bed.run("commit", ru=True) == (
        "",
        error("не удалось применить параметры ZOLK: Load failed: "
              "Не удалось прочитать файл /usr/lib/torvik/ZOLK/metadata.conf"),
        8,
    )


def test_runs_under_a_device_bed(zolk_bed, tmp_path):
    bed = tmp_path / "usb.umockdev"
    bed.write_text("P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\nN: bus/usb/001/002\n"
                   "E: DEVNAME=/dev/bus/usb/001/002\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\n")
    assert zolk_bed.run("-v", bed=bed) == ("3.11+ru183\n", "", 0)


def catalogue_ids(pot: str) -> set[str]:
    """The msgids of a template, continuation lines joined."""
    ids, current = set(), None
    for line in pot.splitlines():
        if line.startswith("msgid "):
            current = [line[len("msgid "):]]
        elif line.startswith('"') and current is not None:
            current.append(line)
        else:
            if current is not None:
                ids.add("".join(part[1:-1] for part in current))
            current = None
    return ids


def test_catalogue_template_holds_only_translated_texts():
    ids = catalogue_ids(Path(os.environ["ZOLK_ADM_POT"]).read_text())
    for text in ("too few arguments", "invalid command", "invalid argument", "not implemented", "enabled",
                 "disabled", "unable to get DAC parameters", "unable to set DAC parameters",
                 "unable to apply DAC parameters", "The required DAC state is already set\\n",
                 "Try '%s --help' for more information.\\n", "no metadata for",
                 "devices of this type cannot be blocked", "unable to get DAC metadata", "unable to get device rules",
                 "old format rules not found\\n", "rules can be converted to a new format:\\n",
                 "no rules found matching the filter", "YES", "ASSIGNATIONS"):
        assert text in ids, text
    assert any(i.startswith("Utility for Torvik Device Access Control (ZOLK) admin tool\\n") for i in ids)
    for text in ("Failed to remove old rules", "Load failed", "Rule generation failed", "%s: %s\\n",
                 "3.11+ru183", "Failed to create json object", "Failed to copy json object",
                 "Failed to create text from json object", "<?>", "converting rule %s\\n", "rule %s converted\\n",
                 "deleting rule %s\\n", "rule %s deleted\\n", "remove operation filter:\\n", "  %s\\n"):
        assert text not in ids, text
