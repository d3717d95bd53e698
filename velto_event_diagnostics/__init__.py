"""Diagnostics tool of the event-logging stack: checks and repairs the log
daemon, the audit rules, the event settings and the services."""
