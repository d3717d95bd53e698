"""A failure as the end of one log line: its kind and its text, no trace."""


def failure_reason(error: BaseException) -> str:
    return f"{type(error).__name__}: {error}"
