"""The container log parser: the two line forms, the action table and the
events of the recognised lines."""
import logging

import pytest

from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.parsers.mod_velto_docker_parser import ModVeltoDockerParser
from syslog_ng_mod_velto.tests.parser_helpers import (
    event,
    velto_keys,
    with_enqueue_kept,
)

OPTIONS = {"message_type": "docker", "message_group_key": "docker.type"}
CLASSIFIED = ["DOCKER_CONTAINER_CREATE", "DOCKER_IMAGE_PULL", "DOCKER_CONTAINER_STOP",
              "DOCKER_CONTAINER_KILL"]


@pytest.fixture
def docker_events(event_settings):
    event_settings({"docker": event("docker", CLASSIFIED, "docker_event")})


def keys(uid=None, user=None, ip=None, type_=None, machineid=None, result=None):
    pairs = {"docker.uid": uid, "docker.user": user, "docker.ipaddress": ip,
             "docker.type": type_, "docker.machineid": machineid, "docker.result": result}
    return {k: v for k, v in pairs.items() if v is not None}


LINES = [
    ("docker.audit|1000|alice|0f1e2d|container.create|success|rest",
     keys("1000", "alice", None, "DOCKER_CONTAINER_CREATE", "0f1e2d", "success"), True),
    ("dockerd.audit|192.0.2.10|IP|0f1e2d|image.pull|failure|rest",
     keys(ip="192.0.2.10", type_="DOCKER_IMAGE_PULL", machineid="0f1e2d", result="failure"),
     True),
    # Both forms fit: the IP form wins.
    ("dockerd.audit|1000|IP|m|container.stop|ok|x",
     keys(ip="1000", type_="DOCKER_CONTAINER_STOP", machineid="m", result="ok"), True),
    # Surplus fields go to the greedy fields before the action.
    ("docker.audit|1000|alice|m1|m2|container.kill|success|end",
     keys("1000", "alice", None, "DOCKER_CONTAINER_KILL", "m1|m2", "success"), True),
    ("dockerd.audit|10.0.0.1|x|IP|m1|m2|image.pull|ok|t",
     keys(ip="10.0.0.1|x", type_="DOCKER_IMAGE_PULL", machineid="m1|m2", result="ok"), True),
    ("docker.audit|1000|alice|m|container.kill|ok", {}, False),
    ("docker.audit||||container.kill||",
     keys("", "", None, "DOCKER_CONTAINER_KILL", "", ""), True),
    # A well-formed line whose action is not in the table keeps its first keys.
    ("docker.audit|1000|alice|m|volume.create|ok|t", keys("1000", "alice"), False),
    ("dockerd.audit|192.0.2.10|IP|m|volume.create|ok|t", keys(ip="192.0.2.10"), False),
    ("docker.audit|1000|alice|m|container.create2|ok|t", {}, False),
    ("docker-audit|7|bob|m|container.create|ok|t",
     keys("7", "bob", None, "DOCKER_CONTAINER_CREATE", "m", "ok"), True),
    (" docker.audit|1000|alice|m|container.create|ok|t", {}, False),
    ("xdocker.audit|1000|alice|m|container.create|ok|t", {}, False),
    ("docker.audit|1000|al-ice|m|container.create|ok|t", {}, False),
    ("docker.audit|١٠٠٠|алиса|m|container.create|ok|t",
     keys("١٠٠٠", "алиса", None, "DOCKER_CONTAINER_CREATE", "m", "ok"), True),
    # A known action that no event selects: recognised, but nothing applies.
    ("docker.audit|1|a|m|image.tag|ok|t", keys("1", "a", None, "DOCKER_IMAGE_TAG", "m", "ok"),
     False),
]


@pytest.mark.parametrize("line, written, answer", LINES)
def test_lines_of_both_forms(docker_events, line, written, answer):
    msg = ModVeltoLogMessage.from_dict({"MESSAGE": line})
    assert with_enqueue_kept(ModVeltoDockerParser(OPTIONS)).parse(msg) is answer
    assert velto_keys(msg, "docker.") == written
    assert msg["MSG.velto-docker.message_id"] == ("docker_event" if answer else "")


def test_the_action_table_and_the_patterns():
    names = ModVeltoDockerParser._ModVeltoDockerParser__message_names
    assert len(names) == 42
    for action, name in names.items():
        assert name == "DOCKER_" + action.upper().replace(".", "_").replace("-", "_")
    assert len(ModVeltoDockerParser._ModVeltoDockerParser__regex_docker_with_ip.pattern) == 144
    assert len(ModVeltoDockerParser._ModVeltoDockerParser__regex_docker_with_uid.pattern) == 140


def test_a_failed_write_is_logged_per_form_and_the_other_form_runs(docker_events, caplog):
    class TypeRefusingMessage(ModVeltoLogMessage):
        def __setitem__(self, key, value):
            if key == "docker.type":
                raise RuntimeError("refused")
            super().__setitem__(key, value)

    msg = TypeRefusingMessage.from_dict({"MESSAGE": "dockerd.audit|1000|IP|m|container.stop|ok|x"})
    parser = ModVeltoDockerParser(OPTIONS)
    assert parser.parse_docker_with_ip(msg=msg) is None
    assert parser.parse(msg) is False
    errors = [(r.getMessage(), r.exc_info[0]) for r in caplog.records
              if r.levelno == logging.ERROR and r.name == "root"]
    assert errors == [("failed to parse docker message with ip address", RuntimeError)] * 2 + [
        ("failed to parse docker message with uid", RuntimeError)]
    assert velto_keys(msg, "docker.") == keys("1000", "IP", "1000")
