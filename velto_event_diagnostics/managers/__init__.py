"""System actions of the diagnostics tool."""
from velto_event_diagnostics.managers.unit_control import UnitControl

__all__ = ["UnitControl"]
