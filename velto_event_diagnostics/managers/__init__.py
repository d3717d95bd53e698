"""System actions of the diagnostics tool."""
from velto_event_diagnostics.managers.rules_loader import RulesLoader
from velto_event_diagnostics.managers.unit_control import UnitControl

__all__ = ["RulesLoader", "UnitControl"]
