"""The log daemon's configuration as the diagnostics tool checks it."""
