"""Command line of velto-event-diagnostics."""
from __future__ import annotations

import argparse

PROG = "velto-event-diagnostics"
# The project's version (CMakeLists.txt); the manual page reads it from --version.
VERSION = "1.0.0"

DESCRIPTION = (
    "Check and repair the event-logging stack. A diagnostics cycle checks the"
    " audit rules file and its rules (restoring and loading missing ones), the"
    " event settings and the log plug-in modules (locking the ordinary accounts,"
    " when allowed, if the plug-ins cannot be loaded), and the log daemon: its"
    " service, an echo probe through it and its configuration, which is repaired"
    " by appending what is missing and restarting the daemon; each repair is"
    " printed. Records go to the system log, standard output and the report file."
    " It must be run as root. One cycle runs, or with --continuous one every"
    " check_timeout seconds until interrupted."
)

# Options kept so that old command lines still parse; each only warns.
DEPRECATED_FLAGS = (
    ("-o", "--output"),
    ("-b", "--block"),
    ("-v", "--verbose"),
)


def create_arg_parser() -> argparse.ArgumentParser:
    """Parser whose result has the attributes config, echoprobe, continuous,
    output, block and verbose. A bad command line exits with status 2."""
    # Only whole option names: a mistyped one is refused, never taken for
    # the option it begins.
    parser = argparse.ArgumentParser(prog=PROG, description=DESCRIPTION, allow_abbrev=False)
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
