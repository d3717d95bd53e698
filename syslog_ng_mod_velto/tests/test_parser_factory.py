"""The parser factory and the glue that builds parsers through it."""
import logging
import subprocess
import sys

import pytest
import syslogng

from syslog_ng_mod_velto import glue
from syslog_ng_mod_velto.parsers.afick.afick_integrity_object_event_parser import (
    AfickIntegrityObjectEventParser,
)
from syslog_ng_mod_velto.parsers.afick.afick_parser import AfickBeginCompareParser, AfickParser
from syslog_ng_mod_velto.parsers.afick.afick_prefilter import AfickPrefilter
from syslog_ng_mod_velto.parsers.mod_velto_audit_parser import ModVeltoAuditParser
from syslog_ng_mod_velto.parsers.mod_velto_basic_parser import ModVeltoBasicParser
from syslog_ng_mod_velto.parsers.mod_velto_context_parser import ModVeltoContextParser
from syslog_ng_mod_velto.parsers.mod_velto_docker_parser import ModVeltoDockerParser
from syslog_ng_mod_velto.parsers.mod_velto_dpkg_parser import ModVeltoDpkgParser
from syslog_ng_mod_velto.parsers.mod_velto_oned_parser import ModVeltoOnedParser
from syslog_ng_mod_velto.parsers.mod_velto_oom_parser import ModVeltoOomParser
from syslog_ng_mod_velto.parsers.mod_velto_ovs_parser import ModVeltoOvsParser
from syslog_ng_mod_velto.parsers.mod_velto_pam_parser import ModVeltoPamParser
from syslog_ng_mod_velto.parsers.mod_velto_parser import ModVeltoParser, Parser
from syslog_ng_mod_velto.tests.logging_helpers import clean_logging  # noqa: F401
from tests.harness import REPO_ROOT


@pytest.mark.parametrize("options", [None, {}, {"parser": "main"}, {"message_type": ""}])
def test_options_without_a_message_type_give_none(options):
    assert ModVeltoParser.get_parser(options) is None


@pytest.mark.parametrize("options, built", [
    ({"message_type": "audit"}, ModVeltoAuditParser),
    ({"message_type": "docker"}, ModVeltoDockerParser),
    ({"message_type": "context"}, ModVeltoContextParser),
    ({"message_type": "dpkg"}, ModVeltoDpkgParser),
    ({"message_type": "oom"}, ModVeltoOomParser),
    ({"message_type": "pam"}, ModVeltoPamParser),
    ({"message_type": "ovs"}, ModVeltoOvsParser),
    ({"message_type": "oned"}, ModVeltoOnedParser),
    ({"message_type": "Audit"}, ModVeltoBasicParser),
    ({"message_type": "nope"}, ModVeltoBasicParser),
    ({"message_type": "afick", "parser": "main"}, AfickParser),
    ({"message_type": "afick", "parser": "begin_compare"}, AfickBeginCompareParser),
    ({"message_type": "afick", "parser": "integrity_object_event"},
     AfickIntegrityObjectEventParser),
    ({"message_type": "afick"}, ModVeltoBasicParser),
    ({"message_type": "afick", "parser": "Main"}, ModVeltoBasicParser),
    ({"message_type": "afick", "parser": "preparser"}, AfickPrefilter),
])
def test_the_message_type_and_stage_pick_the_parser(options, built):
    options = {**options, "message_group_key": "k", "other": "x"}
    parser = ModVeltoParser.get_parser(options)
    assert type(parser) is built
    assert isinstance(parser, Parser)
    if built is not AfickPrefilter:
        assert parser._ModVeltoBasicParser__options is options


def test_the_protocol_asks_for_parse_only():
    assert isinstance(type("P", (), {"parse": lambda self, msg: True})(), Parser)
    assert not isinstance(object(), Parser)


@pytest.mark.usefixtures("clean_logging")
def test_velto_parser_glue_refuses_options_without_a_parser(caplog):
    assert glue.VeltoParser().init({}) is False
    errors = [r.getMessage() for r in caplog.records if r.levelno >= logging.ERROR]
    assert errors == ["syslog_ng_mod_velto.parsers.mod_velto_parser.ModVeltoParser has no "
                      "parser for the options {}"]
    prefilter = glue.VeltoParser()
    assert prefilter.init({"message_type": "afick", "parser": "preparser"}) is True
    assert type(prefilter.inner) is AfickPrefilter
    assert prefilter.inner.enqueue_message == glue.EnqueueChannel.named("default").enqueue_message
    assert prefilter.parse(syslogng.LogMessage("# detailed changes")) is True
    assert prefilter.deinit() is True


def test_a_missing_parser_module_makes_the_factory_unusable():
    script = ("import sys; sys.modules['syslog_ng_mod_velto.parsers.mod_velto_oned_parser'] = None\n"
              "import syslog_ng_mod_velto.parsers.mod_velto_parser\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=60, cwd=REPO_ROOT,
                            env={"PYTHONPATH": f"{REPO_ROOT / 'platform' / 'syslogng'}:{REPO_ROOT}"})
    assert result.returncode != 0
    assert "ModuleNotFoundError: import of syslog_ng_mod_velto.parsers.mod_velto_oned_parser" in (
        result.stderr)
