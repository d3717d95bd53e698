"""Placeholders for the later stages of the file-integrity report parser:
they classify the pre-parsed lines like the basic parser."""
from syslog_ng_mod_velto.parsers.mod_velto_basic_parser import ModVeltoBasicParser


class AfickParser(ModVeltoBasicParser):
    pass


class AfickBeginCompareParser(ModVeltoBasicParser):
    pass
