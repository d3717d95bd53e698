/*
 * Process-wide statics hold a failure countdown per armable call plus the live-label and compare
 * counters. Countdowns come from KMRL_TEST_FAIL, read lazily on the first should_fail, unless
 * kmrl_test_fail_nth ran first: it sets env_read, so the environment is then never read.
 */
#include "kmr_internal.h"

#include <stdlib.h>
#include <string.h>

/* The count relies on GET_FROM_TEXT being the last enumerator; call_names follows enum order. */
enum { CALLS = KMRL_TEST_GET_FROM_TEXT + 1 };

static const char *const call_names[CALLS] = {"dup", "get_text", "get_from_text"};
static unsigned countdown[CALLS];
static int env_read;
static long live_labels;
static unsigned long cmp_calls;

/* Reads "name=n" pairs separated by commas; unknown names are ignored. */
static void read_environment(void) {
  /* Set before parsing, so an absent variable is not looked up again. */
  env_read = 1;
  const char *spec = getenv("KMRL_TEST_FAIL");
  while (spec && *spec) {
    size_t len = strcspn(spec, "=,");
    if (spec[len] == '=') {
      char *end;
      unsigned long n = strtoul(spec + len + 1, &end, 10);
      for (int i = 0; i < CALLS; i++)
        if (strlen(call_names[i]) == len && strncmp(spec, call_names[i], len) == 0)
          countdown[i] = (unsigned)n;
      spec = end;
    } else {
      /* A name without "=" is skipped. */
      spec += len;
    }
    spec += strspn(spec, ",");
  }
}

KMR_EXPORT void kmrl_test_fail_nth(enum kmrl_test_call call, unsigned n) {
  env_read = 1;
  /* Out-of-range calls are ignored. */
  if ((unsigned)call < CALLS)
    countdown[call] = n;
}

int kmrl_test_should_fail(enum kmrl_test_call call) {
  if (!env_read)
    read_environment();
  if (countdown[call] == 0)
    return 0;
  /* With n 2, the first call drops it to 1 and passes, the second drops it to 0 and fails, and
     later calls pass. */
  return --countdown[call] == 0;
}

void kmrl_test_count_labels(long delta) { live_labels += delta; }
void kmrl_test_count_cmp(void) { cmp_calls++; }

KMR_EXPORT long kmrl_test_live_labels(void) { return live_labels; }
KMR_EXPORT unsigned long kmrl_test_cmp_calls(void) { return cmp_calls; }
