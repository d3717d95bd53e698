"""Activity states of a systemd unit, as `systemctl is-active` prints them."""
from __future__ import annotations

import enum


class SystemdServiceState(enum.StrEnum):
    ACTIVE = "active"
    RELOADING = "reloading"
    INACTIVE = "inactive"
    FAILED = "failed"
    ACTIVATING = "activating"
    DEACTIVATING = "deactivating"
    # What a query returns when it cannot tell; neither stable nor
    # transitional, so a wait on an unreadable unit runs to its limit.
    UNKNOWN = "unknown"

    @classmethod
    def is_stable(cls, state: SystemdServiceState) -> bool:
        """The unit has settled in this state."""
        return state in _STABLE_STATES

    @classmethod
    def is_transitional(cls, state: SystemdServiceState) -> bool:
        """The unit is on its way from one state to another."""
        return state in _TRANSITIONAL_STATES


# Kept outside the class body: any name there would become a member.
_STABLE_STATES = frozenset(
    {SystemdServiceState.ACTIVE, SystemdServiceState.INACTIVE, SystemdServiceState.FAILED}
)
_TRANSITIONAL_STATES = frozenset(
    {SystemdServiceState.ACTIVATING, SystemdServiceState.DEACTIVATING, SystemdServiceState.RELOADING}
)
