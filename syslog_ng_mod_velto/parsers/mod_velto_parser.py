"""The parser factory: one parser statement picks its parser by message type."""
from typing import Mapping, Optional, Protocol, runtime_checkable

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
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.parsers.mod_velto_oned_parser import ModVeltoOnedParser
from syslog_ng_mod_velto.parsers.mod_velto_oom_parser import ModVeltoOomParser
from syslog_ng_mod_velto.parsers.mod_velto_ovs_parser import ModVeltoOvsParser
from syslog_ng_mod_velto.parsers.mod_velto_pam_parser import ModVeltoPamParser


@runtime_checkable
class Parser(Protocol):
    """ Defines the interface of syslog-ng parser. """

    def parse(self, msg: ModVeltoLogMessage) -> bool:
        """ Invokes to parse the log message. """


class ModVeltoParser:
    """Builds the parser of the options' "message_type"; never instantiated."""

    __parser_types = {
        "audit": ModVeltoAuditParser,
        "context": ModVeltoContextParser,
        "dpkg": ModVeltoDpkgParser,
        "oom": ModVeltoOomParser,
        "pam": ModVeltoPamParser,
        "ovs": ModVeltoOvsParser,
        "docker": ModVeltoDockerParser,
        "oned": ModVeltoOnedParser,
        "afick": lambda options: ModVeltoParser.get_afick_parser(options),
    }

    @classmethod
    def get_parser(cls, options: Mapping[str, str]) -> Optional[ModVeltoBasicParser]:
        """A new parser for the options, or None when they name no message type."""
        if not options:
            return None
        message_type = options.get("message_type")
        if not message_type:
            return None
        return cls.__parser_types.get(message_type, ModVeltoBasicParser)(options)

    @classmethod
    def get_afick_parser(cls, options: Mapping[str, str]) -> Parser:
        """The file-integrity stage named by the option "parser"."""
        stage = options.get("parser")
        if stage == "preparser":
            return AfickPrefilter()
        if stage == "main":
            return AfickParser(options)
        if stage == "begin_compare":
            return AfickBeginCompareParser(options)
        if stage == "integrity_object_event":
            return AfickIntegrityObjectEventParser(options)
        return ModVeltoBasicParser(options)
