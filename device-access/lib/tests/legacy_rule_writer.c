/* Writes the udev rule file of one legacy device through the plain entry
 * point of the built libZOLK++.so, for a test to hand to udev:
 *   legacy_rule_writer SOURCE QUALIFIER NAME=VALUE...
 * Exit status 0 when generateUdevRule answered 0, 1 when it failed. */
#include <zolk/plain_entry_points.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runner_guard.h"

int main(int argc, char **argv) {
  static const char *const fixed[] = {"/etc/udev/rules.d", "/run"};
  zolk_test_require_runner(fixed, sizeof fixed / sizeof *fixed);
  if (argc < 3) {
    fprintf(stderr, "usage: %s SOURCE QUALIFIER NAME=VALUE...\n", argv[0]);
    return 2;
  }
  size_t count = (size_t)(argc - 3);
  zolk_udev_parameter_t *parameters = calloc(count + 1, sizeof *parameters);
  if (!parameters)
    return 2;
  for (size_t i = 0; i < count; i++) {
    char *pair = argv[i + 3];
    char *equals = strchr(pair, '=');
    if (!equals) {
      fprintf(stderr, "not NAME=VALUE: %s\n", pair);
      free(parameters);
      return 2;
    }
    *equals = '\0';
    parameters[i].name = pair;
    parameters[i].value = equals + 1;
  }
  int result = generateUdevRule(argv[1], argv[2], count, parameters);
  free(parameters);
  return result == 0 ? 0 : 1;
}
