"""Class decorators shared by the package's plug-ins."""
import functools
import threading
from typing import Any, Callable, Dict, Hashable, Tuple


def _freeze(value: Any) -> Hashable:
    """A hashable form of constructor arguments (options are mappings)."""
    if isinstance(value, dict):
        return ("dict", tuple(sorted((repr(k), _freeze(v)) for k, v in value.items())))
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, tuple(_freeze(v) for v in value))
    if isinstance(value, (set, frozenset)):
        return ("set", tuple(sorted(repr(v) for v in value)))
    try:
        hash(value)
    except TypeError:
        return ("repr", repr(value))
    return value


def singleton(cls: type) -> Callable[..., Any]:
    """One instance per class and constructor arguments, per process.

    A class built without arguments stays one per process; the same class built
    with other options (two journal destinations, say) gets one per option set.
    """
    instances: Dict[Tuple[Hashable, ...], Any] = {}
    lock = threading.Lock()

    @functools.wraps(cls, updated=())
    def factory(*args: Any, **kwargs: Any) -> Any:
        key = (_freeze(args), _freeze(kwargs))
        with lock:
            if key not in instances:
                instances[key] = cls(*args, **kwargs)
            return instances[key]

    def reset() -> None:
        with lock:
            instances.clear()

    factory.reset = reset  # type: ignore[attr-defined]
    return factory
