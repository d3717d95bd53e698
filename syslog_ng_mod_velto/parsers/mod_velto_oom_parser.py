"""Placeholder for the parser of oom messages: classifies them like the basic parser."""
from syslog_ng_mod_velto.parsers.mod_velto_basic_parser import ModVeltoBasicParser


class ModVeltoOomParser(ModVeltoBasicParser):
    pass
