# Audit lines of the container engine: a user-id form and an IP form, both
# "|"-separated, whose action names the event type.
import re
import logging

from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.parsers.mod_velto_basic_parser import ModVeltoBasicParser


class ModVeltoDockerParser(ModVeltoBasicParser):
    __regex_docker_with_ip = re.compile(
        r"(?P<group>(dockerd?.audit))\|(?P<ipaddress>(.*))\|(?P<login>(IP))\|"
        r"(?P<machineid>(.*))\|(?P<command>(\w*.\D*))\|(?P<result>(.*))\|(?P<tail>(.*))")
    __regex_docker_with_uid = re.compile(
        r"(?P<group>(dockerd?.audit))\|(?P<uid>(\d*))\|(?P<login>(\w*))\|"
        r"(?P<machineid>(.*))\|(?P<command>(\w*.\D*))\|(?P<result>(.*))\|(?P<tail>(.*))")
    __message_names = {
        "container.attach": "DOCKER_CONTAINER_ATTACH",
        "container.changes": "DOCKER_CONTAINER_CHANGES",
        "container.connect-network": "DOCKER_CONTAINER_CONNECT_NETWORK",
        "container.containers": "DOCKER_CONTAINER_CONTAINERS",
        "container.create": "DOCKER_CONTAINER_CREATE",
        "container.create-archive": "DOCKER_CONTAINER_CREATE_ARCHIVE",
        "container.delete": "DOCKER_CONTAINER_DELETE",
        "container.disconnect-network": "DOCKER_CONTAINER_DISCONNECT_NETWORK",
        "container.exec-create": "DOCKER_CONTAINER_EXEC_CREATE",
        "container.exec-info": "DOCKER_CONTAINER_EXEC_INFO",
        "container.exec-start": "DOCKER_CONTAINER_EXEC_START",
        "container.export": "DOCKER_CONTAINER_EXPORT",
        "container.get-archive": "DOCKER_CONTAINER_GET_ARCHIVE",
        "container.kill": "DOCKER_CONTAINER_KILL",
        "container.logs": "DOCKER_CONTAINER_LOGS",
        "container.pause": "DOCKER_CONTAINER_PAUSE",
        "container.prune": "DOCKER_CONTAINER_PRUNE",
        "container.rename": "DOCKER_CONTAINER_RENAME",
        "container.restart": "DOCKER_CONTAINER_RESTART",
        "container.shutdown": "DOCKER_CONTAINER_SHUTDOWN",
        "container.start": "DOCKER_CONTAINER_START",
        "container.stats": "DOCKER_CONTAINER_STATS",
        "container.stop": "DOCKER_CONTAINER_STOP",
        "container.top": "DOCKER_CONTAINER_TOP",
        "container.unpause": "DOCKER_CONTAINER_UNPAUSE",
        "container.update": "DOCKER_CONTAINER_UPDATE",
        "container.wait": "DOCKER_CONTAINER_WAIT",
        "image.build": "DOCKER_IMAGE_BUILD",
        "image.cancel": "DOCKER_IMAGE_CANCEL",
        "image.delete": "DOCKER_IMAGE_DELETE",
        "image.export": "DOCKER_IMAGE_EXPORT",
        "image.from-container": "DOCKER_IMAGE_FROM_CONTAINER",
        "image.history": "DOCKER_IMAGE_HISTORY",
        "image.images": "DOCKER_IMAGE_IMAGES",
        "image.import": "DOCKER_IMAGE_IMPORT",
        "image.load": "DOCKER_IMAGE_LOAD",
        "image.lookup": "DOCKER_IMAGE_LOOKUP",
        "image.prune": "DOCKER_IMAGE_PRUNE",
        "image.prune-cache": "DOCKER_IMAGE_PRUNE_CACHE",
        "image.pull": "DOCKER_IMAGE_PULL",
        "image.push": "DOCKER_IMAGE_PUSH",
        "image.tag": "DOCKER_IMAGE_TAG",
    }

    def __init__(self, options):
        super().__init__(options)

    def parse_common(self, msg: ModVeltoLogMessage, data: dict) -> bool:
        action = data["command"].split("|")[-1]
        name = self.__message_names.get(action)
        if name is None:
            return False
        msg["docker.type"] = name
        msg["docker.machineid"] = data["machineid"]
        msg["docker.result"] = data["result"]
        return True

    def parse_docker_with_ip(self, msg: ModVeltoLogMessage) -> bool:
        match = self.__regex_docker_with_ip.match(msg["MESSAGE"])
        if match is None:
            return False
        data = match.groupdict()
        msg["docker.ipaddress"] = data["ipaddress"]
        try:
            return self.parse_common(msg, data)
        except Exception as error:
            logging.error("failed to parse docker message with ip address", exc_info=error)
            return None

    def parse_docker_with_uid(self, msg: ModVeltoLogMessage) -> bool:
        match = self.__regex_docker_with_uid.match(msg["MESSAGE"])
        if match is None:
            return False
        data = match.groupdict()
        msg["docker.uid"] = data["uid"]
        msg["docker.user"] = data["login"]
        try:
            return self.parse_common(msg, data)
        except Exception as error:
            logging.error("failed to parse docker message with uid", exc_info=error)
            return None

    def parse(self, msg: ModVeltoLogMessage) -> bool:
        if not self.parse_docker_with_ip(msg) and not self.parse_docker_with_uid(msg):
            return False
        return super().parse(msg)
