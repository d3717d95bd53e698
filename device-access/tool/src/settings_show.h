// Showing one global switch as a word or a JSON object. Each show answers 0
// when its switch is on and 1 when it is off: the program's exit status.
#pragma once

namespace out {

int state_show();
int enforced_blocking_show();
int protect_critical_devices_show();
int connection_audit_show();

// The translated "enabled" or "disabled" and a newline on standard output.
void print_switch_state(bool on);

}  // namespace out
