/* The plain entry points, called through the exported symbols of the built
 * libZOLK++.so. Runs in the namespace runner over /etc/udev/rules.d. */
#include <zolk/plain_entry_points.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "runner_guard.h"

/* The local source names its file after DEVNAME, so every case with DEVNAME dev writes here, and
   the qualifier q does not appear in the name. */
#define RULE_FILE "/etc/udev/rules.d/99velto-zolk-00-local-dev.rules"
/* Standard error of each call is kept in this file so the checks can compare it. */
#define ERR_FILE "/run/plain-entry-points.err"

/* Counts of checks that held and that failed, printed by main. */
static int passed, failed;

/* Returns the file's text in one static buffer, so each call overwrites the previous result. A
   missing file reads as empty text, and anything past 65535 bytes is cut. */
static char *read_all(const char *path) {
  static char text[65536];
  text[0] = '\0';
  FILE *file = fopen(path, "r");
  if (!file)
    return text;
  size_t got = fread(text, 1, sizeof text - 1, file);
  text[got] = '\0';
  fclose(file);
  return text;
}

/* Counts one check; on failure it prints what was checked together with the detail, such as the
   file text or the captured error. */
static void check(int ok, const char *what, const char *detail) {
  if (ok) {
    passed++;
  } else {
    failed++;
    printf("FAILED: %s\n%s\n", what, detail);
  }
}

/* Calls generateUdevRule with standard error kept in ERR_FILE. */
static int generate(const char *source, const char *qualifier, size_t count, const zolk_udev_parameter_t *params) {
  /* The rule file is removed first, so a failing call cannot be judged by a file left from an
     earlier case. */
  unlink(RULE_FILE);
  /* The flush before redirecting keeps earlier output out of ERR_FILE. The flush after the call
     pushes the library's output into ERR_FILE before descriptor 2 is restored from the saved
     duplicate. */
  fflush(stderr);
  int saved = dup(2);
  FILE *err = freopen(ERR_FILE, "w", stderr);
  int result = generateUdevRule(source, qualifier, count, params);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  (void)err;
  return result;
}

/* The same capture as generate, wrapped around removeUdevRules; it leaves the rule file in place
   so that removal can be observed. */
static int remove_rules(const char *source, const char *name) {
  fflush(stderr);
  int saved = dup(2);
  FILE *err = freopen(ERR_FILE, "w", stderr);
  int result = removeUdevRules(source, name);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  (void)err;
  return result;
}

struct content_case {
  const char *what;
  size_t count;
  zolk_udev_parameter_t params[4];
  const char *expected; /* a piece of the rule file */
};

/* Each case generates one rule and looks for a piece of its text. The mode is read with C number
   prefixes, so 0660, 0x1b0 and decimal 432 all give 660, and no mode gives 000. MACLEVEL 300 is
   cut to 8 bits (300 - 256 = 44), and the fail mask 0x1ffffffff is cut to 32 bits. DEVEXPR and
   RULEXPR values keep their given order, joined by commas, and a repeated OWNER keeps its last
   value. */
static void content_cases(void) {
  static const struct content_case cases[] = {
      {"octal mode", 3, {{"DEVNAME", "dev"}, {"DEVEXPR", "a"}, {"MODE", "0660"}}, "MODE=\"660\""},
      {"hex mode", 3, {{"DEVNAME", "dev"}, {"DEVEXPR", "a"}, {"MODE", "0x1b0"}}, "MODE=\"660\""},
      {"decimal mode", 3, {{"DEVNAME", "dev"}, {"DEVEXPR", "a"}, {"MODE", "432"}}, "mode=660\\\\n"},
      {"no mode", 2, {{"DEVNAME", "dev"}, {"DEVEXPR", "a"}}, "MODE=\"000\""},
      {"level cut to 8 bits", 3, {{"DEVNAME", "dev"}, {"DEVEXPR", "a"}, {"MACLEVEL", "300"}},
       "KMRL=\"44:0:0x0:0x0!\""},
      {"expression order", 4, {{"DEVNAME", "dev"}, {"DEVEXPR", "a"}, {"RULEXPR", "b"}, {"DEVEXPR", "c"}},
       "\na, b, c, KMRL="},
      {"later owner wins", 4, {{"DEVNAME", "dev"}, {"DEVEXPR", "a"}, {"OWNER", "first"}, {"OWNER", "second"}},
       "OWNER=\"second\""},
      {"audit masks", 4, {{"DEVNAME", "dev"}, {"DEVEXPR", "a"}, {"AUDITSUCC", "16"}, {"AUDITFAIL", "0x1ffffffff"}},
       "AUDIT=\"o:0x10:0xffffffff\""},
  };
  /* count tells the entry point how many params entries to read; entries beyond it are zero. */
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    int result = generate("local", "q", cases[i].count, cases[i].params);
    const char *text = read_all(RULE_FILE);
    check(result == 0 && strstr(text, cases[i].expected) != NULL, cases[i].what, text);
  }
}

