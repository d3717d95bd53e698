from .checker import Checker

# Checker is bound before any checker module is imported below: some of them
# take it from this package while they load. The package checker is left out:
# it needs the package manager's library, which the loop does not.
from .audit_probe import AuditProbe  # noqa: E402
from .setup_probe import SetupProbe  # noqa: E402
from .syslog_probe import SyslogProbe  # noqa: E402

__all__ = ["Checker", "AuditProbe", "SetupProbe", "SyslogProbe"]
