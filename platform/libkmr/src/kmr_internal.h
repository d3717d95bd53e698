#ifndef KMR_INTERNAL_H
#define KMR_INTERNAL_H

#include "kmr_test.h"

#define KMR_EXPORT __attribute__((visibility("default")))

/* Whether this call of the given function is the one armed to fail. */
int kmrl_test_should_fail(enum kmrl_test_call call);
void kmrl_test_count_labels(long delta);
void kmrl_test_count_cmp(void);

#endif
