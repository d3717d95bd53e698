"""Log plug-ins loaded by the log daemon's Python plug-in host."""
