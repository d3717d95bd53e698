"""Placeholder for the file-integrity stage of object events: classifies the
pre-parsed lines like the basic parser."""
from syslog_ng_mod_velto.parsers.mod_velto_basic_parser import ModVeltoBasicParser


class AfickIntegrityObjectEventParser(ModVeltoBasicParser):
    pass
