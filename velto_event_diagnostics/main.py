"""Entry point of velto-event-diagnostics."""
from __future__ import annotations

import argparse
import asyncio
import os
import sys
from pathlib import Path

from velto_event_diagnostics.arg_parser import PROG, create_arg_parser
from velto_event_diagnostics.config import Config
from velto_event_diagnostics.logger import logger
from velto_event_diagnostics.utils.account_lock import AccountLock
from velto_event_diagnostics.utils.echoprobe import Echoprobe
from velto_event_diagnostics.utils.run_lock import RunActive, RunLock
from velto_event_diagnostics.utils.stdout import flush_standard_output, print_line
from velto_event_diagnostics.velto_event_diagnostics import VeltoEventDiagnostics

INTERRUPTED_STATUS = 130


class NeedsRoot(Exception):
    """Run by another user than root."""


class ConfigUnreadable(Exception):
    """The configuration file cannot be read (missing, a folder, no
    permission): one line says which and why."""


def handle_deprecated_args(args: argparse.Namespace) -> None:
    def warn_deprecated(arg_value, arg_name: str) -> None:
        if arg_value:
            print(f"{PROG}: warning: option {arg_name} is deprecated; see --help",
                  file=sys.stderr)

    warn_deprecated(args.output, "-o/--output")
    warn_deprecated(args.block, "-b/--block")
    warn_deprecated(args.verbose, "-v/--verbose")


async def run() -> int:
    """Probe mode: 0 when the echo probe passed, else 1. Loop mode: 0 when
    the loop ends."""
    args = create_arg_parser().parse_args()
    # The lock, the echo pipes and every file it checks are root's.
    if os.geteuid() != 0:
        raise NeedsRoot("must be run as root")
    try:
        config = Config.from_yaml(Path(args.config))
    except OSError as exc:
        raise ConfigUnreadable(f"cannot read the configuration {args.config}:"
                               f" {exc.strerror or exc}") from None
    # Only after the configuration has loaded.
    handle_deprecated_args(args)
    logger.configure(config.logger.log_level, Path(config.logger.report_file))
    AccountLock.configure(config.account_lock.enabled)
    if args.echoprobe:
        probe_config = config.syslog_ng.echoprobe
        probe = Echoprobe(Path(probe_config.source), Path(probe_config.destination),
                          probe_config.max_latency)
        if await probe.check():
            print_line("Echoprobe succeed")
            return 0
        print(f"Echoprobe failed: {probe.failure}", file=sys.stderr)
        return 1
    try:
        with RunLock():
            await VeltoEventDiagnostics(config).run(continuous=args.continuous)
    except RunActive as exc:
        print(f"{PROG}: {exc}", file=sys.stderr)
        return 1
    return 0


def main() -> None:
    try:
        status = asyncio.run(run())
    except KeyboardInterrupt:
        print_line("Program interrupted by user")
        status = INTERRUPTED_STATUS
    except (NeedsRoot, ConfigUnreadable) as exc:
        print(f"{PROG}: error: {exc}", file=sys.stderr)
        status = 1
    except Exception as exc:
        print(f"{PROG}: error: {type(exc).__name__}: {exc}", file=sys.stderr)
        status = 1
    flush_standard_output()
    sys.exit(status)


if __name__ == "__main__":
    main()
