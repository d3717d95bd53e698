"""System actions of the diagnostics tool."""
