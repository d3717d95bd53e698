"""Shared helpers of the parser tests: event settings, and parsers that keep
what they enqueue."""


def event(message_type, subgroups, message_id, **extra):
    """Settings of one applicable event of `message_type` for `subgroups`."""
    return {"message-type": message_type, "message-group-values": list(subgroups),
            "message-syslog-facility": 16, "message-syslog-priority": 6,
            "message-params": {"message_id": message_id}, **extra}


def with_enqueue_kept(parser):
    parser.enqueued = []
    parser.enqueue_message = parser.enqueued.append
    return parser


def velto_keys(msg, prefix):
    """The pairs of the message whose names begin with `prefix`."""
    names = (k.decode() for k in msg.keys())
    return {name: msg[name] for name in names if name.startswith(prefix)}