struct failure_case {
  const char *what;
  const char *source;
  const char *qualifier;
  size_t count;
  zolk_udev_parameter_t params[3];
  const char *line;
};

/* Each failure must return -1 and leave no rule file. It must also write exactly one line that
   names the entry point and its arguments, with null ones shown as (null). Parameter names match
   case-sensitively, so devname does not set the name. */
static void failure_cases(void) {
  static const struct failure_case cases[] = {
      {"no parameters", "local", "q", 0, {{NULL, NULL}},
       "Exception in generateUdevRule(local, q, 0): At least one expression required\n"},
      {"no name", "local", "q", 2, {{"DEVEXPR", "a"}, {"MODE", "0660"}},
       "Exception in generateUdevRule(local, q, 2): Name not set\n"},
      {"lower-case name ignored", "local", "q", 2, {{"devname", "dev"}, {"DEVEXPR", "a"}},
       "Exception in generateUdevRule(local, q, 2): Name not set\n"},
      {"null value", "local", "q", 2, {{"DEVNAME", "dev"}, {"OWNER", NULL}},
       "Exception in generateUdevRule(local, q, 2): Parameter value not specified for OWNER\n"},
      {"null name", "local", "q", 1, {{NULL, "x"}},
       "Exception in generateUdevRule(local, q, 1): Parameter name not specified\n"},
      {"null qualifier", "local", NULL, 2, {{"DEVNAME", "dev"}, {"DEVEXPR", "a"}},
       "Exception in generateUdevRule(local, (null), 2): Qualifier not specified\n"},
      {"null source", NULL, "q", 2, {{"DEVNAME", "dev"}, {"DEVEXPR", "a"}},
       "Exception in generateUdevRule((null), q, 2): Source not specified\n"},
      {"unknown source", "ldap", "q", 2, {{"DEVNAME", "dev"}, {"DEVEXPR", "a"}},
       "Exception in generateUdevRule(ldap, q, 2): Unknown rules source type ldap\n"},
      {"name with a slash", "local", "q", 2, {{"DEVNAME", "../dev"}, {"DEVEXPR", "a"}},
       "Exception in generateUdevRule(local, q, 2): invalid rule name: ../dev\n"},
      {"bad owner", "local", "q", 3, {{"DEVNAME", "dev"}, {"DEVEXPR", "a"}, {"OWNER", "a;b"}},
       "Exception in generateUdevRule(local, q, 3): Invalid user name: a;b\n"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    int result = generate(cases[i].source, cases[i].qualifier, cases[i].count, cases[i].params);
    const char *err = read_all(ERR_FILE);
    check(result == -1 && strcmp(err, cases[i].line) == 0 && access(RULE_FILE, F_OK) != 0, cases[i].what, err);
  }
}

/* A rule is generated first, so the removals have a file to leave in place or take. */
static void removal_cases(void) {
  static const zolk_udev_parameter_t params[] = {{"DEVNAME", "dev"}, {"DEVEXPR", "a"}};
  generate("local", "q", 2, params);
  /* An unknown source for removal is reported without the exception prefix, returns 0 and removes
     nothing, while null arguments return -1. */
  int result = remove_rules("ldap", "x");
  check(result == 0 && strcmp(read_all(ERR_FILE), "Unknown rules source type ldap\n") == 0, "unknown source removal",
        read_all(ERR_FILE));
  check(access(RULE_FILE, F_OK) == 0, "unknown source removes nothing", "");
  result = remove_rules(NULL, "x");
  check(result == -1 && strcmp(read_all(ERR_FILE), "Exception in removeUdevRule((null), x): Source not specified\n") == 0,
        "null source removal", read_all(ERR_FILE));
  result = remove_rules("local", NULL);
  check(result == -1 &&
            strcmp(read_all(ERR_FILE), "Exception in removeUdevRule(local, (null)): Rule name not specified\n") == 0,
        "null name removal", read_all(ERR_FILE));
  /* The local source removes its rule file whatever name is passed. */
  result = remove_rules("local", "anything");
  check(result == 0 && access(RULE_FILE, F_OK) != 0, "local removal", read_all(ERR_FILE));
}

int main(void) {
  /* The folders every case writes into are handed to the runner check before any case runs. */
  static const char *const fixed[] = {"/etc/udev/rules.d", "/run"};
  zolk_test_require_runner(fixed, sizeof fixed / sizeof *fixed);
  content_cases();
  failure_cases();
  removal_cases();
  printf("%d passed, %d failed\n", passed, failed);
  /* Exit status 1 reports any failed check. */
  return failed == 0 ? 0 : 1;
}
