"""Imports the lookups module in a fresh interpreter and prints, as JSON, what
it built at load and what the administrator checks answer.

argv: JSON object with "names" (for is_admin_name) and "ids" (for is_admin_id).
"""
import json
import logging
import sys

records = []


class Collect(logging.Handler):
    def emit(self, record):
        records.append({"message": record.getMessage(),
                        "error": type(record.exc_info[1]).__name__ if record.exc_info else None})


logging.getLogger().addHandler(Collect())

from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon  # noqa: E402


def outcome(action):
    try:
        return action()
    except Exception as error:
        return type(error).__name__


questions = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
print(json.dumps({
    "groups": {str(k): v for k, v in ModVeltoCommon.gid_to_group_name_mapping.items()},
    "users": {str(k): v for k, v in ModVeltoCommon.uid_to_username_mapping.items()},
    "admin_list": ModVeltoCommon.admin_list,
    "records": records,
    "is_admin_name": {n: outcome(lambda: ModVeltoCommon.is_admin_name(n))
                      for n in questions.get("names", [])},
    "is_admin_id": {json.dumps(i): outcome(lambda: ModVeltoCommon.is_admin_id(i))
                    for i in questions.get("ids", [])},
}))
