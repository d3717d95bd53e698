"""Base of the package's periodic sources."""


class SyslogNgLogSource:
    """Base of the package's sources."""
