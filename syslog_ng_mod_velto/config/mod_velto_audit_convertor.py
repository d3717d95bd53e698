"""System-call names and open(2) flag names as the audit system's numbers."""
import logging
import os
import syslog
from typing import Dict, Optional

from syslog_ng_mod_velto.common.child_program import ChildTimedOut, run_bounded

# The table program's whole output: a few hundred short lines.
MAX_TABLE_BYTES = 1024 * 1024


class ModVeltoAuditConvertor(object):
    """A utility class for converting audit syscall names and open flags to their corresponding values.

    No parser, destination or source of the package builds it: the table
    program runs only where a caller of its own does (through `run_bounded`,
    with its bounds and parent-death signal).

    Attributes:
        __audit_syscall_dump: A dictionary mapping syscall names to their audit codes.
    """

    def __init__(self):
        self.__audit_syscall_dump: Dict[str, str] = self.get_audit_syscall_dump()

    @staticmethod
    def get_audit_syscall_dump() -> Dict[str, str]:
        """Retrieves the audit syscall table, mapping syscall names to their audit codes.

        The first line of the table program's output names the table; each
        further line is a number and a name separated by a tab."""
        try:
            result = run_bounded(["ausyscall", "--dump"], output_limit=MAX_TABLE_BYTES)
            result.check_returncode()
            table: Dict[str, str] = {}
            for row in result.stdout.decode().strip().split("\n")[1:]:
                fields = row.split("\t")
                table[fields[1]] = fields[0]
            return table
        except ChildTimedOut as error:
            # Said where the daemon's own lines go: the table stays empty.
            logging.error("no system-call table: ausyscall --dump: %s", error)
            return {}
        except Exception as error:
            syslog.syslog(syslog.LOG_DEBUG, f"Failed to execute ausyscall: {error}")
            return {}

    def convert_syscall(self, syscall: str) -> Optional[str]:
        """Converts a syscall name to its corresponding audit code."""
        return self.__audit_syscall_dump.get(syscall)

    @staticmethod
    def convert_open_flags(flag_string: str) -> Optional[str]:
        """Converts Linux open flags from a string representation to a hexadecimal value.

        Flags are combined bit by bit, so a flag named twice counts once and
        flags that share bits (O_SYNC holds O_DSYNC) are not added twice."""
        try:
            value = 0
            for name in flag_string.split("|"):
                value |= getattr(os, name)
        except AttributeError:
            syslog.syslog(syslog.LOG_DEBUG, f"Failed to convert flag(s) {flag_string}")
            return None
        return hex(value)[2:]
