"""Type aliases of the event settings, used in annotations."""
from typing import Any, Dict

VeltoEvent = Dict[str, Any]
VeltoEventMessageParams = Dict[str, Any]
VeltoEventExtendMessageParams = Dict[str, Any]
VeltoEventSettings = Dict[str, Any]
VeltoEventId = str
