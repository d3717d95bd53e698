"""The event pipeline as it was before its plans: each step worked out from
the message parameters at every message. The plans must write what it wrote;
`test_event_plan` compares the two."""
import json
import pwd
import time
from typing import Any

from syslog_ng_mod_velto.common.enums import AccountType
from syslog_ng_mod_velto.common.host_text import host_text
from syslog_ng_mod_velto.common.local_time import local_isoformat
from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon, SystemGetter
from syslog_ng_mod_velto.config.mod_velto_events import ModVeltoEvents


class FormerPipeline:
    """`process` of one wrapped message, step by step from the parameters."""

    def __init__(self, msg: Any):
        self.msg = msg  # read through the wrapper's item get
        self.host = msg.msg
        self.prefix = ""

    def put(self, name, value):
        if not name.isascii():
            name = host_text(name)
        if type(value) is not str or not value.isascii():
            value = host_text(value)
        self.host[name] = value

    def process(self, params, parent=None):
        if params.type:
            self.prefix = "MSG.velto-" + format(params.type, "") + "."
        else:
            self.prefix = "MSG.velto-syslog."
        self.proctitle()
        self.message_params(params)
        self.extend_message_params(params, parent)
        self.priority(params)
        self.stamps(params)
        if params.check_sudo:
            self.sudo_status(params, parent)
        if params.need_username:
            self.cached_name(params.need_username, "user", ModVeltoCommon.uid_to_username_mapping,
                             ".auditd.msg.op", "deleting user entries", parent)
        if params.need_groupname:
            self.cached_name(params.need_groupname, "group",
                             ModVeltoCommon.gid_to_group_name_mapping, ".auditd.self.msg.op",
                             "removing group from /etc/group", parent)
        if params.need_account_type_from_id or params.need_account_type_from_name:
            self.account_type(params)
        if params.need_process_name_from_id or params.need_parent_process_name_from_id:
            self.process_name(params.need_process_name_from_id, "procname", parent)
            self.process_name(params.need_parent_process_name_from_id, "parent_procname",
                              parent)
        if parent is not None:
            self.msg["HOST"] = parent["HOST"]

    def proctitle(self):
        title = self.msg[".auditd.proctitle"]
        if title:
            self.msg[".auditd.proctitle"] = title.replace("\t", " ")

    def message_params(self, params):
        for key, value in params.message_params.items():
            if value is None:
                continue
            if not isinstance(value, (str, bytes)):
                value = json.dumps(value, ensure_ascii=False)
            self.put(self.prefix + key, value)

    def extend_message_params(self, params, parent):
        for field, entry in params.extend_message_params.items():
            if entry.get("enabled", "1") != "1":
                continue
            target = self.prefix + field
            if parent is not None:
                self.put(target, parent[target])
                continue
            source = entry.get("key", "")
            if entry.get("need-decode", "0") == "1":
                try:
                    self.put(target, bytes.fromhex(self.msg[source]).replace(b"\x00", b" "))
                    continue
                except Exception:
                    pass
            self.put(target, self.msg[source])

    def priority(self, params):
        facility = params.syslog_facility
        if facility is None:
            facility = ModVeltoEvents().syslog_facility(self.host["FACILITY"].decode())
        severity = params.syslog_priority
        if severity is None:
            severity = ModVeltoEvents().syslog_severity(self.host["PRIORITY"].decode())
        self.host.set_pri(facility * 8 + severity)

    def stamps(self, params):
        unixtime = self.msg[self.prefix + "unixtime"]
        event_time = float(unixtime) if unixtime else time.time()
        count = ModVeltoCommon.take_message_count()
        self.put(self.prefix + "unique_id", format(event_time, ".3f") + ":" + str(count))
        extend = params.extend_message_params
        if not unixtime and self.fill_enabled(extend, "unixtime"):
            self.put(self.prefix + "unixtime", self.msg["R_UNIXTIME"] or str(int(event_time)))
        if self.fill_enabled(extend, "time") and not self.msg[self.prefix + "time"]:
            self.put(self.prefix + "time", self.msg["R_ISODATE"] or local_isoformat(event_time))

    @staticmethod
    def fill_enabled(extend, field):
        entry = extend.get(field)
        return entry is not None and entry.get("enabled") == "1"

    def copied_from_parent(self, target, parent):
        if parent is None:
            return False
        self.put(target, parent[target])
        return True

    def sudo_status(self, params, parent):
        target = self.prefix + "onsudo"
        if self.copied_from_parent(target, parent):
            return
        self.put(target, "true" if self.msg[params.check_sudo.get("key", "")] == "0"
                 else "false")

    def cached_name(self, switch, field, cache, operation_key, removing_operation, parent):
        target = self.prefix + field
        if self.copied_from_parent(target, parent):
            return
        number = self.msg.get_as_int(switch.get("key", ""))
        if number is None:
            return
        name = cache.get(number)
        if not name:
            return
        self.put(target, name)
        if self.msg[operation_key] == removing_operation:
            cache.pop(number, None)

    def account_type(self, params):
        by_id = params.need_account_type_from_id
        by_name = params.need_account_type_from_name
        target = self.prefix + "account_type"
        admins = SystemGetter.get_administrator_list()
        if not admins:
            self.msg[target] = AccountType.USER
            return
        if by_id:
            try:
                name = pwd.getpwuid(int(self.msg[by_id.get("key", "")])).pw_name
                self.msg[target] = AccountType.ADMIN if name in admins else AccountType.USER
            except Exception:
                pass
        if by_name:
            name = self.msg[by_name.get("key", "")]
            self.msg[target] = AccountType.ADMIN if name in admins else AccountType.USER

    def process_name(self, param, field, parent):
        if not param:
            return
        target = self.prefix + field
        if self.copied_from_parent(target, parent):
            return
        process_id = self.msg.get_as_int(param.get("key"))
        name = SystemGetter.get_process_name(process_id) if process_id is not None else None
        self.put(target, name if name else "")
