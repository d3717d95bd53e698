"""Desktop notifications: each event as the signal `sendEvent` on the system bus."""
import contextlib
import json
import locale
import logging
import re
import threading
from typing import Any, Dict, List, Optional, Sequence

from gi.repository import Gio
from pydbus import SystemBus
from pydbus.generic import signal

from syslog_ng_mod_velto.common.host_text import readable_text
from syslog_ng_mod_velto.common.mod_velto_decorators import singleton
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.destinations import (Destination, Parcel, Partly, SendResult,
                                               text_bytes)
from syslog_ng_mod_velto.destinations.signal_body import string_tuple

NOTIFIER_BUS_NAME = "org.velto.Notifier"
# Where a publication under the name alone puts the object.
EVENT_SENDER_PATH = "/" + NOTIFIER_BUS_NAME.replace(".", "/")
EVENT_SENDER_INTERFACE = NOTIFIER_BUS_NAME + ".EventSender"
SIGNAL_ARGUMENTS = ("user", "group", "event", "title", "text", "iconName", "priority")
# How long a notification waits for the bus to take the one before it.
FLUSH_SECONDS = 5.0


class EventSender(object):
    """The object published on the bus; it only emits `sendEvent`."""

    dbus = (f'<node><interface name="{EVENT_SENDER_INTERFACE}"><signal name="sendEvent">'
            + "".join(f'<arg type="s" name="{name}"/>' for name in SIGNAL_ARGUMENTS)
            + "</signal></interface></node>")
    sendEvent = signal()


def _new_system_bus() -> Any:
    """A connection of its own to the system bus: the process's shared one
    stays closed once the bus has gone (a restart of dbus-daemon)."""
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SYSTEM, None)
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None).pydbus


class _Flusher:
    """Writes what the connection queued to the bus, on a thread of its
    own. A signal is only queued: a bus that takes nothing (a stopped
    dbus-daemon) would grow the queue without bound, so the next signals
    wait until the last ones have been written (`taken`): at most one
    outlet's batch is queued."""

    def __init__(self, connection: Any):
        self.connection = connection
        self.__done = threading.Event()
        self.__done.set()
        self.__asked = threading.Event()
        self.__thread: Optional[threading.Thread] = None

    def taken(self, seconds: float) -> bool:
        """Whether the last signal was written within `seconds`."""
        return self.__done.wait(seconds)

    def flush(self) -> None:
        """The signal just queued is written; `taken` waits for it."""
        self.__done.clear()
        self.__asked.set()
        if self.__thread is None:
            self.__thread = threading.Thread(target=self.__run, name="notifier flush",
                                             daemon=True)
            self.__thread.start()

    def __run(self) -> None:
        while True:
            self.__asked.wait()
            self.__asked.clear()
            try:
                self.connection.flush_sync(None)
            except Exception:
                pass  # a closed connection: the next signal fails and says so
            self.__done.set()


@singleton
class DbusInterface(object):
    """The process's one publication. A bus that cannot be reached when it
    is first made is not tried again; one that goes away later (a restart
    of dbus-daemon) is connected to again at the next event, which waits
    for it meanwhile."""

    def __init__(self):
        self.__iface = EventSender()
        self.__flusher: Optional[_Flusher] = None
        self.__stalled = False
        self.__gone = False
        self.__published: Optional[Any] = None  # the connection the object is published on
        self.__registration: Optional[Any] = None
        try:
            self.__publish(SystemBus())
        except Exception as error:
            # One line: this is often the first the daemon's log says about the bus.
            logging.error("failed to get interface on system bus: %s", " ".join(str(error).split()))

    def __publish(self, bus: Any) -> None:
        """Owns the name and exports the object on `bus`."""
        # A closed bus must not end the daemon (the default of a shared connection).
        bus.con.set_exit_on_close(False)
        # The name first: an object exported without it would still send
        # every signal, under the connection's own name.
        self.__name = bus.request_name(NOTIFIER_BUS_NAME)
        if self.__registration is not None:
            # Its signals would go to the closed connection first, and fail there.
            with contextlib.suppress(Exception):
                self.__registration.unregister()
        self.__registration = bus.register_object(EVENT_SENDER_PATH, self.__iface, None)
        if self.__flusher is None:
            self.__flusher = _Flusher(bus.con)
        self.__flusher.connection = bus.con
        self.__published = bus.con

    def __connected(self) -> bool:
        """Whether the object is published on an open connection, connecting
        again when the one it had is closed; a loss and a return are said
        once each."""
        if self.__published is None or not self.__published.is_closed():
            return True
        if not self.__gone:
            self.__gone = True
            logging.error("the system bus is gone: notifications wait until it is back")
        try:
            self.__publish(_new_system_bus())
        except Exception:
            return False
        self.__gone = False
        logging.warning("the system bus is back: notifications go out again")
        return True

    def send_events(self, events: Sequence[tuple]) -> int:
        """Sends a signal for each event's seven texts, in order, and has
        them written to the bus at once; answers how many were sent: none
        while the bus is gone or has not taken the signals sent last within
        FLUSH_SECONDS, the first of them when it went meanwhile."""
        # Unpublished, the signal has no listener and the call passes silently.
        # The bus takes UTF-8 only: bytes of the event that are none as \xNN.
        if not self.__connected() or not self.__bus_takes():
            return 0
        connection = self.__published
        if connection is None:
            return len(events)
        sent = 0
        for arguments in events:
            try:
                # On the connection the object is published on, as its
                # sendEvent would, without a call into GLib per text.
                connection.emit_signal(None, EVENT_SENDER_PATH, EVENT_SENDER_INTERFACE,
                                       "sendEvent", string_tuple([
                                           readable_text(a) if isinstance(a, str) else a
                                           for a in arguments]))
            except Exception as error:
                if self.__published is not None and self.__published.is_closed():
                    break  # gone meanwhile: the next try connects again
                logging.error("failed to send event on system bus", exc_info=error)
            sent += 1
        if sent and self.__flusher is not None:
            self.__flusher.flush()
        return sent

    def __bus_takes(self) -> bool:
        """Whether the bus took the last signal; a change is said once."""
        taken = self.__flusher is None or self.__flusher.taken(FLUSH_SECONDS)
        if taken == self.__stalled:
            self.__stalled = not taken
            if taken:
                logging.warning("the system bus takes notifications again")
            else:
                logging.error("the system bus took no notification for %g seconds: "
                              "notifications wait", FLUSH_SECONDS)
        return taken


