// Shared pieces of the custom event and group operations.
#pragma once

namespace vlev {

constexpr const char *kCustomEventsGroup = "custom-events";

// Ids name files and directories written as root: only a single, proper
// path component is accepted. Reports and answers false otherwise.
bool valid_event_id(const char *id);
bool valid_group_id(const char *id);

}  // namespace vlev
