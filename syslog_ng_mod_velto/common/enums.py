"""Enumerations written into messages."""
import enum


class AccountType(enum.StrEnum):
    """Kind of the account behind an event; stored in messages as its value."""

    ADMIN = "admin"
    USER = "user"
