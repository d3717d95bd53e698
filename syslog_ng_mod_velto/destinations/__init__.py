"""Destination plug-ins of the package."""


class Destination:
    """Base of the package's destinations."""
