"""Quota source: posts an event when a user's or group's usage reaches a share
of a soft or hard disk quota limit, and repeats it while it lasts."""
import time
from typing import Any, Dict, Set

from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon, SystemGetter
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.sources.mod_velto_resources_source import ModVeltoResourcesSource
from syslog_ng_mod_velto.utils.diskquota import MountQuotaOption, Quota, QuotaType

ENTITY_TYPES = ("user", "group")
BLOCK_SIZE = 1024


class ExceededQuota(object):
    """One limit one user or group has reached on one device; the time of the
    report takes no part in equality."""

    def __init__(self, entity_id: int, device: str, resource_type: str, limit_type: str,
                 exceeded_at: int):
        self.entity_id = entity_id
        self.device = device
        self.resource_type = resource_type
        self.limit_type = limit_type
        self.exceeded_at = exceeded_at

    def __key(self) -> tuple:
        return (self.entity_id, self.device, self.resource_type, self.limit_type)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, ExceededQuota):
            return NotImplemented
        return self.__key() == other.__key()

    def __hash__(self) -> int:
        return hash(self.__key())


ExceededSets = Dict[str, Set[ExceededQuota]]


class ModVeltoQuotaSource(ModVeltoResourcesSource):

    def __init__(self, options: Dict[str, str], log_source: Any):
        super().__init__(options, log_source)
        self.__quota_limit_factor = float(self._event_params.get("limit_percent", 100.0)) / 100
        self.__previous_exceeded_limits: ExceededSets = {kind: set() for kind in ENTITY_TYPES}

    def __check_quota_limits(self, quota: Quota, device: str, quota_type: QuotaType,
                             start_id: int) -> Set[ExceededQuota]:
        found: Set[ExceededQuota] = set()
        walked_at = int(time.time())
        record = None

        def add_if_exceeded(limit: int, used: int, resource_type: str, limit_type: str) -> None:
            if limit != 0 and used / limit >= self.__quota_limit_factor:
                found.add(ExceededQuota(record.id, device, resource_type, limit_type, walked_at))

        entity_id = start_id
        record = quota.get_quota_next(quota_type, device, entity_id)
        while record is not None:
            space_used = record.curspace // BLOCK_SIZE
            add_if_exceeded(record.bsoftlimit, space_used, "diskspace", "soft")
            add_if_exceeded(record.bhardlimit, space_used, "diskspace", "hard")
            add_if_exceeded(record.isoftlimit, record.curinodes, "files", "soft")
            add_if_exceeded(record.ihardlimit, record.curinodes, "files", "hard")
            entity_id = record.id + 1
            record = quota.get_quota_next(quota_type, device, entity_id)
        return found

    def __collect_quota_data(self) -> ExceededSets:
        quota = Quota()
        result: ExceededSets = {kind: set() for kind in ENTITY_TYPES}
        for device, options in quota.mounts.items():
            if MountQuotaOption.USER_QUOTA in options:
                result["user"] |= self.__check_quota_limits(quota, device, QuotaType.USER, 0)
            if MountQuotaOption.GROUP_QUOTA in options:
                result["group"] |= self.__check_quota_limits(quota, device, QuotaType.GROUP, 1)
        return result

    def __is_required_process_active(self) -> bool:
        process = self._get_trigger_process()
        if not process:
            return True
        return SystemGetter.is_process_running(process)

    def __post_message(self, entity_type: str, quota_info: ExceededQuota) -> None:
        if not self.__is_required_process_active():
            return
        if entity_type == "user":
            names = ModVeltoCommon.uid_to_username_mapping
        else:
            names = ModVeltoCommon.gid_to_group_name_mapping
        entity_id = quota_info.entity_id
        name = names[entity_id] if entity_id in names else str(entity_id)
        self._post_message(ModVeltoLogMessage.from_dict({
            "quota_type": quota_info.resource_type,
            "path": quota_info.device,
            entity_type: name,
        }))

    def poll(self) -> None:
        current = self.__collect_quota_data()
        for entity_type in ENTITY_TYPES:
            stored = self.__previous_exceeded_limits[entity_type]
            found = current[entity_type]
            new = found - stored
            # Built explicitly: a set operation may keep either side's record,
            # and a lasting exceedance must keep its stored report time.
            self.__previous_exceeded_limits[entity_type] = (
                {record for record in stored if record in found} | new)
            for record in new:
                self.__post_message(entity_type, record)

    def repeat_message(self) -> None:
        now = int(time.time())
        for entity_type in ENTITY_TYPES:
            for record in self.__previous_exceeded_limits[entity_type]:
                if now - record.exceeded_at >= self._notification_interval_sec:
                    self.__post_message(entity_type, record)
                    record.exceeded_at = now
