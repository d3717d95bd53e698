/* Test controls of the label library stand-in (not part of the real library). */
#ifndef KMR_TEST_H
#define KMR_TEST_H

#ifdef __cplusplus
extern "C" {
#endif

enum kmrl_test_call {
  KMRL_TEST_DUP,
  KMRL_TEST_GET_TEXT,
  KMRL_TEST_GET_FROM_TEXT,
};

/* The n-th next call of that function returns NULL (1 = the very next call);
 * 0 disarms. Another process arms the same through the environment variable
 * KMRL_TEST_FAIL, for example "dup=1,get_text=2,get_from_text=1". */
void kmrl_test_fail_nth(enum kmrl_test_call call, unsigned n);

/* Labels handed out by kmrl_dup and kmrl_get_from_text and not yet released. */
long kmrl_test_live_labels(void);
/* Calls of kmrl_cmp since the process started. */
unsigned long kmrl_test_cmp_calls(void);

#ifdef __cplusplus
}
#endif

#endif
