/*
 * Runs a rule change inside the admin configuration lock, then the devices file lock.
 */
#include "rule_change.h"

#include <zolk/devices_file.h>
#include <zolk/switches.h>

#include "paths.h"

void as_one_rule_change(std::function<void()> const& change) {
  zolk::with_configuration_locked(paths::admin_configuration, [&] { zolk::with_devices_file_locked(change); });
}
