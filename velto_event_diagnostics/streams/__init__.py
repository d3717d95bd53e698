"""Named-pipe readers and writers of the diagnostics tool."""