def _russian_locale() -> bool:
    name = locale.setlocale(locale.LC_CTYPE) or ""
    return re.split(r"[.@]", name, maxsplit=1)[0] == "ru_RU"


class ModVeltoDbusDestination(Destination):
    """One notification per event of the type in the option "message_type"."""

    __placeholder_regex = re.compile(r"\{\d*}")

    # What the outlet names when a notification has not left for a while.
    target = "the system bus"

    def __init__(self, options: Dict[str, str]):
        self.__options = options
        self.__iface = DbusInterface()

    def send(self, msg: Any) -> Any:
        parcel = self.prepare(msg)
        return True if parcel is None else self.deliver(parcel.payload)

    def prepare(self, msg: Any) -> Optional[Parcel]:
        """The signal's seven texts for the message; None when the option
        "message_type" is absent or empty (nothing is sent)."""
        message = ModVeltoLogMessage(msg)
        options = self.__options
        message_type = options.get("message_type")
        if not message_type:
            return None
        prefix = "MSG.velto-" + message_type + "."
        fallback_prefix = "velto-" + message_type
        event_user = event_group = ""
        event_id = options.get("event_id", "")
        event_title = options.get("event_title", " ")
        event_icon = options.get("event_icon", "")
        fallback = _Fallback(message)
        params = self.__prepare_event_params(options.get("event_params", ""), message, prefix,
                                             fallback_prefix, fallback)
        event_format = options.get("event_format", "")
        event_priority = self.__prepare_event_priority(options.get("event_priority", ""), message,
                                                       fallback)
        event_text = self.__format_params(params, event_format)
        arguments = (event_user, event_group, event_id, event_title, event_text, event_icon,
                     event_priority)
        return Parcel(arguments, text_bytes(*(a for a in arguments if isinstance(a, str))))

    def deliver(self, arguments: tuple) -> Any:
        """Sent; NOT_CONNECTED while the bus takes nothing (the event waits)."""
        return self.deliver_many([arguments])

    def deliver_many(self, events: list) -> Any:
        """Sent in order and written to the bus at once: one wake-up of the
        flushing thread for all of them, not one per event, each taking the
        interpreter lock from the daemon's parsers. The rest NOT_CONNECTED
        while the bus takes nothing."""
        sent = self.__iface.send_events(events)
        if sent == len(events):
            return True
        return Partly(sent, SendResult.NOT_CONNECTED) if sent else SendResult.NOT_CONNECTED

    @staticmethod
    def __prepare_event_params(event_params: str, msg: ModVeltoLogMessage, prefix: str,
                               fallback_prefix: str, fallback: "_Fallback") -> List[Any]:
        if not event_params:
            return []
        values: List[Any] = []
        for name in event_params.split(","):
            if name == "name_":
                name = "name_ru" if _russian_locale() else "name_en"
            # Read by name: walking the message's keys() on this thread is
            # not safe. A field that is empty or absent is taken from the
            # events daemon's JSON text, where the message holds one.
            value = msg[prefix + name]
            if not value:
                value = fallback.data().get("MSG", {}).get(fallback_prefix, {}).get(name)
            values.append(value if value else "")
        return values

    @staticmethod
    def __format_params(event_params: List[Any], event_format: str) -> str:
        count = len(ModVeltoDbusDestination.__placeholder_regex.findall(event_format))
        del event_params[count:]
        event_params.extend([""] * (count - len(event_params)))
        return event_format.format(*event_params).strip()

    @staticmethod
    def __prepare_event_priority(event_priority: str, msg: ModVeltoLogMessage,
                                 fallback: "_Fallback") -> Any:
        if event_priority:
            return event_priority
        data = fallback.data()
        return data["PRIORITY"] if "PRIORITY" in data else msg["PRIORITY"]


class _Fallback:
    """The events daemon's message that "MESSAGE" may hold: a JSON object
    with the event's parameters under "MSG" and its "PRIORITY". It is read
    once, when first needed. Any other text (a record of the events library
    is key=value text) holds no such data, which is no error; text that
    begins like a JSON object but is none is logged."""

    __slots__ = ("__msg", "__data")

    def __init__(self, msg: ModVeltoLogMessage):
        self.__msg = msg
        self.__data: Optional[Dict[str, Any]] = None

    def data(self) -> Dict[str, Any]:
        if self.__data is None:
            self.__data = self.__read()
        return self.__data

    def __read(self) -> Dict[str, Any]:
        text = self.__msg["MESSAGE"]
        if not text.lstrip().startswith("{"):
            return {}
        try:
            data = json.loads(text)
        except ValueError as error:
            logging.error("failed to load message", exc_info=error)
            return {}
        return data if isinstance(data, dict) else {}
