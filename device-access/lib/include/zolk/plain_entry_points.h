/* Plain entry points of libZOLK++ for programs that use neither of its
 * object interfaces. Each returns 0 on success and -1 on failure, after one
 * line on standard error. */
#ifndef ZOLK_PLAIN_ENTRY_POINTS_H
#define ZOLK_PLAIN_ENTRY_POINTS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One parameter of generateUdevRule: DEVNAME, DEVEXPR, RULEXPR, OWNER, GROUP,
 * MODE, MACLEVEL, MACCAT, AUDITSUCC or AUDITFAIL and its value. */
typedef struct zolk_udev_parameter {
  const char *name;
  const char *value;
} zolk_udev_parameter_t;

/* Writes the udev rule file of one legacy device. */
int generateUdevRule(const char *source, const char *qualifier, size_t count,
                     const zolk_udev_parameter_t *parameters);
/* Removes the generated rule files of the source. */
int removeUdevRules(const char *source, const char *name);

#ifdef __cplusplus
}
#endif

#endif
