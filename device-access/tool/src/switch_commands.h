// Commands that set one global switch, and commit, which rebuilds the
// generated udev rule files from the saved configuration.
#pragma once

// Each saves the changed switch and commits; a switch already at the value
// changes nothing. They answer the exit status 0.
int state_set(bool on);
int enforced_blocking_set(bool on);
int connection_audit_set(bool on);
int protect_critical_devices_set(bool on);

void apply_configuration();
