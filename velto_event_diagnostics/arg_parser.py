"""Command line of velto-event-diagnostics."""
from __future__ import annotations

import argparse

PROG = "velto-event-diagnostics"
# The project's version (CMakeLists.txt); the manual page reads it from --version.
VERSION = "1.0.0"

# Options kept so that old command lines still parse; each only warns.
DEPRECATED_FLAGS = (
    ("-o", "--output"),
    ("-b", "--block"),
    ("-v", "--verbose"),
)


def create_arg_parser() -> argparse.ArgumentParser:
    """Parser whose result has the attributes config, echoprobe, continuous,
    output, block and verbose. A bad command line exits with status 2."""
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Check and repair the event-logging stack.",
    )
    parser.add_argument(
        "-c", "--config", required=True, metavar="PATH",
        help="YAML configuration file",
    )
    parser.add_argument(
        "-e", "--echoprobe", action="store_true",
        help="run one end-to-end probe through the log daemon and exit",
    )
    parser.add_argument(
        "--continuous", action="store_true",
        help="run diagnostics cycles until interrupted (default: one cycle)",
    )
    for short, long in DEPRECATED_FLAGS:
        parser.add_argument(short, long, action="store_true", help="deprecated; no effect")
    # Long form only: -v stays the deprecated --verbose.
    parser.add_argument("--version", action="version", version=f"{PROG} {VERSION}",
                        help="print the version and exit")
    return parser
