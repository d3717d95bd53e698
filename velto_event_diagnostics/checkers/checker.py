"""Base of the diagnostics tool's checkers."""
from __future__ import annotations

import abc


class Checker(abc.ABC):
    """A check run once per diagnostics cycle.

    `check` reports its findings through the logger and returns nothing; an
    error that escapes it is the checker's failure. A subclass may provide
    `check` on the instance or as a classmethod. There is deliberately no
    `__init__`: subclasses need not call one.
    """

    @abc.abstractmethod
    async def check(self) -> None:
        """Run the check."""
