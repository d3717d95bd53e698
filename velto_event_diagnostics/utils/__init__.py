"""Helpers of the diagnostics tool: file work off the event loop, unit states."""
