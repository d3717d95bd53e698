/* Tests and benchmarks that write the fixed paths (/etc/torvik,
 * /etc/udev/rules.d, /run, /dev/log) run only where the namespace runner has
 * mounted a folder of its own over each of them. Started anywhere else
 * (straight from the build tree, say) they would make, fill or empty the
 * machine's own folders; they end at once instead. For C and C++. */
#ifndef ZOLK_TEST_RUNNER_GUARD_H
#define ZOLK_TEST_RUNNER_GUARD_H

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Whether the top-most mount on the folder is one the namespace runner made
 * (its sources are named "nsrun-..."). */
static inline int zolk_test_mounted_by_runner(const char *folder) {
  FILE *table = fopen("/proc/self/mountinfo", "r");
  if (!table)
    return 0;
  char line[8192];
  int ours = 0;
  while (fgets(line, sizeof line, table)) {
    /* id parent major:minor root mount-point options [tags...] - type source options */
    char point[4096], source[256];
    if (sscanf(line, "%*s %*s %*s %*s %4095s", point) != 1 || strcmp(point, folder) != 0)
      continue;
    const char *rest = strstr(line, " - ");
    ours = rest && sscanf(rest, " - %*s %255s", source) == 1 && strncmp(source, "nsrun-", 6) == 0;
  }
  fclose(table);
  return ours;
}

/* Ends the process (status 2, before any change) unless every folder of
 * the list is the runner's. */
static inline void zolk_test_require_runner(const char *const *folders, size_t count) {
  for (size_t i = 0; i < count; i++) {
    if (!zolk_test_mounted_by_runner(folders[i])) {
      fprintf(stderr,
              "%s is not a folder of the namespace runner: run this inside it (ctest or make bench does), never "
              "over the machine's own paths\n",
              folders[i]);
      fflush(NULL);
      exit(2);
    }
  }
}

#endif
